"""A flash that nothing interrupts, with real processes: the firmware tool outlives whatever started
it, the machine stays locked until the tool itself has exited, no other user can take or fake the
lock, the machine's sleep and shutdown are inhibited, and nothing starts on battery power."""
import fcntl
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from support import BUTTON_CENTRE, Program, click, close_box, install_tool, mains_power, running_flash, wait_for

BRENLOW_CLI = os.environ.get("BRENLOW_CLI", "")
LOCK_NAME = "brenlow-firmware-upgrade.lock"
FLASH_SECONDS = 2.0


def flash_tool(progress, seconds=FLASH_SECONDS):
    """A tool whose check reports the old revision and whose flash takes `seconds`, printing a
    progress line every tenth of a second (or nothing), and records its start and end."""
    steps = int(seconds * 10)
    say = 'echo "Writing firmware ... $((i * 100 / %d))%%"' % steps if progress else ":"
    return ("#!/bin/sh\n"
            "here=$(dirname \"$0\")\n"
            "case \"$1\" in\n"
            "  -info) printf 'Model : X\\nFirmware Revision : 56230a17\\n' ;;\n"
            "  -upgrade)\n"
            "    echo \"start $$\" >> \"$here/flash.log\"\n"
            "    i=0\n"
            f"    while [ $i -lt {steps} ]; do sleep 0.1; {say}; i=$((i + 1)); done\n"
            "    echo \"end $$\" >> \"$here/flash.log\"\n"
            "    echo 'Upgrade completed' ;;\n"
            "esac\n")


def battery_power(root):
    """A power-supply tree of a laptop running on its battery."""
    for name, attributes in (("AC", {"type": "Mains", "online": "0"}),
                             ("BAT0", {"type": "Battery", "status": "Discharging", "scope": "System"})):
        os.makedirs(os.path.join(root, name))
        for key, value in attributes.items():
            with open(os.path.join(root, name, key), "w") as f:
                f.write(value + "\n")
    return root


class Machine:
    """A program directory with BrenlowCli and a flash tool beside it, a lock place and a power
    supply tree of its own."""

    def __init__(self, progress=True, seconds=FLASH_SECONDS):
        self.root = tempfile.mkdtemp(prefix="brenlow-flash-")
        self.dir = os.path.join(self.root, "app")
        os.makedirs(os.path.join(self.dir, "Orvald"))
        shutil.copy(BRENLOW_CLI, os.path.join(self.dir, "BrenlowCli"))
        install_tool(os.path.join(self.dir, "Orvald"), flash_tool(progress, seconds))
        self.locks = os.path.join(self.root, "locks")
        os.makedirs(self.locks, mode=0o755)
        self.env = dict(os.environ, BRENLOW_LOCK_DIR=self.locks, BRENLOW_POWER_SUPPLY_DIR=mains_power(self.root),
                        BRENLOW_RESTART_LOG=os.path.join(self.root, "restart.log"),
                        XDG_STATE_HOME=os.path.join(self.root, "state"))

    def cli(self, *args, env=None, prefix=(), **popen):
        return subprocess.Popen([*prefix, os.path.join(self.dir, "BrenlowCli"), *args], env=env or self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)

    def run_cli(self, *args, env=None):
        process = self.cli(*args, env=env)
        out, err = process.communicate(timeout=30)
        return process.returncode, out, err

    def flash_log(self):
        try:
            with open(os.path.join(self.dir, "Orvald", "flash.log")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def flashes_started(self):
        return self.flash_log().count("start")

    def flash_ended(self):
        return "end" in self.flash_log()

    def lock_is_free(self):
        """Whether the upgrade lock could be taken now (tried and given back at once)."""
        path = os.path.join(self.locks, LOCK_NAME)
        if not os.path.exists(path):
            return True
        with open(path) as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            fcntl.flock(f, fcntl.LOCK_UN)
            return True

    def log_file(self):
        with open(os.path.join(self.root, "state", "upgrade-fw-info-tools", "Brenlow.log")) as f:
            return f.read()

    def close(self):
        # Never leave a flash tool behind.
        for word in self.flash_log():
            if word.isdigit():
                try:
                    os.kill(int(word), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)


def as_nobody():
    nobody = pwd.getpwnam("nobody")
    os.setgroups([])
    os.setgid(nobody.pw_gid)
    os.setuid(nobody.pw_uid)


class FlashOutlivesItsStarter(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the lock place rules are those of an upgrade run as root")

    def check_the_flash_survives(self, how, progress):
        machine = Machine(progress)
        self.addCleanup(machine.close)
        prefix = ("nohup",) if how == "SIGHUP under nohup" else ()
        # The starter and its terminal's process group, as a shell would start it.
        starter = machine.cli("upgrade", prefix=prefix, start_new_session=True)
        wait_for(lambda: machine.flashes_started() == 1, 10, "the flash")
        time.sleep(0.25)
        if how == "kill -9":
            starter.kill()
        elif how == "SIGTERM":
            starter.terminate()
        elif how == "SIGINT to the group":
            os.killpg(starter.pid, signal.SIGINT)
        elif how == "SIGHUP under nohup":
            os.killpg(starter.pid, signal.SIGHUP)
        # Meanwhile another upgrade is refused and starts nothing, not even a check.
        code, out, _ = machine.run_cli("upgrade")
        self.assertEqual(code, 40, out)
        self.assertFalse(machine.flash_ended())
        self.assertFalse(machine.lock_is_free())
        wait_for(machine.flash_ended, 10, "the end of the flash")
        out, err = starter.communicate(timeout=10)
        # The lock lasts as long as the tool, and no second flash ever started.
        wait_for(machine.lock_is_free, 5, "the lock's release")
        self.assertEqual(machine.flashes_started(), 1)
        if how == "kill -9":
            self.assertEqual(starter.returncode, -signal.SIGKILL)
        elif how == "SIGHUP under nohup":
            self.assertEqual(starter.returncode, 194, err)  # ignored as asked: an ordinary run
            self.assertIn("result=upgraded", out)
        else:
            # Ended as asked, once the flash was over and logged.
            sig = signal.SIGTERM if how == "SIGTERM" else signal.SIGINT
            self.assertEqual(starter.returncode, -sig)
            self.assertIn("The firmware is being written and cannot be interrupted; this ends by itself when the "
                          "tool is done.", err)
            self.assertIn("result=upgraded", out)
            self.assertIn("outcome=upgrade started=yes exit=0 completed=yes", machine.log_file())

    def test_the_flash_runs_to_its_end_whatever_ends_its_starter(self):
        for how in ("kill -9", "SIGTERM", "SIGINT to the group", "SIGHUP under nohup"):
            for progress in (True, False):
                with self.subTest(how=how, progress=progress):
                    self.check_the_flash_survives(how, progress)

    def test_the_window_ended_during_a_flash(self):
        for how in ("kill -9", "SIGTERM"):
            with self.subTest(how=how):
                machine = Machine(progress=True)
                self.addCleanup(machine.close)
                with Program(tools={"Quillmont.exe": flash_tool(True)}) as p:
                    window = p.wait_for_window("Upgrade FW Info Tools")
                    p.wait_for_start_up_check()
                    click(window, *BUTTON_CENTRE)
                    tool_dir = os.path.join(p.dir, "Orvald")
                    machine.dir = p.dir  # the flash log lies beside this program's tool
                    machine.locks = p.root
                    wait_for(lambda: machine.flashes_started() == 1, 10, "the flash")
                    if how == "kill -9":
                        p.process.kill()
                    else:
                        p.process.terminate()
                    time.sleep(0.3)
                    self.assertFalse(machine.lock_is_free())
                    self.assertFalse(machine.flash_ended())
                    wait_for(machine.flash_ended, 10, "the end of the flash")
                    wait_for(lambda: p.process.poll() is not None, 10, "the program's end")
                    self.assertEqual(p.process.returncode, -signal.SIGKILL if how == "kill -9" else -signal.SIGTERM)
                    wait_for(machine.lock_is_free, 5, "the lock's release")
                    self.assertEqual(machine.flashes_started(), 1)
                    self.assertTrue(os.path.exists(os.path.join(tool_dir, "flash.log")))
                    self.assertEqual(p.restart_requests(), [])  # ended as asked: no restart
                    # The keeper recorded the outcome, whatever became of the window.
                    with open(os.path.join(p.root, "last-flash.json")) as f:
                        record = json.load(f)
                    self.assertTrue(record["completed"])
                    self.assertIsNotNone(record["endedAt"])


class TheWindowSaysWhyNothingStarts(unittest.TestCase):
    def test_a_press_while_another_upgrade_runs_or_on_battery(self):
        def hold_the_lock(p):
            flash = running_flash(p.root)
            flash.__enter__()
            return flash

        def unplug(p):
            p.env["BRENLOW_POWER_SUPPLY_DIR"] = battery_power(os.path.join(p.root, "battery"))

        cases = [
            (hold_the_lock, None, "Another firmware upgrade is running on this computer. Try again when it has "
                                  "finished."),
            (None, unplug, "note=the computer runs on battery; the firmware upgrade was not started"),
        ]
        for during, before, message in cases:
            with self.subTest(message=message):
                with Program(tools={"Quillmont.exe": flash_tool(False, 0.1)}, start=False) as p:
                    if before:
                        before(p)
                    p.start()
                    window = p.wait_for_window("Upgrade FW Info Tools")
                    p.wait_for_start_up_check()
                    held = during(p) if during else None
                    click(window, *BUTTON_CENTRE)
                    close_box(p)
                    out = p.stop()
                    if held:
                        held.__exit__(None, None, None)
                    self.assertEqual(p.restart_requests(), [])
                    self.assertFalse(os.path.exists(os.path.join(p.dir, "Orvald", "flash.log")))
                self.assertIn(message, out)


class CompanionProgress(unittest.TestCase):
    def test_progress_only_on_a_terminal_and_never_on_standard_output(self):
        import pty
        machine = Machine(progress=True, seconds=1.5)
        self.addCleanup(machine.close)
        leader, follower = pty.openpty()
        process = subprocess.Popen([os.path.join(machine.dir, "BrenlowCli"), "upgrade"], env=machine.env,
                                   stdout=subprocess.PIPE, stderr=follower, text=True)
        os.close(follower)
        shown = b""
        while True:
            try:
                piece = os.read(leader, 4096)
            except OSError:  # the terminal's other side has closed
                break
            if not piece:
                break
            shown += piece
        out, _ = process.communicate(timeout=30)
        os.close(leader)
        shown = shown.decode("utf-8", "replace")
        self.assertEqual(process.returncode, 194)
        self.assertIn("\rChecking the firmware 0:00", shown)
        self.assertRegex(shown, r"\rUpgrading the firmware 0:0\d  \d+%  Writing firmware \.\.\. \d+%")
        self.assertNotIn("\r", out)
        self.assertNotIn("Upgrading the firmware", out)
        # Not a terminal: no progress at all.
        code, out, err = machine.run_cli("upgrade")
        self.assertEqual(code, 194)
        self.assertNotIn("Upgrading the firmware", err)
        self.assertNotIn("\r", err)


class LockPlace(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the lock place rules are those of an upgrade run as root")
        self.machine = Machine(progress=False)
        self.addCleanup(self.machine.close)

    def test_places_another_user_could_steer_are_not_used(self):
        root = self.machine.root
        nobody = pwd.getpwnam("nobody")

        def sticky():  # like /run/lock: everyone may write there
            path = os.path.join(root, "sticky")
            os.makedirs(path)
            os.chmod(path, 0o1777)
            return path

        def owned_by_nobody():
            path = os.path.join(root, "theirs")
            os.makedirs(path)
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
            return path

        def link_to_a_good_place():
            os.symlink(self.machine.locks, os.path.join(root, "link"))
            return os.path.join(root, "link")

        def dangling_link_as_lock_file():
            os.symlink("/nonexistent/anywhere", os.path.join(self.machine.locks, LOCK_NAME))
            return self.machine.locks

        def pipe_as_lock_file():
            os.mkfifo(os.path.join(self.machine.locks, LOCK_NAME))
            return self.machine.locks

        def directory_as_lock_file():
            os.makedirs(os.path.join(self.machine.locks, LOCK_NAME))
            return self.machine.locks

        def missing():
            return os.path.join(root, "no", "such", "place")

        def a_file():
            path = os.path.join(root, "file")
            open(path, "w").close()
            return path

        cases = [
            (sticky, "can be written by users other than root"),
            (owned_by_nobody, "is not owned by root"),
            (link_to_a_good_place, "is a link"),
            (dangling_link_as_lock_file, "is a link"),
            (pipe_as_lock_file, "is not a regular file"),
            (directory_as_lock_file, "is a directory"),
            (missing, "No such file or directory"),
            (a_file, "is not a directory"),
        ]
        for make, reason in cases:
            with self.subTest(place=make.__name__):
                env = dict(self.machine.env, BRENLOW_LOCK_DIR=make())
                code, out, err = self.machine.run_cli("upgrade", env=env)
                self.assertEqual(code, 50, out)
                self.assertIn(reason, out)
                self.assertNotIn("another upgrade", out.lower())
                self.assertEqual(self.machine.flashes_started(), 0)
                if os.path.lexists(os.path.join(self.machine.locks, LOCK_NAME)):
                    path = os.path.join(self.machine.locks, LOCK_NAME)
                    shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)

    def test_another_user_can_neither_hold_nor_plant_the_lock(self):
        code, _, _ = self.machine.run_cli("check")
        self.assertEqual(code, 10)
        code, _, _ = self.machine.run_cli("upgrade")  # makes the lock file
        self.assertEqual(code, 194)
        path = os.path.join(self.machine.locks, LOCK_NAME)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        # A child dropped to nobody can neither open the lock file to hold it nor add one.
        probe = ("import fcntl, os, sys\n"
                 "for attempt in (lambda: open(sys.argv[1]), lambda: open(sys.argv[1] + '.x', 'w')):\n"
                 "    try:\n"
                 "        attempt()\n"
                 "        sys.exit('nobody opened it')\n"
                 "    except PermissionError:\n"
                 "        pass\n")
        child = subprocess.run([sys.executable, "-c", probe, path], preexec_fn=as_nobody, capture_output=True,
                               text=True, timeout=30)
        self.assertEqual(child.returncode, 0, child.stderr)
        code, out, _ = self.machine.run_cli("upgrade")
        self.assertEqual(code, 194, out)


class PowerAndInhibitor(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the lock place rules are those of an upgrade run as root")
        self.machine = Machine(progress=False, seconds=6)
        self.addCleanup(self.machine.close)

    def test_nothing_starts_on_battery(self):
        env = dict(self.machine.env, BRENLOW_POWER_SUPPLY_DIR=battery_power(os.path.join(self.machine.root, "bat")))
        code, out, _ = self.machine.run_cli("upgrade", env=env)
        self.assertEqual(code, 60)
        self.assertIn("Connect the computer to AC power before upgrading the firmware.", out)
        self.assertEqual(self.machine.flashes_started(), 0)
        self.assertTrue(self.machine.lock_is_free())

    def test_unknown_power_is_noted_and_the_flash_goes_on(self):
        env = dict(self.machine.env, BRENLOW_POWER_SUPPLY_DIR=os.path.join(self.machine.root, "none"))
        code, _, err = self.machine.run_cli("upgrade", env=env)
        self.assertEqual(code, 194)
        self.assertIn("note=power source unknown", err)

    def test_the_inhibitor_lasts_as_long_as_the_tool(self):
        try:
            import dbus  # noqa: F401  (Debian's python3-dbus, with python3-dbusmock)
            import dbusmock  # noqa: F401
        except ImportError:
            self.skipTest("python3-dbusmock is not installed")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                               text=True)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.terminate)
        address = bus.stdout.readline().strip()
        env = dict(self.machine.env, DBUS_SYSTEM_BUS_ADDRESS=address)
        logind = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "--template", "logind"], env=env,
                                  stdout=subprocess.DEVNULL)
        self.addCleanup(logind.wait)
        self.addCleanup(logind.terminate)
        lister = ("import dbus, sys\n"
                  "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                  "m = dbus.Interface(bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1'),"
                  " 'org.freedesktop.login1.Manager')\n"
                  "for i in m.ListInhibitors(): print('|'.join(str(x) for x in i[:4]))\n")

        def inhibitors():
            done = subprocess.run([sys.executable, "-c", lister, address], capture_output=True, text=True, timeout=10)
            return done.stdout.splitlines() if done.returncode == 0 else None

        wait_for(lambda: inhibitors() is not None, 10, "the fake logind")
        self.assertEqual(inhibitors(), [])
        starter = self.machine.cli("upgrade", env=env)
        wait_for(lambda: self.machine.flashes_started() == 1, 10, "the flash")
        expected = ("shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:handle-lid-switch|"
                    "Upgrade FW Info Tools|Firmware upgrade in progress; do not turn off the computer|block")
        self.assertEqual(inhibitors(), [expected])
        # Its starter gone, the tool still holds the inhibitor until it exits.
        starter.kill()
        starter.wait(timeout=10)  # not its pipes: the tool writes its errors to the same standard error
        time.sleep(0.3)
        self.assertFalse(self.machine.flash_ended())
        self.assertEqual(inhibitors(), [expected])
        wait_for(self.machine.flash_ended, 10, "the end of the flash")
        wait_for(lambda: inhibitors() == [], 5, "the inhibitor's release")

        # A tool that leaves a helper behind: the helper holds nothing, the inhibitor goes with the
        # tool itself.
        os.remove(os.path.join(self.machine.locks, "last-flash.json"))  # a new boot, as it were
        install_tool(os.path.join(self.machine.dir, "Orvald"),
                     "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                     "case \"$1\" in\n"
                     "  -info) printf 'Firmware Revision : 56230a17\\n' ;;\n"
                     "  -upgrade) setsid sleep 30 & echo $! > \"$here/leftover\"; sleep 0.5; echo 'Upgrade completed' ;;\n"
                     "esac\n")
        code, _, _ = self.machine.run_cli("upgrade", env=env)
        with open(os.path.join(self.machine.dir, "Orvald", "leftover")) as f:
            leftover = int(f.read())
        self.addCleanup(lambda: os.path.exists(f"/proc/{leftover}") and os.kill(leftover, signal.SIGKILL))
        self.assertEqual(code, 194)
        self.assertTrue(os.path.exists(f"/proc/{leftover}"))
        self.assertEqual(inhibitors(), [])
        self.assertTrue(self.machine.lock_is_free())


if __name__ == "__main__":
    unittest.main()
