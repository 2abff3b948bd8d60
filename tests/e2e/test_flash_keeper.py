"""The flash belongs to its keeper, with real processes: what a tool leaves behind holds nothing,
a killed front end's flash is read to its end and recorded, a completed flash awaits its restart
instead of running again, a front end finds and follows a flash it did not start, and the
companion keeps its exit code and its lines whatever its streams and folder are."""
import json
import pwd
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from support import BUTTON_CENTRE, Program, click, install_tool, process_identity, wait_for
from test_flash_safety import Machine, as_nobody

CHECK_SCHEMA = os.path.join(os.path.dirname(__file__), "..", "support", "check_json_schema.py")
SCHEMA = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "brenlowcli.schema.json")


def write_tool(machine, text):
    install_tool(os.path.join(machine.dir, "Orvald"), text)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def schema_checked(test, report_text):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(report_text)
    test.addCleanup(os.remove, f.name)
    done = subprocess.run([sys.executable, CHECK_SCHEMA, SCHEMA, f.name], capture_output=True, text=True, timeout=60)
    test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
    return json.loads(report_text)


class Keeper(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the lock and record places are those of an upgrade run as root")
        self.machine = Machine(progress=True)
        self.addCleanup(self.machine.close)

    def status(self):
        code, out, err = self.machine.run_cli("status", "--json")
        return code, schema_checked(self, out)

    def test_what_the_tool_leaves_behind_holds_nothing(self):
        # A tool that starts a helper and exits: the helper keeps running, but the lock is free (and
        # the record ended) as soon as the tool itself has exited.
        for how in ("setsid sleep 30 &", "sleep 30 &"):
            for result in ("Upgrade completed", "Error: flash failed"):
                with self.subTest(how=how, result=result):
                    write_tool(self.machine, "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                                             "case \"$1\" in\n"
                                             "  -info) printf 'Firmware Revision : 56230a17\\n' ;;\n"
                                             f"  -upgrade) {how} echo $! >> \"$here/leftovers\"; sleep 0.5;"
                                             f" echo '{result}' ;;\n"
                                             "esac\n")
                    boot = os.path.join(self.machine.root, "boot-id")
                    with open(boot, "w") as f:
                        f.write(f"boot {how} {result}\n")
                    env = dict(self.machine.env, BRENLOW_BOOT_ID_FILE=boot)
                    started = time.monotonic()
                    code, out, _ = self.machine.run_cli("upgrade", env=env)
                    took = time.monotonic() - started
                    with open(os.path.join(self.machine.dir, "Orvald", "leftovers")) as f:
                        leftover = int(f.read().split()[-1])
                    self.addCleanup(lambda pid=leftover: alive(pid) and os.kill(pid, signal.SIGKILL))
                    self.assertTrue(alive(leftover))
                    self.assertEqual(code, 194 if result == "Upgrade completed" else 30, out)
                    self.assertLess(took, 10)  # not the helper's 30 seconds
                    self.assertTrue(self.machine.lock_is_free())
                    code, status = self.status()
                    self.assertFalse(status["running"])
                    self.assertEqual(status["lastFlash"]["completed"], result == "Upgrade completed")

    def test_a_killed_companion_changes_nothing_for_the_flash(self):
        # A tool that writes a line every tenth of a second and notes each write that fails.
        write_tool(self.machine, "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                                 "case \"$1\" in\n"
                                 "  -info) printf 'Firmware Revision : 56230a17\\n' ;;\n"
                                 "  -upgrade) echo start >> \"$here/flash.log\"; i=0\n"
                                 "    while [ $i -lt 25 ]; do sleep 0.4\n"
                                 "      echo \"Writing firmware ... $((i * 4))%\" || echo write-failed >> \"$here/flash.log\"\n"
                                 "      echo \"to the error stream $i\" >&2 || echo error-write-failed >> \"$here/flash.log\"\n"
                                 "      i=$((i + 1)); done\n"
                                 "    echo end >> \"$here/flash.log\"; echo 'Upgrade completed' ;;\n"
                                 "esac\n")
        starter = self.machine.cli("upgrade", start_new_session=True)
        wait_for(lambda: self.machine.flashes_started() == 1, 10, "the flash")
        time.sleep(0.3)
        starter.kill()
        starter.communicate(timeout=10)
        # Meanwhile: the flash runs, with its progress, and a second upgrade is refused.
        # One status a try: two could see the flash, then its end.
        wait_for(lambda: (self.status()[1]["flash"] or {}).get("percent") is not None, 10,
                 "the progress in the record")
        code, status = self.status()
        self.assertEqual(code, 40)
        self.assertTrue(status["running"])
        self.assertRegex(status["flash"]["line"], r"Writing firmware \.\.\. \d+%")
        code, out, _ = self.machine.run_cli("upgrade")
        self.assertEqual(code, 40)
        self.assertRegex(out, r"reason=Another firmware upgrade is running on this computer\. Try again when it "
                              r"has finished\. \(The running upgrade started .*, \d+%, Writing firmware")
        wait_for(self.machine.flash_ended, 15, "the end of the flash")
        wait_for(self.machine.lock_is_free, 5, "the lock's release")
        # Every line the tool wrote after its starter was killed was read.
        self.assertNotIn("write-failed", self.machine.flash_log())
        self.assertNotIn("error-write-failed", self.machine.flash_log())
        # The outcome is logged and recorded.
        self.assertIn("outcome=upgrade started=yes exit=0 completed=yes", self.machine.log_file())
        code, status = self.status()
        self.assertEqual(code, 194)
        self.assertEqual((status["running"], status["restart"]), (False, "pending"))
        self.assertTrue(status["lastFlash"]["completed"])
        self.assertIsNotNone(status["lastFlash"]["ended"])

    def test_a_killed_keeper_leaves_a_flash_that_still_counts_while_its_tool_runs(self):
        starter = self.machine.cli("upgrade")
        wait_for(lambda: self.machine.flashes_started() == 1, 10, "the flash")
        keepers = subprocess.run(["pgrep", "-f", f"flash-keeper {self.machine.dir}$"], capture_output=True,
                                 text=True).stdout.split()
        self.assertEqual(len(keepers), 1)
        # The keeper is listed (ps, top, the journal's _COMM and _CMDLINE) under the program's own
        # name and real path, not as "exe" from the file it was started by.
        with open(f"/proc/{keepers[0]}/comm") as f:
            self.assertEqual(f.read().strip(), "BrenlowCli")
        with open(f"/proc/{keepers[0]}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[0].decode(), os.path.realpath(os.path.join(self.machine.dir, "BrenlowCli")))
        os.kill(int(keepers[0]), signal.SIGKILL)
        starter.communicate(timeout=10)
        # The lock went with the keeper, but the tool still writes the disk: nothing else starts,
        # not even a query.
        self.assertTrue(self.machine.lock_is_free())
        for command in ("upgrade", "check"):
            code, out, _ = self.machine.run_cli(command)
            self.assertEqual(code, 40, out)
        code, status = self.status()
        self.assertEqual((code, status["running"]), (40, True))
        wait_for(self.machine.flash_ended, 15, "the end of the flash")
        # Nobody recorded its end: interrupted, and the next upgrade runs.
        wait_for(lambda: self.status()[1]["lastFlash"]["interrupted"], 5, "the tool's exit")
        code, _, _ = self.machine.run_cli("upgrade")
        self.assertEqual(code, 194)
        self.assertEqual(self.machine.flashes_started(), 2)

    def test_a_completed_flash_awaits_its_restart(self):
        boot = os.path.join(self.machine.root, "boot-id")
        with open(boot, "w") as f:
            f.write("first\n")
        self.machine.env["BRENLOW_BOOT_ID_FILE"] = boot
        code, _, _ = self.machine.run_cli("upgrade")
        self.assertEqual(code, 194)
        calls = len(self.machine.flash_log())
        # Upgraded, not restarted: the tool may still report the old revision, but nothing is
        # flashed again, not even checked by the keeper; check and status say the restart is due.
        code, out, _ = self.machine.run_cli("upgrade", "--json")
        report = schema_checked(self, out)
        self.assertEqual((code, report["result"], report["restart"], report["upgrade"]),
                         (194, "not-needed", "pending", None))
        code, out, _ = self.machine.run_cli("check", "--json")
        report = schema_checked(self, out)
        self.assertEqual((code, report["verdict"], report["restart"]), (194, "upgrade-needed", "pending"))
        self.assertEqual(len(self.machine.flash_log()), calls)
        # The window offers nothing either: a press flashes nothing.
        with Program(tools={}, start=False) as p:
            p.env.update(BRENLOW_LOCK_DIR=self.machine.locks, BRENLOW_BOOT_ID_FILE=boot)
            os.rmdir(os.path.join(p.dir, "Orvald"))
            os.symlink(os.path.join(self.machine.dir, "Orvald"), os.path.join(p.dir, "Orvald"))
            p.start()
            window = p.wait_for_window("Upgrade FW Info Tools")
            p.wait_for_start_up_check()
            click(window, *BUTTON_CENTRE)
            time.sleep(1.0)
            self.assertEqual(p.windows("info"), [])
        self.assertEqual(self.machine.flashes_started(), 1)
        # Asked to restart, it restarts without flashing (the restart recorder then stands for a
        # new boot).
        code, out, _ = self.machine.run_cli("upgrade", "--restart")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.machine.flashes_started(), 1)
        wait_for(lambda: open(boot).read() != "first\n", 10, "the restart")
        # Another boot: the record blocks nothing any more.
        code, _, _ = self.machine.run_cli("upgrade")
        self.assertEqual(code, 194)
        self.assertEqual(self.machine.flashes_started(), 2)

    def test_a_window_started_during_a_flash_follows_it_then_checks(self):
        with Program(tools={}, start=False) as p:
            p.env.update(BRENLOW_LOCK_DIR=self.machine.locks)
            os.rmdir(os.path.join(p.dir, "Orvald"))
            os.symlink(os.path.join(self.machine.dir, "Orvald"), os.path.join(p.dir, "Orvald"))
            starter = self.machine.cli("upgrade")
            wait_for(lambda: self.machine.flashes_started() == 1, 10, "the flash")
            p.start()
            p.wait_for_window("Upgrade FW Info Tools")
            time.sleep(0.5)
            # It does not ask the tool while the flash runs...
            self.assertFalse(any(line.startswith("commands=") for line in p.output))
            self.assertFalse(self.machine.flash_ended())
            starter.communicate(timeout=30)
            # ... and checks once the flash is over.
            p.wait_for_start_up_check()
            self.assertTrue(self.machine.flash_ended())
            out = p.stop()
        self.assertIn("note=Another firmware upgrade is running on this computer. Try again when it has finished. "
                      "The check runs when it has ended.", out)

    def test_a_check_stopped_by_a_signal_stops_its_query(self):
        # A slow query that notes its pid, its start and its end.
        write_tool(self.machine, "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                                 "case \"$1\" in\n"
                                 "  -info) echo \"info $$\" >> \"$here/info.log\"; sleep 3;"
                                 " echo \"info-end $$\" >> \"$here/info.log\"; printf 'Firmware Revision : 56230a17\\n' ;;\n"
                                 "  -upgrade) echo \"upgrade\" >> \"$here/info.log\"; echo 'Upgrade completed' ;;\n"
                                 "esac\n")
        log = os.path.join(self.machine.dir, "Orvald", "info.log")
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                if os.path.exists(log):
                    os.remove(log)
                check = self.machine.cli("check")
                wait_for(lambda: os.path.exists(log), 10, "the query")
                pid = int(open(log).read().split()[1])
                check.send_signal(sig)
                upgrade = self.machine.cli("upgrade", "--json")
                check.communicate(timeout=10)
                self.assertEqual(check.returncode, -sig)
                self.assertFalse(alive(pid))  # the query was stopped with its companion
                upgrade.communicate(timeout=30)
                lines = open(log).read().split()
                # The first query never ended, and the upgrade's own query and flash came after it.
                self.assertNotIn(f"info-end {pid}", " ".join(lines))
                self.assertEqual(lines[-1], "upgrade")
                os.remove(os.path.join(self.machine.locks, "last-flash.json"))


    def test_a_record_another_user_planted_is_not_trusted(self):
        # Another user makes the record's folder in a place everyone may write, with a record of a
        # completed flash of this boot in it that would hold every upgrade back. The record is not
        # trusted; nor is the folder as a place for the package's checked copies, so nothing runs.
        shared = tempfile.mkdtemp(prefix="brenlow-shared-")  # like /tmp: everyone may write there
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o1777)
        with open("/proc/sys/kernel/random/boot_id") as f:
            boot = f.read().strip()
        record = json.dumps({"startedAt": int(time.time()) - 60, "endedAt": int(time.time()), "boot": boot,
                             "keeper": "1 0", "toolStarted": True, "exitStatus": 0, "completed": True,
                             "restartStarted": False, "elapsedMs": 0, "percent": None, "line": ""})
        plant = ("import os, sys\n"
                 "os.makedirs(sys.argv[1], 0o755)\n"
                 "open(os.path.join(sys.argv[1], 'last-flash.json'), 'w').write(sys.argv[2])\n")
        planted = os.path.join(shared, "state")
        done = subprocess.run([sys.executable, "-c", plant, planted, record], preexec_fn=as_nobody,
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        env = dict(self.machine.env, BRENLOW_STATE_DIR=planted)
        code, out, err = self.machine.run_cli("upgrade", env=env)
        self.assertEqual(code, 71, out + err)
        self.assertIn(f"(the folder for checked copies: {planted} is not owned by root)", out)
        self.assertNotIn("restart: pending", out)
        self.assertEqual(self.machine.flashes_started(), 0)
        # Nothing of root's went into that folder.
        self.assertEqual(os.listdir(planted), ["last-flash.json"])
        self.assertEqual(os.stat(os.path.join(planted, "last-flash.json")).st_uid, pwd.getpwnam("nobody").pw_uid)


    def test_the_reboot_required_mark_writes_nothing_another_user_planted(self):
        # The mark's folder is one everyone may write (only a test's can be: the machine's is /run).
        # What another user plants there under the two names, a link to a file of root's, a file of
        # their own or a second name of a file of root's, is never written through; the flash and
        # its outcome stand.
        shared = tempfile.mkdtemp(prefix="brenlow-shared-")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o1777)
        victim = os.path.join(self.machine.root, "roots-file")
        with open(victim, "w") as f:
            f.write("root's\n")
        os.chmod(victim, 0o644)
        plant = ("import os, sys\n"
                 "how, place, victim = sys.argv[1:]\n"
                 "for name in ('reboot-required', 'reboot-required.pkgs'):\n"
                 "    path = os.path.join(place, name)\n"
                 "    if how == 'link': os.symlink(victim, path)\n"
                 "    elif how == 'own file': open(path, 'w').close(); os.chmod(path, 0o666)\n")
        write_tool(self.machine, "#!/bin/sh\ncase \"$1\" in\n  -info) printf 'Firmware Revision : 56230a17\\n' ;;\n"
                                 "  -upgrade) echo 'Upgrade completed' ;;\nesac\n")
        for how in ("link", "own file", "hard link"):
            with self.subTest(how):
                place = os.path.join(shared, how.replace(" ", "-"))
                os.mkdir(place)
                os.chmod(place, 0o1777)
                if how == "hard link":
                    # Made by root here: nobody may not link a file of root's (protected_hardlinks).
                    for name in ("reboot-required", "reboot-required.pkgs"):
                        os.link(victim, os.path.join(place, name))
                else:
                    done = subprocess.run([sys.executable, "-c", plant, how, place, victim], preexec_fn=as_nobody,
                                          capture_output=True, text=True, timeout=30)
                    self.assertEqual(done.returncode, 0, done.stderr)
                boot = os.path.join(self.machine.root, "boot-id")
                with open(boot, "w") as f:
                    f.write(f"boot {how}\n")
                env = dict(self.machine.env, BRENLOW_REBOOT_REQUIRED_DIR=place, BRENLOW_BOOT_ID_FILE=boot)
                code, out, _ = self.machine.run_cli("upgrade", "--json", env=env)
                self.assertEqual(code, 194, out)
                self.assertEqual(json.loads(out)["state"], "restart-pending")
                with open(victim) as f:
                    self.assertEqual(f.read(), "root's\n")
                for name in ("reboot-required", "reboot-required.pkgs"):
                    if how == "own file":
                        self.assertEqual(os.path.getsize(os.path.join(place, name)), 0, name)
                self.assertIn("note=the pending restart could not be marked for the system", self.machine.log_file())


class CompanionStreams(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the lock and record places are those of an upgrade run as root")
        self.machine = Machine(progress=True, seconds=1.0)
        self.addCleanup(self.machine.close)

    def test_a_reader_that_has_gone_does_not_change_the_exit_code(self):
        process = self.machine.cli("upgrade")
        process.stdout.close()
        process.wait(timeout=30)
        self.assertEqual(process.returncode, 194)

    def test_closed_standard_streams_never_reach_the_lock_file(self):
        cli = os.path.join(self.machine.dir, "BrenlowCli")
        done = subprocess.run(["sh", "-c", 'exec "$0" upgrade >&- 2>&-', cli], env=self.machine.env, timeout=30)
        self.assertEqual(done.returncode, 194)
        with open(os.path.join(self.machine.locks, "brenlow-firmware-upgrade.lock")) as f:
            self.assertEqual(f.read(), "")

    def test_a_terminal_that_is_never_read_does_not_slow_the_flash(self):
        import pty
        write_tool(self.machine, "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                                 "case \"$1\" in\n"
                                 "  -info) printf 'Firmware Revision : 56230a17\\n' ;;\n"
                                 "  -upgrade) echo start >> \"$here/flash.log\"; i=0\n"
                                 "    while [ $i -lt 20000 ]; do echo \"Writing block $i of 20000 ... $((i / 200))%\";"
                                 " i=$((i + 1)); done\n"
                                 "    echo end >> \"$here/flash.log\"; echo 'Upgrade completed' ;;\n"
                                 "esac\n")
        leader, follower = pty.openpty()
        process = subprocess.Popen([os.path.join(self.machine.dir, "BrenlowCli"), "upgrade"], env=self.machine.env,
                                   stdout=subprocess.PIPE, stderr=follower, text=True)
        os.close(follower)
        try:
            # Nobody reads the terminal (a frozen session); the flash still runs to its end.
            wait_for(self.machine.flash_ended, 30, "the end of the flash")
            wait_for(self.machine.lock_is_free, 10, "the lock's release")
        finally:
            os.set_blocking(leader, False)
            deadline = time.monotonic() + 30
            while process.poll() is None and time.monotonic() < deadline:
                try:
                    os.read(leader, 1 << 16)
                except BlockingIOError:
                    time.sleep(0.05)
                except OSError:
                    break
            process.communicate(timeout=30)
            os.close(leader)
        self.assertEqual(process.returncode, 194)

    def test_a_folder_named_in_another_character_set(self):
        latin = os.path.join(os.fsencode(self.machine.root), b"caf\xe9")
        os.rename(os.fsencode(self.machine.dir), latin)
        self.machine.dir = os.fsdecode(latin)
        process = subprocess.run([os.path.join(latin, b"BrenlowCli"), b"upgrade", b"--json"], env=self.machine.env,
                                 capture_output=True, timeout=30)
        self.assertEqual(process.returncode, 194, process.stderr)
        report = schema_checked(self, process.stdout.decode("utf-8"))
        self.assertEqual(report["result"], "upgraded")
        self.assertIn("caf\ufffd", report["upgrade"]["tool"])


if __name__ == "__main__":
    unittest.main()
