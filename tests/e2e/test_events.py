"""Each outcome as one event in the journal, through the real programs: BrenlowCli and the flash
keeper it starts send to a journal socket of the test's own (journal_capture.py, in a mount
namespace of its own), and every event kind is checked for its identity (MESSAGE_ID, as the README
lists it), its level (PRIORITY), SYSLOG_IDENTIFIER and its fields. Without a journal nothing fails
and the log file says so once."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import install_tool, running_flash
from test_flash_safety import Machine, battery_power

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURE = os.path.join(HERE, "journal_capture.py")
README = os.path.join(HERE, "..", "..", "README.md")
RESTART_RECORDER = os.environ.get("RESTART_RECORDER", "")
PRIORITIES = {"information": "6", "warning": "4", "error": "3"}
OLD = "Model : X\\nFirmware Revision : 56230a17\\n"
LATEST = "Model : X\\nFirmware Revision : 56240b31\\n"
with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as _cmake:
    VERSION = re.search(r"^project\([^ ]* VERSION ([^ )]+)", _cmake.read(), re.M).group(1)


def published_kinds():
    """The README's table of event kinds: name -> (MESSAGE_ID, Windows event id, level)."""
    with open(README) as f:
        rows = re.findall(r"^\| `([a-z-]+)` \| `([0-9a-f]{32})` \| (\d+) \| (\w+) \|", f.read(), re.M)
    return {name: (message_id, int(event_id), level) for name, message_id, event_id, level in rows}


def tool(report, upgrade="Upgrade completed", status=0):
    return ("#!/bin/sh\n"
            "case \"$1\" in\n"
            f"  -info) printf '{report}' ;;\n"
            f"  -upgrade) echo 'Writing firmware ... 100%'; echo '{upgrade}'; exit {status} ;;\n"
            "esac\n")


def host_journal_place():
    """What this machine has at the journal's place, to be found unchanged after the runs."""
    place = "/run/systemd/journal"
    return sorted(os.listdir(place)) if os.path.isdir(place) else None


class Events(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("a mount namespace of the test's own needs root and unshare")
        self.kinds = published_kinds()
        before = host_journal_place()
        self.addCleanup(lambda: self.assertEqual(host_journal_place(), before, "the machine's journal place changed"))

    def machine(self, report=OLD, **tool_args):
        machine = Machine(progress=False)
        self.addCleanup(machine.close)
        install_tool(os.path.join(machine.dir, "Orvald"), tool(report, **tool_args))
        # Its own boot: a completed flash awaits its restart in this machine alone.
        boot = os.path.join(machine.root, "boot-id")
        with open(boot, "w") as f:
            f.write("boot of " + machine.root + "\n")
        machine.env["BRENLOW_BOOT_ID_FILE"] = boot
        return machine

    def captured(self, machine, *args, options=(), env=None):
        """Runs BrenlowCli with the test's journal; its exit code and the entries sent."""
        out = os.path.join(machine.root, "journal.json")
        run = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, CAPTURE, out, *options,
                              "--", os.path.join(machine.dir, "BrenlowCli"), *args],
                             env=env or machine.env, capture_output=True, text=True, timeout=60)
        with open(out) as f:
            return run, json.load(f)

    def assert_events(self, entries, expected):
        """The entries are the expected events, in order: each by its name, with its identity and
        level as published, the product's identifier and the given fields."""
        self.assertEqual([entry.get("BRENLOW_EVENT") for entry in entries], [name for name, _ in expected], entries)
        for entry, (name, fields) in zip(entries, expected):
            message_id, _, level = self.kinds[name]
            self.assertEqual(entry["MESSAGE_ID"], message_id, name)
            self.assertEqual(entry["PRIORITY"], PRIORITIES[level], name)
            self.assertEqual(entry["SYSLOG_IDENTIFIER"], "upgrade-fw-info-tools", name)
            self.assertTrue(entry["MESSAGE"], name)
            self.assertIsNone(re.search(r"%\d", entry["MESSAGE"]), name)  # every insert in place
            for key, value in fields.items():
                if callable(value):
                    self.assertTrue(value(entry[key]), f"{name}: {key}={entry[key]!r}")
                else:
                    self.assertEqual(entry[key], value, f"{name}: {key}")

    def test_each_outcome_is_one_event(self):
        def completed_once(machine):
            self.assertEqual(self.captured(machine, "upgrade")[0].returncode, 194)

        def another_flash_runs(machine):
            # The record's flash runs in this boot, the machine's own.
            del machine.env["BRENLOW_BOOT_ID_FILE"]
            flash = running_flash(machine.locks)
            flash.__enter__()
            self.addCleanup(flash.__exit__, None, None, None)

        def lock_unusable(machine):
            os.mkfifo(os.path.join(machine.locks, "brenlow-firmware-upgrade.lock"))

        def image_truncated(machine):
            with open(os.path.join(machine.dir, "Orvald", "Pellwick.fluf"), "r+b") as f:
                f.truncate(2)

        def newer_flashed_before(machine):
            # A flash of version 9.0.0 completed in an earlier boot.
            with open(os.path.join(machine.locks, "last-flash.json"), "w") as f:
                json.dump({"startedAt": 1, "endedAt": 2, "boot": "an earlier boot", "keeper": "gone",
                           "completed": True, "packageVersion": "9.0.0", "flashedVersion": "9.0.0"}, f)

        def on_battery(machine):
            machine.env["BRENLOW_POWER_SUPPLY_DIR"] = battery_power(os.path.join(machine.root, "battery"))

        def state_folder_open_to_all(machine):
            # A state folder that others may write: no place for checked copies, nothing runs.
            state = os.path.join(machine.root, "state")
            os.mkdir(state)
            os.chmod(state, 0o777)
            machine.env["BRENLOW_STATE_DIR"] = state

        needed = ("check-upgrade-needed", {"BRENLOW_VERDICT": "upgrade-needed", "BRENLOW_REVISION": "56230a17",
                                           "BRENLOW_EXIT_STATUS": "0"})
        # The keeper's own check right before a flash is an event of its own: counting
        # check-upgrade-needed counts the machines found needing the upgrade, not every upgrade.
        rechecked = ("flash-check", {"BRENLOW_VERDICT": "upgrade-needed", "BRENLOW_REVISION": "56230a17",
                                     "BRENLOW_EXIT_STATUS": "0"})
        flashed = {"BRENLOW_REVISION_BEFORE": "56230a17", "BRENLOW_PACKAGE_VERSION": VERSION}
        started = ("flash-started", {"BRENLOW_TOOL": lambda v: v.endswith("/Orvald/Quillmont.exe"),
                                     "BRENLOW_IMAGE": lambda v: v.endswith("/Orvald/Pellwick.fluf"), **flashed})
        completed = ("flash-completed", {"BRENLOW_EXIT_STATUS": "0", "BRENLOW_LAST_LINE": "Upgrade completed",
                                         **flashed})
        cases = [
            # (what, tool, before the run, arguments, options, exit code, events)
            ("latest", {"report": LATEST}, None, ["check"], (), 0,
             [("check-latest", {"BRENLOW_VERDICT": "latest", "BRENLOW_REVISION": "56240b31",
                                "BRENLOW_EXIT_STATUS": "0"})]),
            ("old revision", {}, None, ["check"], (), 10, [needed]),
            ("no information", {"report": "Access denied\\n"}, None, ["check"], (), 20,
             [("check-no-information", {"BRENLOW_VERDICT": "no-information", "BRENLOW_REVISION": "",
                                        "BRENLOW_REASON": "the tool's report has no \"Revision\""})]),
            ("flash completed", {}, None, ["upgrade"], (), 194, [rechecked, started, completed]),
            ("flash failed", {"upgrade": "Error: flash\\tfailed", "status": 3}, None, ["upgrade"], (), 30,
             [rechecked, started, ("flash-failed", {"BRENLOW_EXIT_STATUS": "3",
                                                    "BRENLOW_LAST_LINE": "Error: flash\\x09failed", **flashed})]),
            ("nothing to flash", {"report": LATEST}, None, ["upgrade"], (), 0,
             [("flash-check", {"BRENLOW_VERDICT": "latest", "BRENLOW_REVISION": "56240b31"})]),
            ("no information before the flash", {"report": "Access denied\\n"}, None, ["upgrade"], (), 20,
             [("flash-check-no-information", {"BRENLOW_VERDICT": "no-information",
                                              "BRENLOW_REASON": "the tool's report has no \"Revision\""})]),
            ("restart started", {}, None, ["upgrade", "--restart"], (), 0,
             [rechecked, started, completed, ("restart-started", {})]),
            ("restart failed", {}, None, ["upgrade", "--restart"], ("--hide", RESTART_RECORDER), 194,
             [rechecked, started, completed, ("restart-failed", {"BRENLOW_REASON": lambda v: len(v) > 0})]),
            ("restart pending", {}, completed_once, ["upgrade"], (), 194,
             [("restart-pending", {"BRENLOW_REASON": lambda v: "Restart the computer" in v})]),
            ("lock held", {}, another_flash_runs, ["upgrade"], (), 40,
             [("flash-refused-lock-held", {"BRENLOW_REASON": lambda v: "42%" in v})]),
            ("lock unusable", {}, lock_unusable, ["upgrade"], (), 50,
             [("flash-refused-lock-unusable", {"BRENLOW_REASON": lambda v: "cannot be used" in v})]),
            ("package invalid, check", {}, image_truncated, ["check"], (), 70,
             [("package-invalid", {"BRENLOW_FILE": "Pellwick.fluf", "BRENLOW_REASON": "wrong size"})]),
            ("package invalid, upgrade", {}, image_truncated, ["upgrade"], (), 70,
             [("package-invalid", {"BRENLOW_FILE": "Pellwick.fluf", "BRENLOW_REASON": "wrong size"})]),
            ("package older", {}, newer_flashed_before, ["upgrade"], (), 72,
             [("flash-refused-package-older", {"BRENLOW_PACKAGE_VERSION": lambda v: v != "",
                                               "BRENLOW_FLASHED_VERSION": "9.0.0"})]),
            ("on battery", {}, on_battery, ["upgrade"], (), 60,
             [rechecked, ("flash-refused-on-battery", {"BRENLOW_REASON": lambda v: "AC power" in v})]),
            ("package unchecked", {}, state_folder_open_to_all, ["upgrade"], (), 71,
             [("package-unchecked", {"BRENLOW_FILE": "the folder for checked copies",
                                     "BRENLOW_REASON": lambda v: "can be written by users other than root" in v})]),
        ]
        for what, tool_args, before, args, options, code, expected in cases:
            with self.subTest(what):
                machine = self.machine(**tool_args)
                if before:
                    before(machine)
                run, entries = self.captured(machine, *args, options=options)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assert_events(entries, expected)
                # The log file has no word of a missing journal: there was one.
                self.assertNotIn("note=no journal", machine.log_file())

    def test_a_value_with_a_line_end_is_sent_whole(self):
        # A program folder whose name holds a line end and what looks like a field: the line end is
        # shown as \x0A, so the value stays one value, on one line, and makes no field.
        machine = self.machine()
        folder = os.path.join(machine.root, "app\nPRIORITY=0")
        os.rename(machine.dir, folder)
        machine.dir = folder
        run, entries = self.captured(machine, "upgrade")
        self.assertEqual(run.returncode, 194, run.stderr)
        self.assertEqual(entries[1]["BRENLOW_TOOL"],
                         os.path.join(folder, "Orvald", "Quillmont.exe").replace("\n", "\\x0A"))
        self.assertEqual([entry["PRIORITY"] for entry in entries], ["6", "6", "6"])

    def test_without_a_journal_nothing_fails_and_the_log_file_says_so_once(self):
        machine = self.machine()
        run, entries = self.captured(machine, "upgrade", options=("--no-socket",))
        self.assertEqual(run.returncode, 194, run.stderr)
        self.assertEqual(entries, [])
        # Once in each process: the companion (its restart line has no event) and the keeper.
        notes = [line for line in machine.log_file().splitlines() if "note=no journal" in line]
        self.assertEqual(len(notes), 1, notes)
        self.assertIn("/run/systemd/journal/socket is not there; events are in this log file only", notes[0])
        run, entries = self.captured(machine, "check", options=("--no-socket",))
        self.assertEqual(run.returncode, 194, run.stderr)
        notes = [line for line in machine.log_file().splitlines() if "note=no journal" in line]
        self.assertEqual(len(notes), 2, notes)

    def test_every_published_kind_is_in_the_readme_once(self):
        names = list(self.kinds)
        self.assertEqual(len(names), 17)
        self.assertEqual(len({message_id for message_id, _, _ in self.kinds.values()}), len(names))
        self.assertEqual(len({event_id for _, event_id, _ in self.kinds.values()}), len(names))


if __name__ == "__main__":
    unittest.main()
