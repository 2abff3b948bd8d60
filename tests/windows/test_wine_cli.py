"""BrenlowCli.exe under Wine, as an engine runs it: check and upgrade beside a Windows fake tool,
the exit codes (3010 for restart required) and the JSON report.

Environment: as test_wine, and CLI_UNDER_TEST (BrenlowCli built with the restart recorder)."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from test_wine import FAKE_TOOL, OLD, WINE, fresh_machine_state, read_lines, run_wine, sign_package, windows_path

CLI = os.environ["CLI_UNDER_TEST"]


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
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"restart=started", run.stdout)
        for _ in range(100):
            if read_lines(self.restart_log, "cp1252"):
                break
            subprocess.run(["sleep", "0.1"])
        self.assertEqual(read_lines(self.restart_log, "cp1252"), ["restart requested: -r -t 0"])

    def test_unknown_arguments(self):
        self.assertEqual(self.cli("bogus").returncode, 2)


if __name__ == "__main__":
    unittest.main()
