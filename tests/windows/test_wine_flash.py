"""A flash under Wine that nothing cuts short: it runs in a keeper that outlives the program that
started it (killed, terminated, its job closed), reads every line the tool writes to its end, logs
and records the outcome; the machine stays locked until the tool has exited and no longer (a process
the tool leaves behind holds nothing); a completed flash awaits its restart; Ctrl-C waits for the
flash; the lock is a file that a standard user can neither take nor squat, and kernel objects under
its old name change nothing; the window refuses the end of the session, shows a status line and the
taskbar's progress while it flashes. flash_probe.exe looks at the platform layer from inside
(power, execution state, the lock's security) and at the window from outside.

Environment: as test_wine and test_wine_cli, and FLASH_PROBE (flash_probe.exe)."""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import json

import test_wine
from test_wine import (BUTTON_CENTRE, CHECKED, FAKE_TOOL, OLD, TITLE, WINE, fresh_machine_state, geometry,
                       read_lines, run_wine, sign_package, tool_calls, wait_until, windows_path, xdotool)

CLI = os.environ["CLI_UNDER_TEST"]
PROBE = os.environ["FLASH_PROBE"]
LATEST = "Firmware Revision : 56240b31\r\n"
HELD = b"Another firmware upgrade is running on this computer."
NOTICE = "The firmware is being written and cannot be interrupted; this ends by itself when the tool is done."
STATUS_CONTROL_C_EXIT = 0xC000013A
# How long the fake tool flashes: long enough for a second start of the companion meanwhile.
FLASH_SECONDS = 6
# Wine hands a Unix parent the low 8 bits of the exit code: 3010, restart required, reads as 194.
RESTART_REQUIRED = 3010 & 0xFF
LOG_FILE = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "Upgrade FW Info Tools", "Brenlow.log")
# Where the window's notice lies, in its client area: the flash's status while it runs.
STATUS_AREA = ("35", "176", "415", "104")


def probe(*args, timeout=60):
    run = run_wine([WINE, PROBE, *args], timeout=timeout)
    return subprocess.CompletedProcess(run.args, run.returncode, run.stdout.decode("utf-8", "replace"),
                                       run.stderr.decode("utf-8", "replace"))


def findings(run):
    equals = "=" if isinstance(run.stdout, str) else b"="
    return dict(line.split(equals, 1) for line in run.stdout.splitlines() if equals in line)


def logged_after(offset):
    """The machine's log file from byte `offset` on, as text."""
    if not os.path.exists(LOG_FILE):
        return ""
    with open(LOG_FILE, "rb") as f:
        f.seek(offset)
        return f.read().decode("utf-8", "replace")


def log_size():
    return os.path.getsize(LOG_FILE) if os.path.exists(LOG_FILE) else 0


def end_every_wine_process():
    """Ends what a scenario left running in the prefix (a tool still flashing)."""
    subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)



@contextlib.contextmanager
def probe_running(*args):
    """The flash probe started with `args`, running while the block runs (holding what it made): the
    block gets its first line, said once it holds it. The probe ends when its input closes."""
    probe = subprocess.Popen([WINE, PROBE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    try:
        yield probe.stdout.readline().strip()
    finally:
        probe.stdin.close()
        probe.wait(timeout=30)
        probe.stdout.close()

class Folder:
    """The companion in <tmp>/Prüfung; Ordner/ beside the fake tool in Orvald/."""

    def __init__(self, case, report=OLD):
        self.case = case
        self.root = tempfile.mkdtemp(prefix="brenlow-flash-")
        case.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "Prüfung; Ordner")
        os.makedirs(os.path.join(self.dir, "Orvald"))
        shutil.copy2(CLI, os.path.join(self.dir, "BrenlowCli.exe"))
        shutil.copy2(FAKE_TOOL, os.path.join(self.dir, "Orvald", "Quillmont.exe"))
        sign_package(os.path.join(self.dir, "Orvald"))
        self.write(report=report, upgrade="Upgrade completed\r\n")

    def write(self, **files):
        for name, text in files.items():
            with open(os.path.join(self.dir, "Orvald", name.replace("_", "-") + ".txt"), "w", newline="") as f:
                f.write(text)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def cli(self, *args):
        return [WINE, self.path("BrenlowCli.exe"), *args]

    def run_cli(self, *args):
        return run_wine(self.cli(*args))

    def calls(self):
        return tool_calls(self.path("Orvald", "calls.log"))

    def finished(self):
        return read_lines(self.path("Orvald", "finished.log"), "cp1252")

    def upgrading(self):
        return any(call.startswith("-upgrade") for call in self.calls())

    def write_failures(self):
        """The writes to its standard output that the fake tool saw fail."""
        return read_lines(self.path("Orvald", "write-failures.log"), "cp1252")

    def status(self):
        run = self.run_cli("status", "--json")
        self.case.assertIn(run.returncode, (0, 40, RESTART_REQUIRED), run)
        return json.loads(run.stdout.decode("utf-8"))


class FlashOutlivesItsStarter(unittest.TestCase):
    def setUp(self):
        self.boot_id = fresh_machine_state(self)
        self.addCleanup(end_every_wine_process)

    def assert_locked_until_the_tool_exits(self, finished, companion):
        """While the tool flashes (`finished`: the calls it ran to their end) a companion started
        meanwhile starts nothing and tells how far the flash is; once the tool has exited, the
        completed flash awaits its restart: a companion started then flashes nothing either."""
        second = companion.run_cli("upgrade")
        self.assertEqual(second.returncode, 40, (second.stdout, second.stderr))
        self.assertIn(HELD, second.stdout)
        self.assertIn(b"(The running upgrade started ", second.stdout)
        self.assertNotIn("-upgrade", finished(), "the second start came too late to tell")
        self.assertTrue(wait_until(lambda: "-upgrade" in finished(), 60), "the flash was cut short")
        calls = companion.calls()
        third = companion.run_cli("upgrade")
        self.assertEqual(third.returncode, RESTART_REQUIRED, third.stdout)
        self.assertIn(b"restart=pending", third.stdout)
        self.assertEqual(companion.calls(), calls)

    def test_the_companion_ended_during_a_flash(self):
        for how in ("kill -9", "TerminateProcess"):
            for tool in ("progress", "silent"):
                with self.subTest(starter=how, tool=tool):
                    fresh_machine_state(self)
                    folder = Folder(self)
                    folder.write(upgrade_delay=str(FLASH_SECONDS), upgrade_progress="12" if tool == "progress" else "0")
                    logged = log_size()
                    if how == "kill -9":
                        starter = subprocess.Popen(folder.cli("upgrade"), stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL)
                        self.assertTrue(wait_until(folder.upgrading, 60), "the flash did not start")
                        time.sleep(0.5)
                        os.kill(starter.pid, signal.SIGKILL)
                        starter.wait(timeout=30)
                    else:
                        # That very process: the keeper is BrenlowCli.exe too.
                        ended = probe("terminate-when", windows_path(folder.path("Orvald", "calls.log")), "-upgrade",
                                      windows_path(folder.path("BrenlowCli.exe")), "upgrade")
                        self.assertEqual(findings(ended).get("terminated"), "yes", ended.stdout)
                    running = folder.status()
                    self.assertTrue(running["running"], running)
                    self.assertEqual(running["flash"]["percent"] is None, tool == "silent", running)
                    self.assert_locked_until_the_tool_exits(folder.finished, folder)
                    self.assertEqual(folder.calls(), ["-info disk 0", f"-upgrade disk 0 1 {CHECKED}Pellwick.fluf"])
                    # Every line the tool wrote after its starter was gone was still read.
                    self.assertEqual(folder.write_failures(), [])
                    # The keeper logged and recorded the outcome.
                    self.assertIn("outcome=upgrade started=yes exit=0 completed=yes", logged_after(logged))
                    last = folder.status()
                    self.assertFalse(last["running"])
                    self.assertEqual((last["lastFlash"]["completed"], last["lastFlash"]["exitStatus"],
                                      last["lastFlash"]["restartPending"], last["restart"]), (True, 0, True, "pending"))

    def test_the_keeper_refuses_the_end_of_the_session_and_flashes_on(self):
        folder = Folder(self)
        folder.write(upgrade_delay=str(FLASH_SECONDS))
        starter = subprocess.Popen(folder.cli("upgrade"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(folder.upgrading, 60), "the flash did not start")
        asked = findings(probe("end-session", "Upgrade FW Info Tools flash keeper"))
        self.assertEqual(asked.get("answer"), "0", asked)
        self.assertIsNone(starter.poll(), "the flash ended before the question")
        out = starter.communicate(timeout=60)[0]
        self.assertEqual(starter.returncode, RESTART_REQUIRED, out)
        self.assertIn(b"result=upgraded", out)
        self.assertEqual(folder.finished(), ["-info", "-upgrade"])

    def test_the_companion_in_a_job_that_kills_on_close(self):
        """A deployment engine's job: closed during the flash, it ends the companion, not the tool."""
        folder = Folder(self)
        folder.write(upgrade_delay=str(FLASH_SECONDS))
        engine = subprocess.Popen([WINE, PROBE, "in-job", windows_path(folder.path("BrenlowCli.exe")), "upgrade"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(folder.upgrading, 60), "the flash did not start")
        time.sleep(0.5)
        os.kill(engine.pid, signal.SIGKILL)
        out = engine.communicate(timeout=30)[0]
        self.assertIn(b"started", out)
        self.assert_locked_until_the_tool_exits(folder.finished, folder)
        self.assertNotIn(b"upgrade=", out)  # the companion was ended with the job: no report

    def test_the_window_ended_during_a_flash(self):
        folder = Folder(self)
        program = test_wine.WineProgram(OLD, start=False)
        self.addCleanup(program.cleanup)
        self.addCleanup(program.stop)
        for name, text in (("upgrade-delay.txt", str(FLASH_SECONDS)), ("upgrade-progress.txt", "12")):
            with open(os.path.join(program.dir, "Orvald", name), "w") as f:
                f.write(text)
        program.start()
        window = program.window(TITLE)
        program.wait_for_start_up_check()
        x, y = geometry(window)[2:]
        xdotool("mousemove", str(x + BUTTON_CENTRE[0]), str(y + BUTTON_CENTRE[1]), "click", "1")
        self.assertTrue(wait_until(lambda: any(c.startswith("-upgrade") for c in program.calls()), 60))
        time.sleep(0.5)
        os.kill(program.process.pid, signal.SIGKILL)
        program.process.wait(timeout=30)
        finished = os.path.join(program.dir, "Orvald", "finished.log")
        self.assert_locked_until_the_tool_exits(lambda: read_lines(finished, "cp1252"), folder)
        self.assertEqual(folder.calls(), [])  # the companion's own tool was never asked
        self.assertEqual(read_lines(os.path.join(program.dir, "Orvald", "write-failures.log"), "cp1252"), [])
        self.assertEqual(program.restarts(), [])


class LockAgainstOtherUsers(unittest.TestCase):
    """The lock is a file in the program's folder in %ProgramData%; what another user can do to it."""

    def setUp(self):
        fresh_machine_state(self)
        self.addCleanup(end_every_wine_process)

    def test_kernel_objects_under_the_old_name_change_nothing(self):
        """Any user may make a mutex or an event in the global namespace: none of them is the lock."""
        for kind in ("administrators", "users", "closed", "default", "event"):
            with self.subTest(kind=kind):
                folder = Folder(self, report=LATEST)
                with probe_running("plant", kind) as said:
                    self.assertEqual(said, b"planted")
                    run = folder.run_cli("upgrade")
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(folder.calls(), ["-info disk 0"])

    def test_the_lock_files_security(self):
        found = findings(probe("lock-security"))
        self.assertEqual(found["lock"], "taken")
        if not found["file"].startswith("O:BA"):
            # Wine without extended attributes keeps no descriptor of a file: it reads one back made
            # from the file's Unix mode, and checks no access against what was given.
            self.skipTest("this Wine keeps no security descriptor of a file: " + found["file"])
        # SYSTEM and the Administrators alone, nothing inherited; the Administrators own it.
        self.assertEqual(found["file"], "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)")
        # Its folder: Users may read and list it, only SYSTEM and the Administrators add to it.
        self.assertEqual(found["folder"], "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)")

    def test_a_standard_users_run_takes_no_lock_and_starts_nothing(self):
        folder = Folder(self)
        run = probe("as-standard-user", windows_path(folder.path("BrenlowCli.exe")), "upgrade")
        found = findings(run)
        self.assertEqual(found.get("exit"), "50", run.stdout)
        self.assertEqual(found.get("error"), "lock-unusable", run.stdout)
        self.assertIn(": it can only be taken by an administrator (run the program as administrator)), so no upgrade "
                      "can start safely.", found["reason"])
        self.assertEqual(folder.calls(), [])
        # Meanwhile an administrator's upgrade runs as ever.
        folder.write(report=LATEST)
        self.assertEqual(folder.run_cli("upgrade").returncode, 0)

    def test_a_held_lock_can_be_neither_opened_nor_deleted_by_a_standard_user(self):
        """While a flash holds the lock file, whoever tries to open it for its data or to delete it
        is refused by the sharing (which Wine enforces), whatever the file's descriptor says."""
        folder = Folder(self)
        folder.write(upgrade_delay=str(FLASH_SECONDS))
        flash = subprocess.Popen(folder.cli("upgrade"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(folder.upgrading, 60), "the flash did not start")
        found = findings(probe("as-standard-user", windows_path(PROBE), "tries"))
        self.assertEqual(flash.poll(), None, "the flash ended before the tries")
        ERROR_SHARING_VIOLATION = "32"
        self.assertEqual((found["open-lock-data"], found["delete-lock"]),
                         (ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION), found)
        self.assertEqual(flash.wait(timeout=60), RESTART_REQUIRED)
        self.assertEqual(folder.finished(), ["-info", "-upgrade"])

    def test_an_open_handle_of_another_user_does_not_hold_the_lock(self):
        """What Windows lets a user who may list the folder do to a file in it: open it to read its
        attributes. That handle takes no part in the sharing: an upgrade still takes the lock."""
        folder = Folder(self, report=LATEST)
        self.assertEqual(folder.run_cli("upgrade").returncode, 0)  # the lock file, made
        with probe_running("hold-attributes") as said:
            self.assertEqual(said, b"held")
            run = folder.run_cli("upgrade")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(folder.calls(), ["-info disk 0", "-info disk 0"])


class RestartPending(unittest.TestCase):
    def setUp(self):
        self.boot_id = fresh_machine_state(self)
        self.addCleanup(end_every_wine_process)

    def test_a_completed_flash_is_not_run_again_before_the_restart(self):
        folder = Folder(self)
        first = folder.run_cli("upgrade")
        self.assertEqual(first.returncode, RESTART_REQUIRED, first.stdout)
        flashed = ["-info disk 0", f"-upgrade disk 0 1 {CHECKED}Pellwick.fluf"]
        self.assertEqual(folder.calls(), flashed)
        # The tool still reports the old revision: an upgrade asks it nothing and flashes nothing; a
        # check asks it, and tells that the restart is pending.
        for args, calls in ((["upgrade"], flashed), (["check"], flashed + ["-info disk 0"])):
            with self.subTest(args=args):
                run = folder.run_cli(*args, "--json")
                self.assertEqual(run.returncode, RESTART_REQUIRED, run.stdout)
                report = json.loads(run.stdout.decode("utf-8"))
                self.assertEqual((report["restart"], report["exitCode"]), ("pending", 3010), report)
                self.assertEqual(folder.calls(), calls)
        # Another boot: the record blocks nothing any more.
        with open(self.boot_id, "w") as f:
            f.write("boot-2\n")
        again = folder.run_cli("upgrade")
        self.assertEqual(again.returncode, RESTART_REQUIRED, again.stdout)
        self.assertEqual(folder.calls(), flashed + ["-info disk 0"] + flashed)


def lingering(folder):
    """Whether the copy of the fake tool that it left behind runs (started from the checked copy
    that the keeper ran, in the state folder)."""
    state = os.environ["BRENLOW_STATE_DIR"]
    ps = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return any(line.startswith(state + "\\package-") and line.endswith("\\Quillmont.exe --linger")
               for line in ps.splitlines())


class PlantedRecord(unittest.TestCase):
    def setUp(self):
        self.boot_id = fresh_machine_state(self)
        self.addCleanup(end_every_wine_process)

    def test_a_record_another_user_put_there_blocks_nothing(self):
        """A record of a completed flash of this boot, made by another user in a state folder that
        others may write to: it is no record of the program's, so the upgrade is not held back."""
        from test_wine_package import as_nobody
        folder = Folder(self)
        state = os.environ["BRENLOW_STATE_DIR"][2:].replace("\\", "/")
        os.chmod(os.path.dirname(state), 0o755)
        os.mkdir(state)  # the Windows user's (an administrator's, to Wine), open to everybody
        os.chmod(state, 0o777)
        record = json.dumps({"startedAt": 1, "endedAt": 2, "boot": "boot-1", "keeper": "1 1", "toolStarted": True,
                             "exitStatus": 0, "completed": True, "restartStarted": False, "elapsedMs": 1,
                             "percent": None, "line": "Upgrade completed"})

        def plant():
            with open(os.path.join(state, "last-flash.json"), "w") as f:
                f.write(record)
        as_nobody(plant)
        run = folder.run_cli("upgrade")
        self.assertEqual(run.returncode, RESTART_REQUIRED, run.stdout)
        self.assertIn(b"note=the record of the last firmware upgrade cannot be read (", run.stderr)
        self.assertIn(b"last-flash.json is owned by someone else than SYSTEM or the Administrators)", run.stderr)
        self.assertEqual(folder.calls(), ["-info disk 0", f"-upgrade disk 0 1 {CHECKED}Pellwick.fluf"])


class LeftBehind(unittest.TestCase):
    """A tool that starts a process of its own holding its output, then exits: the flash ends with
    the tool, and the lock with the flash."""

    def setUp(self):
        fresh_machine_state(self)
        self.addCleanup(end_every_wine_process)

    def test_a_process_the_tool_leaves_behind_holds_nothing(self):
        for upgrade, code in (("Upgrade completed\r\n", RESTART_REQUIRED), ("Upgrade failed\r\n", 30)):
            with self.subTest(upgrade=upgrade):
                fresh_machine_state(self)
                folder = Folder(self)
                folder.write(upgrade=upgrade)
                open(folder.path("Orvald", "leave-behind"), "w").close()
                first = folder.run_cli("upgrade")
                self.assertEqual(first.returncode, code, first.stdout)
                self.assertTrue(wait_until(lambda: lingering(folder), 30), "nothing was left behind")
                status = folder.status()
                self.assertFalse(status["running"], status)
                # The lock is free at once: a second upgrade takes it (and flashes nothing after a
                # completed flash; asks the tool again after a failed one).
                folder.write(report=LATEST)
                calls = folder.calls()
                second = folder.run_cli("upgrade")
                self.assertEqual(second.returncode, RESTART_REQUIRED if code == RESTART_REQUIRED else 0,
                                 second.stdout)
                self.assertNotIn(HELD, second.stdout)
                self.assertEqual(folder.calls(), calls if code == RESTART_REQUIRED else calls + ["-info disk 0"])
                # The process left behind still runs all the while.
                self.assertTrue(lingering(folder))
                end_every_wine_process()


class CtrlCDuringAFlash(unittest.TestCase):
    def test_ctrl_c_waits_for_the_flash(self):
        fresh_machine_state(self)
        folder = Folder(self)
        folder.write(upgrade_delay="3")
        self.addCleanup(end_every_wine_process)
        out, err = folder.path("..", "out.txt"), folder.path("..", "err.txt")
        run = probe("ctrl-c", windows_path(folder.path("Orvald", "calls.log")), "-upgrade", windows_path(out),
                    windows_path(err), windows_path(folder.path("BrenlowCli.exe")), "upgrade")
        found = findings(run)
        self.assertEqual(found.get("pressed"), "yes", run.stdout)
        # Ended as the console's Ctrl-C ends a program, once the flash was over and reported.
        self.assertEqual(int(found["exit"], 16), STATUS_CONTROL_C_EXIT)
        self.assertEqual(folder.finished(), ["-info", "-upgrade"])
        self.assertIn("result=upgraded", read_lines(out, "utf-8"))
        errors = read_lines(err, "utf-8")
        self.assertEqual(errors.count(NOTICE), 1, errors)
        self.assertIn("note=asked to end during the upgrade; the program ends now that the tool has exited", errors)


class PlatformProbe(unittest.TestCase):
    def test_power_states(self):
        cases = {
            "1:0": "mains",
            "1:128": "mains",  # a desktop: AC online, no system battery
            "0:1": "battery",
            "0:8": "battery",  # charging, although the AC is offline: the battery still powers it
            "0:255": "battery",
            "0:128": "unknown (the system reports no AC power and no battery)",
            "255:128": "unknown (no battery found and the AC power state is not known)",
            "255:1": "unknown (the AC power state is not known)",
        }
        self.assertEqual(findings(probe("power-of", *cases)), cases)
        self.assertIn(findings(probe("power"))["power"].split(" ")[0], ("mains", "battery", "unknown"))

    def test_a_program_that_cannot_start_is_named_with_the_systems_reason(self):
        folder = Folder(self)
        missing = windows_path(folder.path("Orvald", "nicht da", "shutdown.exe"))
        found = findings(subprocess.run([WINE, PROBE, "start", missing], capture_output=True, timeout=60))
        self.assertEqual(found[b"started"], b"no")
        path, reason = found[b"error"].decode("utf-8").split(".exe: ")
        self.assertEqual(path + ".exe", missing)  # in UTF-8, the folder's letters intact
        self.assertTrue(reason and not reason.startswith("error 0x") and "\n" not in reason, reason)

    def test_the_inhibitor_keeps_the_system_up_while_held(self):
        found = findings(probe("inhibit"))
        self.assertEqual((found["before"], found["taken"], found["during"], found["after"]),
                         ("free", "yes", "held", "free"))

    def test_a_keeper_holds_the_lock_while_the_tool_runs_and_reports_each_line(self):
        fresh_machine_state(self)
        folder = Folder(self)
        folder.write(upgrade_delay="1", upgrade_progress="4", upgrade_stderr="Vorsicht\r\n")
        run = probe("flash", windows_path(folder.dir))
        lines = run.stdout.splitlines()
        found = findings(run)
        self.assertEqual(found.get("second"), "held", lines)
        # Each line as it came, in order; lines that came together show as the latest of them.
        shown = [line for line in lines if line.startswith("progress=")]
        expected = [f"progress={p} Writing firmware ... {p}%" for p in (25, 50, 75, 100)]
        self.assertEqual(shown[0], expected[0])
        self.assertEqual(shown[-1], "progress=none Upgrade completed")
        self.assertEqual(shown[:-1], [line for line in expected if line in shown], lines)
        # The tool's standard error, through a pipe of its own.
        self.assertEqual(found.get("tool-error"), "Vorsicht", lines)
        self.assertEqual(found["completed"], "yes")
        self.assertEqual(found["lock"], "taken")  # free again once the keeper has ended


class WindowDuringAFlash(test_wine.WineCase):
    def test_status_line_taskbar_and_the_end_of_the_session(self):
        p = self.run_program(OLD, start=False)
        for name, text in (("upgrade-delay.txt", "5"), ("upgrade-progress.txt", "4")):
            with open(os.path.join(p.dir, "Orvald", name), "w") as f:
                f.write(text)
        # Wine's taskbar list and session calls are stubs that name their arguments on standard error.
        errors = os.path.join(p.root, "errors.txt")
        env = dict(os.environ, BRENLOW_RESTART_LOG=windows_path(p.restart_log),
                   WINEDEBUG="-all,fixme+explorerframe,fixme+graphics")
        with open(errors, "wb") as err:
            p.process = subprocess.Popen([WINE, os.path.join(p.dir, "Brenlow.exe")], cwd=p.root, env=env,
                                         stdout=subprocess.PIPE, stderr=err, text=True, encoding="utf-8",
                                         errors="replace")
        p.output = []
        p.reader = test_wine.threading.Thread(target=lambda: p.output.extend(p.process.stdout), daemon=True)
        p.reader.start()
        window = p.window(TITLE)
        p.wait_for_start_up_check()

        def ink():
            return int(findings(probe("ink", TITLE, *STATUS_AREA))["ink"])

        def answer():
            return findings(probe("end-session", TITLE))["answer"]

        plain = ink()
        self.assertNotEqual(answer(), "0")
        x, y = geometry(window)[2:]
        xdotool("mousemove", str(x + BUTTON_CENTRE[0]), str(y + BUTTON_CENTRE[1]), "click", "1")
        self.assertTrue(wait_until(lambda: any(c.startswith("-upgrade") for c in p.calls()), 60))
        self.assertEqual(answer(), "0")  # the end of the session refused while the tool runs
        self.assertTrue(wait_until(lambda: ink() > plain, 10), "no status line")
        p.close_box()
        self.assertTrue(wait_until(lambda: p.restarts(), 30))
        self.assertGreater(ink(), plain)  # the notice now says that the restart is pending
        self.assertNotEqual(answer(), "0")
        frame = findings(probe("end-session", TITLE))["window"]
        p.stop()
        with open(errors, encoding="utf-8", errors="replace") as f:
            trace = f.read()
        # On the frame window, the one with the title, which the system asks about the session's end.
        calls = [line.split(":", 3)[3] for line in trace.splitlines() if line.count(":") >= 3]
        self.assertIn(f'ShutdownBlockReasonCreate ({frame}, L"Firmware upgrade in progress; do not turn off the '
                      f'computer"): stub', calls)
        # Wine names only the first call of each: indeterminate until the tool showed a percentage,
        # then the first percentage (hexadecimal) of 100.
        states = [call for call in calls if call.startswith("taskbar_list_SetProgressState")]
        values = [call for call in calls if call.startswith("taskbar_list_SetProgressValue")]
        self.assertTrue(states[0].endswith(f"hwnd {frame}, flags 1 stub!"), states)
        self.assertTrue(values[0].endswith(f"hwnd {frame}, ullCompleted 19, ullTotal 64 stub!"), values)


if __name__ == "__main__":
    unittest.main()
