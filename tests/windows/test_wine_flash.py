"""A flash under Wine that nothing cuts short: the tool outlives the program that started it (killed,
terminated, its job closed), the machine stays locked until the tool has exited, Ctrl-C waits for
the flash, a lock planted under the upgrade's name is not trusted, and the window refuses the end
of the session, shows a status line and the taskbar's progress while it flashes. flash_probe.exe
looks at the platform layer from inside (power, execution state) and at the window from outside.

Environment: as test_wine and test_wine_cli, and FLASH_PROBE (flash_probe.exe)."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import test_wine
from test_wine import BUTTON_CENTRE, FAKE_TOOL, OLD, TITLE, WINE, geometry, read_lines, wait_until, windows_path, xdotool

CLI = os.environ["CLI_UNDER_TEST"]
PROBE = os.environ["FLASH_PROBE"]
LATEST = "Firmware Revision : 56240b31\r\n"
HELD = b"Another firmware upgrade is running on this computer."
NOTICE = "The firmware is being written and cannot be interrupted; this ends by itself when the tool is done."
STATUS_CONTROL_C_EXIT = 0xC000013A
# How long the fake tool flashes: long enough for a second start of the companion meanwhile.
FLASH_SECONDS = 6
# Where the window's status line lies, in its client area.
STATUS_AREA = ("39", "363", "420", "40")


def probe(*args, timeout=60):
    return subprocess.run([WINE, PROBE, *args], capture_output=True, text=True, timeout=timeout)


def findings(run):
    equals = "=" if isinstance(run.stdout, str) else b"="
    return dict(line.split(equals, 1) for line in run.stdout.splitlines() if equals in line)


def end_every_wine_process():
    """Ends what a scenario left running in the prefix (a tool still flashing)."""
    subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)


class Folder:
    """The companion in <tmp>/Prüfung; Ordner/ beside the fake tool in Orvald/."""

    def __init__(self, case, report=OLD):
        self.root = tempfile.mkdtemp(prefix="brenlow-flash-")
        case.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "Prüfung; Ordner")
        os.makedirs(os.path.join(self.dir, "Orvald"))
        shutil.copy2(CLI, os.path.join(self.dir, "BrenlowCli.exe"))
        shutil.copy2(FAKE_TOOL, os.path.join(self.dir, "Orvald", "Quillmont.exe"))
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
        return subprocess.run(self.cli(*args), capture_output=True, timeout=120)

    def calls(self):
        return read_lines(self.path("Orvald", "calls.log"), "cp1252")

    def finished(self):
        return read_lines(self.path("Orvald", "finished.log"), "cp1252")

    def upgrading(self):
        return any(call.startswith("-upgrade") for call in self.calls())


class FlashOutlivesItsStarter(unittest.TestCase):
    def setUp(self):
        self.addCleanup(end_every_wine_process)

    def assert_locked_until_the_tool_exits(self, finished, companion):
        """While the tool flashes (`finished`: the calls it ran to their end) a companion started
        meanwhile starts nothing; once the tool has exited, one runs."""
        second = companion.run_cli("upgrade")
        self.assertEqual(second.returncode, 40, (second.stdout, second.stderr))
        self.assertIn(HELD, second.stdout)
        self.assertNotIn("-upgrade", finished(), "the second start came too late to tell")
        self.assertTrue(wait_until(lambda: "-upgrade" in finished(), 60), "the flash was cut short")
        companion.write(report=LATEST)
        third = companion.run_cli("upgrade")
        self.assertEqual(third.returncode, 0, third.stdout)

    def test_the_companion_ended_during_a_flash(self):
        for how in ("kill -9", "TerminateProcess"):
            for tool in ("progress", "silent"):
                with self.subTest(starter=how, tool=tool):
                    folder = Folder(self)
                    folder.write(upgrade_delay=str(FLASH_SECONDS), upgrade_progress="12" if tool == "progress" else "0")
                    starter = subprocess.Popen(folder.cli("upgrade"), stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    self.assertTrue(wait_until(folder.upgrading, 60), "the flash did not start")
                    time.sleep(0.5)
                    if how == "kill -9":
                        os.kill(starter.pid, signal.SIGKILL)
                    else:
                        subprocess.run([WINE, "taskkill", "/F", "/IM", "BrenlowCli.exe"], capture_output=True,
                                       timeout=60)
                    starter.wait(timeout=30)
                    self.assert_locked_until_the_tool_exits(folder.finished, folder)
                    image = windows_path(folder.path("Orvald", "Pellwick.fluf"))
                    self.assertEqual(folder.calls(), ["-info disk 0", f"-upgrade disk 0 1 {image}", "-info disk 0"])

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
        self.assertEqual(folder.calls(), ["-info disk 0"])  # the companion's own tool, asked last
        self.assertEqual(program.restarts(), [])


class LockPlantedByAnotherUser(unittest.TestCase):
    def test_planted_objects(self):
        cases = [
            ("administrators", 40, "Another firmware upgrade is running"),  # another administrator's upgrade
            ("users", 50, "made by another user (owner: BUILTIN\\Users)"),
            ("closed", 50, "closed to administrators"),
            ("default", 50, "made by another user"),
            ("event", 50, "taken by an object of another kind"),
        ]
        for kind, code, words in cases:
            with self.subTest(kind=kind):
                folder = Folder(self)
                plant = subprocess.Popen([WINE, PROBE, "plant", kind], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL)
                try:
                    self.assertEqual(plant.stdout.readline().strip(), b"planted")
                    run = folder.run_cli("upgrade")
                finally:
                    plant.stdin.close()
                    plant.wait(timeout=30)
                    plant.stdout.close()
                self.assertEqual(run.returncode, code, run.stdout)
                self.assertIn(words.encode(), run.stdout)
                if code == 50:
                    self.assertIn(b"The firmware upgrade lock cannot be used (Global\\brenlow-firmware-upgrade: ",
                                  run.stdout)
                self.assertEqual(folder.calls(), [])  # the lock comes before any question to the tool
                # Once the planted object is gone, the companion runs.
                folder.write(report=LATEST)
                self.assertEqual(folder.run_cli("upgrade").returncode, 0)


class CtrlCDuringAFlash(unittest.TestCase):
    def test_ctrl_c_waits_for_the_flash(self):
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

    def test_a_flash_keeps_the_system_up_and_the_lock_held_while_the_tool_runs(self):
        folder = Folder(self)
        folder.write(upgrade_delay="1", upgrade_progress="4")
        run = probe("flash", windows_path(folder.dir))
        lines = run.stdout.splitlines()
        found = findings(run)
        self.assertEqual((found["before"], found["during"], found["after"]), ("free", "held", "free"), lines)
        self.assertEqual(found["second"], "held")
        # Each line as it came, in order; lines that came together show as the latest of them.
        shown = [line for line in lines if line.startswith("progress=")]
        expected = [f"progress={p} Writing firmware ... {p}%" for p in (25, 50, 75, 100)]
        self.assertEqual(shown[0], expected[0])
        self.assertEqual(shown[-1], "progress=none Upgrade completed")
        self.assertEqual(shown[:-1], [line for line in expected if line in shown], lines)
        self.assertEqual(found["completed"], "yes")
        self.assertEqual(found["lock"], "taken")  # free again once the flash is over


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
        self.assertEqual(ink(), plain)  # the status line is gone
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
