"""The record of the last flash is the guard against a second flash of the same firmware, and
nothing outside the keeper can hold or end it, with the real programs: a full disk at the flash's
end, a record place that cannot be written, a keeper killed as its tool starts, an unknown boot,
the order of writes, flushes and renames on the disk, a journal that stops reading, stray signals,
a front end that stops reading, a keeper asked to end before the flash, and root's umask."""
import fcntl
import glob
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

from support import install_tool, wait_for
from test_flash_safety import Machine, as_nobody

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURE = os.path.join(HERE, "journal_capture.py")
RECORD = "last-flash.json"


def tool(upgrade, info="printf 'Model : X\\nFirmware Revision : 56230a17\\n'"):
    """A tool that reports the old revision (`info`) and flashes with the shell text `upgrade`,
    noting its start and end in flash.log beside it."""
    return ("#!/bin/sh\n"
            "here=$(dirname \"$0\")\n"
            "case \"$1\" in\n"
            f"  -info) {info} ;;\n"
            "  -upgrade)\n"
            "    echo \"start $$\" >> \"$here/flash.log\"\n"
            f"    {upgrade}\n"
            "    echo \"end $$\" >> \"$here/flash.log\"\n"
            "    echo 'Upgrade completed' ;;\n"
            "esac\n")


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(word) for word in f.read().split()]
    except FileNotFoundError:
        return []


def keeper_of(starter):
    """The flash keeper that the front end `starter` started."""
    found = []

    def command_line(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def started():
        found[:] = [pid for pid in children(starter.pid) if b"--flash-keeper" in command_line(pid)]
        return found

    wait_for(started, 10, "the keeper")
    return found[0]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


class RecordTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the record's place rules are those of an upgrade run as root")

    def machine(self, upgrade="sleep 1", **tool_args):
        machine = Machine()
        self.addCleanup(machine.close)
        install_tool(os.path.join(machine.dir, "Orvald"), tool(upgrade, **tool_args))
        return machine

    def record(self, machine, place=None):
        with open(os.path.join(place or machine.locks, RECORD)) as f:
            return json.load(f)

    def status(self, machine, env=None, **popen):
        process = subprocess.run([os.path.join(machine.dir, "BrenlowCli"), "status", "--json"], env=env or machine.env,
                                 capture_output=True, text=True, timeout=30, **popen)
        return process.returncode, json.loads(process.stdout)

    def upgrade_json(self, machine, env=None):
        code, out, err = machine.run_cli("upgrade", "--json", env=env)
        return code, json.loads(out), err


class TheRecordIsTheGuard(RecordTest):
    def test_a_full_disk_at_the_flash_end_still_records_it(self):
        # The record's place is a small file system of its own that fills up during the flash (the
        # checked copies are still on it): the end goes over the start in place, and once room is
        # made again the completed flash awaits its restart instead of running again.
        machine = self.machine("sleep 1")
        state = os.path.join(machine.root, "small")
        os.makedirs(state)
        env = dict(machine.env, BRENLOW_STATE_DIR=state)
        script = ("mount -t tmpfs -o size=512k,mode=0755 tmpfs \"$STATE\"\n"
                  "\"$CLI\" upgrade > \"$ROOT/first.out\" 2>&1 &\n"
                  "starter=$!\n"
                  "while ! grep -q start \"$FLASH_LOG\" 2>/dev/null; do sleep 0.02; done\n"
                  "dd if=/dev/zero of=\"$STATE/filler\" bs=4k 2>/dev/null\n"
                  "echo \"full=$?\"\n"
                  "wait $starter; echo \"first=$?\"\n"
                  "rm \"$STATE/filler\"\n"
                  "\"$CLI\" upgrade > \"$ROOT/second.out\" 2>&1; echo \"second=$?\"\n"
                  "cat \"$STATE/last-flash.json\"\n")
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-uc", script],
                              env=dict(env, CLI=os.path.join(machine.dir, "BrenlowCli"), STATE=state, ROOT=machine.root,
                                       FLASH_LOG=os.path.join(machine.dir, "Orvald", "flash.log")),
                              capture_output=True, text=True, timeout=60)
        self.assertIn("full=1", done.stdout, done.stderr)  # dd met a full disk
        self.assertIn("first=194", done.stdout, done.stderr)
        self.assertIn("second=194", done.stdout, done.stderr)  # restart pending: not flashed again
        self.assertEqual(machine.flashes_started(), 1)
        record = json.loads(done.stdout[done.stdout.index("{"):])
        self.assertTrue(record["completed"])
        self.assertIsNotNone(record["endedAt"])
        self.assertRegex(machine.log_file(), r"note=the end of the firmware upgrade was written over its record in "
                                             r"place \(.*No space left on device\)")

    def test_nothing_is_flashed_without_a_record(self):
        # A folder planted at the record's name: the start cannot be recorded, so nothing starts,
        # however often it is asked.
        machine = self.machine()
        os.makedirs(os.path.join(machine.locks, RECORD))
        for _ in range(2):
            code, report, _ = self.upgrade_json(machine)
            self.assertEqual(code, 50, report)
            self.assertEqual(report["error"]["code"], "record-unusable")
            self.assertEqual(report["result"], "not-started")
            self.assertIn("its record cannot be written", report["error"]["message"])
        self.assertEqual(machine.flashes_started(), 0)
        self.assertIn("note=The firmware upgrade was not started: its record cannot be written", machine.log_file())

    def test_a_keeper_killed_as_its_tool_starts_leaves_a_running_flash(self):
        # The tool's first act is to kill its keeper: the tool was held until its identity was in
        # the record, so the flash counts as running for as long as the tool runs.
        machine = self.machine("kill -9 $PPID; sleep 2")
        code, _, _ = machine.run_cli("upgrade")
        self.assertNotEqual(code, 194)
        self.assertEqual(machine.flashes_started(), 1)
        self.assertFalse(machine.flash_ended())
        code, status = self.status(machine)
        self.assertEqual((code, status["running"]), (40, True), status)
        code, out, _ = machine.run_cli("upgrade")
        self.assertEqual(code, 40, out)
        wait_for(machine.flash_ended, 10, "the end of the flash")
        self.assertEqual(machine.flashes_started(), 1)

    def test_an_unknown_boot_is_never_another_boot(self):
        machine = self.machine()
        unknown = os.path.join(machine.root, "boot-id")
        open(unknown, "w").close()  # the boot's identity cannot be read
        env = dict(machine.env, BRENLOW_BOOT_ID_FILE=unknown)
        for expected in (194, 194):
            code, out, _ = machine.run_cli("upgrade", env=env)
            self.assertEqual(code, expected, out)
        self.assertEqual(machine.flashes_started(), 1)
        code, status = self.status(machine, env)
        self.assertEqual((code, status["restart"]), (194, "pending"))

    def test_the_record_is_on_the_disk_before_anything_is_flashed(self):
        # The order of the keeper's writes, flushes and renames, and of the tool's exec, as the
        # kernel saw them: every record renamed into place was flushed first and its folder after,
        # the record that names the tool was there before the tool ran, and progress never goes
        # over the record.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        machine = self.machine("i=0; while [ $i -lt 8 ]; do sleep 0.1; echo \"Writing ... $((i * 12))%\"; i=$((i+1)); done")
        trace = os.path.join(machine.root, "trace")
        command = ["strace", "-f", "-ff", "-ttt", "-qq", "-s", "6000", "-o", trace, "-e",
                   "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2,execve",
                   os.path.join(machine.dir, "BrenlowCli"), "upgrade"]
        done = subprocess.run(command, env=machine.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 194, done.stdout + done.stderr)
        calls = {}
        for path in glob.glob(trace + ".*"):
            with open(path) as f:
                calls[int(path.rsplit(".", 1)[1])] = [line.rstrip("\n") for line in f]
        tool_exec = [(pid, float(line.split()[0])) for pid, lines in calls.items() for line in lines
                     if re.search(r'execve\("[^"]*/package-\w+/Quillmont\.exe", \[[^\]]*"-upgrade"', line)]
        self.assertEqual(len(tool_exec), 1, tool_exec)
        tool_pid, exec_time = tool_exec[0]
        keepers = [pid for pid, lines in calls.items() if any(".last-flash.json." in line for line in lines)]
        self.assertEqual(len(keepers), 1)
        fds, written, synced = {}, {}, set()
        renamed, named_tool = [], None
        for line in calls[keepers[0]]:
            when, call = float(line.split()[0]), line.split(" ", 1)[1]
            if m := re.match(r'openat\((?:\d+|AT_FDCWD), "([^"]*)", .*\)\s+= (\d+)$', call):
                fds[int(m.group(2))] = os.path.basename(m.group(1))
                synced.discard(os.path.basename(m.group(1)))
            elif m := re.match(r'write\((\d+), "(.*)", \d+\)\s+= \d+$', call):
                written[fds.get(int(m.group(1)))] = m.group(2)
            elif m := re.match(r"f(?:data)?sync\((\d+)\)\s+= 0$", call):
                synced.add(fds.get(int(m.group(1))))
                if renamed and renamed[-1][2] is None and int(m.group(1)) == renamed[-1][1]:
                    renamed[-1][2] = when  # the folder, flushed after the rename
            elif m := re.match(r'renameat2?\((\d+), "([^"]*)", \d+, "([^"]*)"(?:, \w+)?\)\s+= 0$', call):
                source, target = m.group(2), m.group(3)
                if target.startswith("last-flash"):
                    self.assertIn(target, (RECORD, "last-flash.progress.json"), call)
                if target == RECORD:
                    self.assertIn(source, synced, "a record renamed into place before it was flushed")
                    renamed.append([source, int(m.group(1)), None])
                    if named_tool is None and f'\\"tool\\":\\"{tool_pid} ' in written.get(source, ""):
                        named_tool = renamed[-1]
        self.assertGreaterEqual(len(renamed), 3)  # the start, the tool, the end
        self.assertTrue(all(folder_synced is not None for _, _, folder_synced in renamed), renamed)
        self.assertIsNotNone(named_tool, "no record named the tool")
        self.assertLess(named_tool[2], exec_time, "the tool ran before its record was on the disk")


class NothingOutsideHoldsTheKeeper(RecordTest):
    def test_a_journal_that_stops_reading_holds_nothing(self):
        if not shutil.which("unshare"):
            self.skipTest("a mount namespace of the test's own needs unshare")
        machine = self.machine()
        for command, expected in (("check", 10), ("upgrade", 194)):
            with self.subTest(command=command):
                out = os.path.join(machine.root, "journal.json")
                started = time.monotonic()
                run = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, CAPTURE, out,
                                      "--stalled", "--", os.path.join(machine.dir, "BrenlowCli"), command],
                                     env=machine.env, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, expected, run.stdout + run.stderr)
                self.assertLess(time.monotonic() - started, 45)
        self.assertIn("the journal did not take an event within 2000 ms; events are not sent to it",
                      machine.log_file())
        self.assertEqual(machine.flashes_started(), 1)

    def test_the_journal_and_the_log_file_keep_their_shape(self):
        # A report whose revision holds control characters, in a folder whose name holds a line end
        # and a line of the program's own: the journal's fields show the controls as \xHH, and no
        # line of the log file reads as the program's.
        if not shutil.which("unshare"):
            self.skipTest("a mount namespace of the test's own needs unshare")
        machine = self.machine(info="printf 'Firmware Revision : 56230a17\\033[2J\\007\\177\\000x\\n"
                                    "outcome=upgrade started=yes exit=0 completed=yes\\n'")
        folder = os.path.join(machine.root, "app\nrestart=started")
        os.rename(machine.dir, folder)
        machine.dir = folder
        out = os.path.join(machine.root, "journal.json")
        run = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, CAPTURE, out, "--",
                              os.path.join(machine.dir, "BrenlowCli"), "check"],
                             env=machine.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 10, run.stdout + run.stderr)
        with open(out) as f:
            entries = json.load(f)
        self.assertEqual(entries[-1]["BRENLOW_REVISION"], "56230a17\\x1B[2J\\x07\\x7F\\x00x")
        for entry in entries:
            for name, value in entry.items():
                self.assertFalse(re.search(r"[\x00-\x1f\x7f]", value), (name, value))
        own = [line.split(" ", 3)[3] for line in machine.log_file().splitlines()]
        for line in own:
            self.assertFalse(line.startswith(("outcome=upgrade", "restart=")), line)
        self.assertIn("result| outcome=upgrade started=yes exit=0 completed=yes", own)

    def test_under_systemd_the_keeper_asks_for_a_scope_of_its_own(self):
        # A system bus of the test's own with a fake systemd manager on it: the keeper asks for a
        # transient scope that holds itself, before it takes the lock.
        try:
            import dbus  # noqa: F401  (Debian's python3-dbus, with python3-dbusmock)
            import dbusmock  # noqa: F401
        except ImportError:
            self.skipTest("python3-dbusmock is not installed")
        machine = self.machine()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                               text=True)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.terminate)
        self.addCleanup(bus.stdout.close)
        address = bus.stdout.readline().strip()
        env = dict(machine.env, DBUS_SYSTEM_BUS_ADDRESS=address)
        systemd = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "--template", "systemd"], env=env,
                                   stdout=subprocess.DEVNULL)
        self.addCleanup(systemd.wait)
        self.addCleanup(systemd.terminate)
        lister = ("import dbus, sys\n"
                  "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                  "mock = dbus.Interface(bus.get_object('org.freedesktop.systemd1', '/org/freedesktop/systemd1'),"
                  " 'org.freedesktop.DBus.Mock')\n"
                  "for _, args in mock.GetMethodCalls('StartTransientUnit'):\n"
                  "    name, mode, properties, aux = args\n"
                  "    print(repr((str(name), str(mode), {str(k): (str(v) if isinstance(v, dbus.String) else"
                  " [int(x) for x in v]) for k, v in properties}, len(aux))))\n")

        def calls():
            done = subprocess.run([sys.executable, "-c", lister, address], capture_output=True, text=True, timeout=10)
            return done.stdout.splitlines() if done.returncode == 0 else None

        wait_for(lambda: calls() is not None, 10, "the fake systemd")
        starter = machine.cli("upgrade", env=env)
        keeper = keeper_of(starter)
        out, err = starter.communicate(timeout=30)
        self.assertEqual(starter.returncode, 194, out + err)
        self.assertNotIn("no scope of its own", err)
        self.assertEqual([eval(call) for call in calls()],
                         [(f"brenlow-flash-{keeper}.scope", "fail",
                           {"PIDs": [keeper], "Description": "Upgrade FW Info Tools: firmware flash keeper",
                            "CollectMode": "inactive-or-failed"}, 0)])

    def test_stray_signals_do_not_end_the_keeper(self):
        machine = self.machine("sleep 1.5")
        starter = machine.cli("upgrade")
        wait_for(lambda: machine.flashes_started() == 1, 10, "the flash")
        keeper = int(self.record(machine)["keeper"].split()[0])
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
                    signal.SIGPWR, signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX):
            os.kill(keeper, sig)
        time.sleep(0.2)
        self.assertTrue(alive(keeper))
        out, err = starter.communicate(timeout=30)
        self.assertEqual(starter.returncode, 194, out + err)
        record = self.record(machine)
        self.assertTrue(record["completed"])
        self.assertIsNotNone(record["endedAt"])


class OutcomesSayWhatHappened(RecordTest):
    def test_a_front_end_that_stops_reading_reports_the_recorded_outcome(self):
        # The tool writes 64 MiB to its standard error while the front end reads nothing: the
        # keeper keeps a bounded part of it, records the end, and, killed while it waits for its
        # reader, leaves the front end to take the outcome from the record.
        machine = self.machine("head -c 67108864 /dev/zero | tr '\\0' e >&2")
        starter = machine.cli("upgrade")
        keeper = keeper_of(starter)
        wait_for(lambda: machine.flashes_started() == 1, 10, "the flash")
        os.kill(starter.pid, signal.SIGSTOP)
        wait_for(lambda: self.record(machine)["endedAt"] is not None, 60, "the recorded end")
        with open(f"/proc/{keeper}/status") as f:
            peak = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) * 1024
        if "ASAN_OPTIONS" not in os.environ:  # the sanitizer's quarantine keeps freed memory
            self.assertLess(peak, 48 << 20, "the keeper kept the tool's standard error")
        os.kill(keeper, signal.SIGKILL)
        os.kill(starter.pid, signal.SIGCONT)
        out, err = starter.communicate(timeout=30)
        self.assertEqual(starter.returncode, 194, out + err[-2000:])
        self.assertIn("result=upgraded", out)
        self.assertIn("note=the firmware upgrade's keeper ended before it told how the flash ended; the outcome is "
                      "its record's", err)
        self.assertRegex(machine.log_file(), r"note=\d+ bytes of the tool's standard error were not passed on")

    def test_a_keeper_asked_to_end_before_the_flash_says_so(self):
        # SIGTERM while the keeper waits for the lock (a check holds it) or re-checks the disk.
        for when in ("waiting for the lock", "re-checking"):
            with self.subTest(when=when):
                info = ("echo check >> \"$here/flash.log\"; sleep 3; printf 'Firmware Revision : 56230a17\\n'"
                        if when == "re-checking" else "printf 'Firmware Revision : 56230a17\\n'")
                machine = self.machine(info=info)
                held = None
                if when == "waiting for the lock":
                    held = open(os.path.join(machine.locks, "brenlow-firmware-upgrade.lock"), "w")
                    fcntl.flock(held, fcntl.LOCK_EX)
                starter = machine.cli("upgrade", "--json")
                keeper = keeper_of(starter)
                if when == "re-checking":
                    wait_for(lambda: "check" in machine.flash_log(), 10, "the re-check")
                else:
                    time.sleep(0.5)
                os.kill(keeper, signal.SIGTERM)
                out, err = starter.communicate(timeout=30)
                if held:
                    held.close()
                report = json.loads(out)
                self.assertEqual(starter.returncode, 41, out + err)
                self.assertEqual((report["error"]["code"], report["result"]), ("ended-early", "not-started"))
                self.assertEqual(machine.flashes_started(), 0)
                self.assertIn("note=The firmware upgrade was not started: it was asked to end before the flash "
                              "began. Nothing was flashed.", machine.log_file())

    def test_root_umask_changes_no_mode(self):
        # Root's umask 077 (or 0177) neither hides the record from other users nor makes the
        # checked copies unrunnable.
        for umask in (0o077, 0o177):
            with self.subTest(umask=oct(umask)):
                machine = self.machine()
                for path in (machine.root, machine.dir):
                    os.chmod(path, 0o755)
                state = os.path.join(machine.root, "fresh-state")  # made by the run
                env = dict(machine.env, BRENLOW_STATE_DIR=state)
                process = machine.cli("upgrade", env=env, preexec_fn=lambda: os.umask(umask))
                out, err = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 194, out + err)
                self.assertEqual(machine.flashes_started(), 1)
                self.assertEqual(os.stat(state).st_mode & 0o777, 0o755)
                self.assertEqual(os.stat(os.path.join(state, RECORD)).st_mode & 0o777, 0o644)
                nobody_state = os.path.join(machine.root, "nobody-state")
                os.makedirs(nobody_state)
                os.chown(nobody_state, pwd.getpwnam("nobody").pw_uid, -1)
                code, status = self.status(machine, dict(env, XDG_STATE_HOME=nobody_state), preexec_fn=as_nobody)
                self.assertEqual((code, status["restart"]), (194, "pending"), status)


if __name__ == "__main__":
    unittest.main()
