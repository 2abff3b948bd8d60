"""BrenlowCli.exe under Wine, as an engine runs it: check and upgrade beside a Windows fake tool,
the exit codes (3010 for restart required) and the JSON report.

Environment: as test_wine, and CLI_UNDER_TEST (BrenlowCli built with the restart recorder)."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_wine import FAKE_TOOL, OLD, WINE, fresh_machine_state, read_lines, run_wine, sign_package, windows_path

CLI = os.environ["CLI_UNDER_TEST"]
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
# The event types of ReportEventW, by the level the README gives.
EVENT_TYPES = {"error": 0x0001, "warning": 0x0002, "information": 0x0004}


def published_kinds():
    """The README's table of event kinds: name -> (Windows event id, level)."""
    with open(README) as f:
        rows = re.findall(r"^\| `([a-z-]+)` \| `[0-9a-f]{32}` \| (\d+) \| (\w+) \|", f.read(), re.M)
    return {name: (int(event_id), level) for name, event_id, level in rows}


def wine_text(shown):
    """A text as Wine's trace shows it (debugstr_w): back-slash escapes, \\XXXX for a letter outside
    ASCII."""
    escapes = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\([0-9a-fA-F]{4}|.)",
                  lambda m: chr(int(m.group(1), 16)) if len(m.group(1)) == 4 else escapes.get(m.group(1), m.group(1)),
                  shown)


def reported_events(trace):
    """The events in Wine's trace of the event log (WINEDEBUG fixme+advapi,+eventlog): each call of
    ReportEventW (its source's registration, type and event id) with its inserts, in order."""
    sources, events, latest = [], [], {}
    for line in trace.decode("utf-8", "replace").splitlines():
        if m := re.match(r'^(\w+):fixme:advapi:RegisterEventSourceW \(\(null\),L"(.*)"\)', line):
            sources.append(m.group(2))
        elif m := re.match(r"^(\w+):fixme:advapi:ReportEventW \(\w+,0x(\w+),0x\w+,0x(\w+),\w+,0x(\w+),", line):
            latest[m.group(1)] = {"type": int(m.group(2), 16), "id": int(m.group(3), 16), "inserts": []}
            events.append(latest[m.group(1)])
        elif m := re.match(r'^(\w+):\w+:eventlog:ReportEventW L"(.*)"$', line):
            latest[m.group(1)]["inserts"].append(wine_text(m.group(2)))
    return sources, events


class WineCliTest(unittest.TestCase):
    def setUp(self):
        self.boot_id = fresh_machine_state(self)
        self.root = tempfile.mkdtemp(prefix="brenlow-cli-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "Prüfung; Ordner")
        os.makedirs(os.path.join(self.dir, "Orvald"))
        shutil.copy2(CLI, os.path.join(self.dir, "BrenlowCli.exe"))
        shutil.copy2(FAKE_TOOL, os.path.join(self.dir, "Orvald", "Quillmont.exe"))
        sign_package(os.path.join(self.dir, "Orvald"))
        self.restart_log = os.path.join(self.root, "restart.log")

    def answer(self, report, upgrade="Upgrade completed\r\n"):
        for name, text in (("report.txt", report), ("upgrade.txt", upgrade)):
            with open(os.path.join(self.dir, "Orvald", name), "w", newline="") as f:
                f.write(text)

    def cli(self, *args):
        env = dict(os.environ, BRENLOW_RESTART_LOG=windows_path(self.restart_log))
        return run_wine([WINE, os.path.join(self.dir, "BrenlowCli.exe"), *args], env=env)

    def test_exit_codes_and_json(self):
        cases = [
            ("Firmware Revision : 56240b31\r\n", ["check"], 0, "latest"),
            (OLD, ["check"], 10, "upgrade-needed"),
            ("Access denied\r\n", ["check"], 20, "no-information"),
            (OLD, ["upgrade"], 3010, "upgrade-needed"),
        ]
        for report, args, code, verdict in cases:
            with self.subTest(args=args, verdict=verdict):
                self.answer(report)
                run = self.cli(*args, "--json")
                # Wine hands a Unix parent the low 8 bits of the exit code; the whole code is below.
                self.assertEqual(run.returncode, code & 0xFF)
                result = json.loads(run.stdout.decode("utf-8"))
                self.assertEqual(result["verdict"], verdict)
                self.assertEqual(result["exitCode"], code)
                self.assertEqual(result["check"]["tool"],
                                 windows_path(os.path.join(self.dir, "Orvald", "Quillmont.exe")))
        self.assertEqual(read_lines(self.restart_log, "cp1252"), [])  # never without --restart

    def test_restart_required_is_3010_for_windows_callers(self):
        self.answer(OLD)
        env = dict(os.environ, BRENLOW_RESTART_LOG=windows_path(self.restart_log))
        cli = windows_path(os.path.join(self.dir, "BrenlowCli.exe"))
        run = run_wine([WINE, "cmd", "/v:on", "/c", cli, "upgrade", ">NUL", "2>NUL", "&", "echo",
                        "errorlevel=!ERRORLEVEL!"], env=env)
        self.assertIn(b"errorlevel=3010", run.stdout)

    def test_upgrade_with_restart_reaches_the_recorder(self):
        self.answer(OLD)
        run = self.cli("upgrade", "--restart")
        # 1641, "restart initiated", as deployment engines read it; Wine hands a Unix parent its low 8 bits.
        self.assertEqual(run.returncode, 1641 & 0xFF)
        self.assertIn(b"restart=started", run.stdout)
        for _ in range(100):
            if read_lines(self.restart_log, "cp1252"):
                break
            subprocess.run(["sleep", "0.1"])
        self.assertEqual(read_lines(self.restart_log, "cp1252"), ["restart requested: -r -t 0"])

    def test_each_outcome_is_one_event_in_the_event_log(self):
        # What Wine's event log is handed: the source, each event's type and id as the README
        # publishes them, and its inserts (the kind's fields, then its name).
        kinds = published_kinds()
        env = dict(os.environ, BRENLOW_RESTART_LOG=windows_path(self.restart_log),
                   WINEDEBUG="-all,fixme+advapi,+eventlog")
        tool = windows_path(os.path.join(self.dir, "Orvald", "Quillmont.exe"))
        needed = ("check-upgrade-needed", ["upgrade-needed", "56230a17", "0", ""])
        # The keeper's own check right before the flash.
        rechecked = ("flash-check", ["upgrade-needed", "56230a17", "0", ""])
        started = ("flash-started", [tool, tool.replace("Quillmont.exe", "Pellwick.fluf"), "56230a17"])
        cases = [
            # (report, upgrade output, arguments, events and their leading inserts)
            ("Firmware Revision : 56240b31\r\n", "", ["check"], [("check-latest", ["latest", "56240b31", "0", ""])]),
            (OLD, "", ["check"], [needed]),
            ("Access denied\r\n", "", ["check"],
             [("check-no-information", ["no-information", "", "0", 'the tool\'s report has no "Revision"'])]),
            (OLD, "Error: flash failed\r\n", ["upgrade"],
             [rechecked, started, ("flash-failed", ["0", "Error: flash failed"])]),
            (OLD, "Upgrade completed\r\n", ["upgrade"],
             [rechecked, started, ("flash-completed", ["0", "Upgrade completed"])]),
            # The completed flash awaits its restart: refused, and the restart asked for is started.
            (OLD, "Upgrade completed\r\n", ["upgrade", "--restart"], [("restart-pending", []), ("restart-started", [])]),
        ]
        for report, upgrade, args, expected in cases:
            with self.subTest(args=args, events=[name for name, _ in expected]):
                self.answer(report, upgrade)
                run = run_wine([WINE, os.path.join(self.dir, "BrenlowCli.exe"), *args], env=env)
                sources, events = reported_events(run.stderr)
                self.assertEqual(set(sources), {"Upgrade FW Info Tools"})
                self.assertEqual([event["inserts"][-1] if event["inserts"] else None for event in events],
                                 [name for name, _ in expected])
                for event, (name, inserts) in zip(events, expected):
                    event_id, level = kinds[name]
                    self.assertEqual((event["id"], event["type"]), (event_id, EVENT_TYPES[level]), name)
                    self.assertEqual(event["inserts"][:len(inserts)], inserts, name)

    def test_unknown_arguments(self):
        self.assertEqual(self.cli("bogus").returncode, 2)


if __name__ == "__main__":
    unittest.main()
