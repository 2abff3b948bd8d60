"""The log file: the window program and the console companion append the lines they log, each
after a timestamp, to the machine's log file ($XDG_STATE_HOME, else ~/.local/state); standard
output stays exactly as it was, and a log file that cannot be written stops nothing."""
import os
import re
import subprocess
import tempfile
import unittest

from support import FWSIM_DIR, Program, fake_tool

BRENLOW_CLI = os.environ.get("BRENLOW_CLI", "")
OLD_REPORT = "Model : X\r\nFirmware Revision : 56230a17\r\n"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4} ")


def log_path(state):
    return os.path.join(state, "upgrade-fw-info-tools", "Brenlow.log")


def records(lines):
    """The log file's own records of what came of each run (not on standard output)."""
    return [line for line in lines if line.startswith(("outcome=", "output| ", "restart="))]


def without_records(lines):
    return [line for line in lines if line not in records(lines)]


def logged_lines(path):
    """The log file's lines with their timestamps checked and taken off."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the log file ends with a line end"
    for line in lines[:-1]:
        assert STAMP.match(line), line
    return [line[STAMP.match(line).end():] for line in lines[:-1]]


class LogFileTest(unittest.TestCase):
    def run_window_program(self, env_change, state_in_root=None):
        """Runs the program until its start-up check has logged; returns its standard output, the
        tool's path and, with state_in_root, the lines of the log file under that folder of the
        program's temporary root."""
        with Program(tools={"Quillmont.exe": fake_tool(OLD_REPORT)}, start=False) as p:
            env = dict(p.env)
            env.pop("XDG_STATE_HOME", None)
            env.update(env_change(p.root))
            p.start(env=env)
            p.wait_for_start_up_check()
            out = p.stop()
            lines = without_records(logged_lines(log_path(os.path.join(p.root, state_in_root)))) if state_in_root \
                else None
            return out, os.path.join(p.dir, "Orvald", "Quillmont.exe"), lines

    def expected_output(self, tool):
        return f"commands={tool} -info disk 0\nresult=Model : X\nFirmware Revision : 56230a17\n\n"

    def test_the_window_program_appends_its_lines_to_the_log_file(self):
        state = tempfile.mkdtemp(prefix="brenlow-state-")
        runs = []
        for _ in range(2):
            out, tool, _ = self.run_window_program(lambda root: {"XDG_STATE_HOME": state})
            self.assertEqual(out, self.expected_output(tool))
            runs.append(out.split("\n")[:-1])
        logged = logged_lines(log_path(state))
        self.assertEqual(without_records(logged), runs[0] + runs[1])
        # What came of each start-up check, for support staff.
        self.assertEqual(records(logged), ["outcome=check started=yes exit=0 timedOut=no verdict=upgrade-needed"] * 2)

    def test_without_an_absolute_xdg_state_home_the_log_file_lies_in_the_home(self):
        cases = ({}, {"XDG_STATE_HOME": ""}, {"XDG_STATE_HOME": "relative/state"})
        for case in cases:
            with self.subTest(**case):
                out, _, lines = self.run_window_program(lambda root: dict(case, HOME=root),
                                                        state_in_root=os.path.join(".local", "state"))
                self.assertEqual(lines, out.split("\n")[:-1])

    def test_a_log_file_that_cannot_be_written_stops_nothing(self):
        with tempfile.NamedTemporaryFile(prefix="brenlow-not-a-folder-") as blocker:
            out, tool, _ = self.run_window_program(lambda root: {"XDG_STATE_HOME": blocker.name})
        self.assertEqual(out, self.expected_output(tool))

    @unittest.skipUnless(BRENLOW_CLI, "BRENLOW_CLI is not set")
    def test_the_console_companion_logs_to_the_same_file(self):
        state = tempfile.mkdtemp(prefix="brenlow-state-")
        work = tempfile.mkdtemp(prefix="brenlow-cli-")
        cli = os.path.join(work, "BrenlowCli")
        os.symlink(BRENLOW_CLI, cli)
        os.symlink(FWSIM_DIR, os.path.join(work, "Orvald"))
        env = dict(os.environ, XDG_STATE_HOME=state, BRENLOW_RESTART_LOG=os.path.join(work, "restart.log"))
        run = subprocess.run([cli, "check"], capture_output=True, text=True, env=env, timeout=60)
        self.assertTrue(run.stderr.startswith("commands="), run.stderr)
        logged = logged_lines(log_path(state))
        # The file also records what came of each run, in lines of its own kind.
        self.assertEqual(without_records(logged), run.stderr.split("\n")[:-1])
        self.assertEqual(records(logged), ["outcome=check started=yes exit=0 timedOut=no verdict=upgrade-needed"])


if __name__ == "__main__":
    unittest.main()
