"""The log file: the window program and the console companion append the lines they log, each
after a timestamp, to the machine's log file ($XDG_STATE_HOME, else ~/.local/state); standard
output stays exactly as it was, and a log file that cannot be written stops nothing. Nothing is
written through what a link or another user put in the log's place, and the file is rotated."""
import os
import re
import resource
import shutil
import stat
import subprocess
import tempfile
import unittest

from support import FWSIM_DIR, Program, as_nobody, fake_tool

BRENLOW_CLI = os.environ.get("BRENLOW_CLI", "")
OLD_REPORT = "Model : X\r\nFirmware Revision : 56230a17\r\n"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4} ")


def log_path(state):
    return os.path.join(state, "upgrade-fw-info-tools", "Brenlow.log")


def records(lines):
    """The log file's own records of what came of each run (not on standard output)."""
    return [line for line in lines if line.startswith(("outcome=", "output| ", "restart="))]


# What a process on a machine without a journal notes once, in the log file alone (its events are
# there only): no line of standard output or error.
NO_JOURNAL = "note=no journal: "


# The log file marks the lines of a multi-line entry after its first ("result| Firmware ..."), so that
# none reads as a line of the program's own; standard output has them as they are.
CONTINUATION = re.compile(r"^result\|( |$)")


def without_records(lines):
    """The logged lines that standard output has too, as it has them."""
    return [CONTINUATION.sub("", line) for line in lines
            if line not in records(lines) and not line.startswith(NO_JOURNAL)]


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
        # The note says where the checked copy of the tool ran: the state folder, here the root's.
        root = os.path.dirname(os.path.dirname(os.path.dirname(tool)))
        return (f"note=the tool runs from checked copies in {root}\n"
                f"commands={tool} -info disk 0\nresult=Model : X\nFirmware Revision : 56230a17\n\n")

    def test_the_window_program_appends_its_lines_to_the_log_file(self):
        state = tempfile.mkdtemp(prefix="brenlow-state-")
        runs = []
        for _ in range(2):
            out, tool, _ = self.run_window_program(lambda root: {"XDG_STATE_HOME": state})
            self.assertEqual(out, self.expected_output(tool))
            runs.append(out.split("\n")[:-1])
        logged = logged_lines(log_path(state))
        self.assertEqual(without_records(logged), runs[0] + runs[1])
        self.assertEqual(logged.count("result| Firmware Revision : 56230a17"), 2)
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

    def test_a_named_pipe_in_the_files_place_stops_nothing(self):
        state = tempfile.mkdtemp(prefix="brenlow-state-")
        self.addCleanup(shutil.rmtree, state, ignore_errors=True)
        os.makedirs(os.path.dirname(log_path(state)))
        os.mkfifo(log_path(state))
        out, tool, _ = self.run_window_program(lambda root: {"XDG_STATE_HOME": state})
        self.assertEqual(out, self.expected_output(tool))
        self.assertTrue(stat.S_ISFIFO(os.lstat(log_path(state)).st_mode))

    @unittest.skipUnless(BRENLOW_CLI, "BRENLOW_CLI is not set")
    def test_the_console_companion_logs_to_the_same_file(self):
        state = tempfile.mkdtemp(prefix="brenlow-state-")
        run = run_companion(state)
        self.assertTrue(run.stderr.startswith("note=the tool runs from checked copies in "), run.stderr)
        self.assertIn("\ncommands=", run.stderr)
        logged = logged_lines(log_path(state))
        # The file also records what came of each run, in lines of its own kind.
        self.assertEqual(without_records(logged), run.stderr.split("\n")[:-1])
        self.assertEqual(records(logged), ["outcome=check started=yes exit=0 timedOut=no verdict=upgrade-needed"])


def run_companion(state, limit_file_size=None, work=None):
    """BrenlowCli check against the simulator, with its log under `state`, from the folder `work`
    (a new one when not given)."""
    if work is None:
        work = tempfile.mkdtemp(prefix="brenlow-cli-")
    cli = os.path.join(work, "BrenlowCli")
    if not os.path.exists(cli):
        shutil.copy2(BRENLOW_CLI, cli)  # the folder of its real path is the program's
        os.symlink(FWSIM_DIR, os.path.join(work, "Orvald"))
    # The record and the lock in a place of the test's own, never the machine's.
    machine = os.path.join(work, "machine")
    os.makedirs(machine, mode=0o755, exist_ok=True)
    env = dict(os.environ, XDG_STATE_HOME=state, BRENLOW_RESTART_LOG=os.path.join(work, "restart.log"),
               BRENLOW_STATE_DIR=machine, BRENLOW_LOCK_DIR=machine)

    def limit():
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))

    return subprocess.run([cli, "check"], capture_output=True, text=True, env=env, timeout=60, preexec_fn=limit)



@unittest.skipUnless(BRENLOW_CLI, "BRENLOW_CLI is not set")
class PlantedLogPlaceTest(unittest.TestCase):
    """What a link or another user put where the log goes: the companion writes nothing through it,
    tells it once on standard error and answers as always."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="brenlow-planted-")
        os.chmod(self.top, 0o755)  # the user nobody reaches the places planted below
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.work = os.path.join(self.top, "work")
        os.mkdir(self.work)
        self.baseline = run_companion(os.path.join(self.top, "clean"), work=self.work)
        self.assertIn(self.baseline.returncode, (0, 10), self.baseline.stderr)

    def test_nothing_is_written_through_it_and_the_program_goes_on(self):
        def folder_link(state, root_only):
            os.symlink(root_only, os.path.join(state, "upgrade-fw-info-tools"))

        def file_link(state, root_only):
            os.mkdir(os.path.join(state, "upgrade-fw-info-tools"))
            os.symlink(os.path.join(root_only, "victim.log"), log_path(state))

        def pipe(state, root_only):
            os.mkdir(os.path.join(state, "upgrade-fw-info-tools"))
            os.mkfifo(log_path(state))

        def folder_of_nobody(state, root_only):
            os.chmod(state, 0o1777)
            folder = os.path.join(state, "upgrade-fw-info-tools")
            as_nobody(lambda: (os.mkdir(folder), os.chmod(folder, 0o777)))

        def file_of_nobody(state, root_only):
            folder = os.path.join(state, "upgrade-fw-info-tools")
            os.mkdir(folder)
            os.chmod(folder, 0o777)
            as_nobody(lambda: (open(log_path(state), "w").close(), os.chmod(log_path(state), 0o666)))

        for plant in (folder_link, file_link, pipe, folder_of_nobody, file_of_nobody):
            with self.subTest(plant.__name__):
                state = os.path.join(self.top, plant.__name__, "state")
                root_only = os.path.join(self.top, plant.__name__, "root-only")
                os.makedirs(state)
                os.makedirs(root_only, mode=0o755)
                with open(os.path.join(root_only, "victim.log"), "w") as f:
                    f.write("precious\n")
                plant(state, root_only)
                run = run_companion(state, work=self.work)
                self.assertEqual((run.returncode, run.stdout), (self.baseline.returncode, self.baseline.stdout))
                told = [line for line in run.stderr.splitlines() if line.startswith("log file entry skipped: ")]
                self.assertEqual(len(told), 1, run.stderr)
                self.assertEqual(run.stderr.replace(told[0] + "\n", ""), self.baseline.stderr)
                self.assertEqual(os.listdir(root_only), ["victim.log"])
                with open(os.path.join(root_only, "victim.log")) as f:
                    self.assertEqual(f.read(), "precious\n")
                if os.path.lexists(log_path(state)) and stat.S_ISREG(os.lstat(log_path(state)).st_mode):
                    self.assertEqual(os.path.getsize(log_path(state)), 0)


@unittest.skipUnless(BRENLOW_CLI, "BRENLOW_CLI is not set")
class BoundedLogTest(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="brenlow-state-")
        self.addCleanup(shutil.rmtree, self.state, ignore_errors=True)
        os.makedirs(os.path.dirname(log_path(self.state)))

    def plant_log(self, size, last=b"\n"):
        with open(log_path(self.state), "wb") as f:
            f.write(b"earlier\n")
            f.truncate(size - len(last))
            f.seek(0, os.SEEK_END)
            f.write(last)
        with open(log_path(self.state), "rb") as f:
            return f.read()

    def test_a_full_log_file_is_rotated_and_one_earlier_file_kept(self):
        earlier = self.plant_log(10 * 1024 * 1024 - 20)  # the first entry does not fit
        with open(os.path.join(os.path.dirname(log_path(self.state)), "Brenlow.1.log"), "w") as f:
            f.write("the oldest, given up\n")
        run = run_companion(self.state)
        self.assertEqual(without_records(logged_lines(log_path(self.state))), run.stderr.split("\n")[:-1])
        with open(os.path.join(os.path.dirname(log_path(self.state)), "Brenlow.1.log"), "rb") as f:
            self.assertEqual(f.read(), earlier)

    def test_under_a_file_size_limit_below_the_log_the_companion_answers_and_the_log_stays_whole(self):
        # Above the size of the tool, whose checked copy must be written whole, below the log's.
        tool_size = os.path.getsize(os.path.join(FWSIM_DIR, "Quillmont.exe"))
        earlier = self.plant_log(tool_size + 8192, last=b"x")
        run = run_companion(self.state, limit_file_size=tool_size + 4096)
        self.assertFalse(run.returncode < 0, f"ended by signal {-run.returncode}")
        self.assertTrue(run.stdout, run.stderr)
        self.assertIn("\ncommands=", run.stderr)
        self.assertEqual(run.stderr.count("log file entry skipped: "), 1, run.stderr)
        with open(log_path(self.state), "rb") as f:
            self.assertEqual(f.read(), earlier)


if __name__ == "__main__":
    unittest.main()
