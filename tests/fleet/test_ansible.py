"""The Ansible example run for real against this machine, with BrenlowCli (built with the restart
recorder) and the firmware simulator: the exit codes map to ok, changed and failed as documented,
and no restart is ever asked for, since brenlow_reboot stays false.

Environment: BRENLOW_CLI, FWSIM_DIR (the simulator and its image), PLAYBOOK."""
import fcntl
import json
import time
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BRENLOW_CLI = os.environ["BRENLOW_CLI"]
FWSIM_DIR = os.environ["FWSIM_DIR"]
PLAYBOOK = os.environ["PLAYBOOK"]


def process_identity():
    """This process as the programs name a flash's keeper: its id and its start time."""
    with open("/proc/self/stat") as f:
        stat = f.read()
    return f"{os.getpid()} {stat[stat.rindex(')') + 2:].split()[19]}"


class AnsibleExampleTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="brenlow-fleet-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "fleet dir")
        os.makedirs(os.path.join(self.dir, "Orvald"))
        shutil.copy2(BRENLOW_CLI, os.path.join(self.dir, "BrenlowCli"))
        for name in ("Quillmont.exe", "Pellwick.fluf", "package.manifest", "package.manifest.minisig"):
            shutil.copy2(os.path.join(FWSIM_DIR, name), os.path.join(self.dir, "Orvald", name))
        self.restart_log = os.path.join(self.root, "restart.log")
        self.boot_id = os.path.join(self.root, "boot-id")
        with open(self.boot_id, "w") as f:
            f.write("first-boot\n")

    def play(self):
        env = dict(os.environ, ANSIBLE_LOCALHOST_WARNING="False", ANSIBLE_NOCOLOR="True",
                   ANSIBLE_INVENTORY_UNPARSED_WARNING="False", LC_ALL="C.UTF-8", LANG="C.UTF-8",
                   BRENLOW_RESTART_LOG=self.restart_log, BRENLOW_LOCK_DIR=self.root,
                   FWSIM_STATE=os.path.join(self.root, "simulated-disk.state"),
                   BRENLOW_BOOT_ID_FILE=self.boot_id,
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.root, "ansible-local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.root, "ansible-remote"))
        run = subprocess.run(["ansible-playbook", "-v", "-i", "localhost,", "-c", "local", PLAYBOOK,
                              "-e", f"brenlow_dir='{self.dir}'", "-e", "brenlow_hosts=localhost"],
                             env=env, capture_output=True, text=True, timeout=300)
        # With -v the default output gives each task's result as one line of JSON; the first is
        # BrenlowCli's.
        self.output = run.stdout
        match = re.search(r"^(ok|changed|fatal): \[localhost\](?:: FAILED!)? => (\{.*\})$", run.stdout, re.M)
        self.assertIsNotNone(match, run.stdout + run.stderr)
        task = json.loads(match.group(2))
        task["changed"] = match.group(1) == "changed"
        task["failed"] = match.group(1) == "fatal"
        return run.returncode, task

    def test_exit_codes_map_to_changed_ok_try_later_and_failed(self):
        # The simulator starts on the old revision: upgraded, restart required, reported as changed.
        code, task = self.play()
        self.assertEqual((code, task["rc"], task["changed"], task.get("failed", False)), (0, 194, True, False))
        self.assertEqual(json.loads(task["stdout"])["verdict"], "upgrade-needed")
        # Until the machine restarts, the upgraded firmware awaits it: reported as changed (the
        # restart is still due), and nothing is flashed again.
        code, task = self.play()
        self.assertEqual((code, task["rc"], task["changed"], task.get("failed", False)), (0, 194, True, False))
        report = json.loads(task["stdout"])
        self.assertEqual((report["result"], report["restart"], report["upgrade"]), ("not-needed", "pending", None))
        self.assertTrue(report["lastFlash"]["restartPending"])
        # After the restart (a new boot), the latest revision: nothing to do.
        with open(self.boot_id, "w") as f:
            f.write("second-boot\n")
        code, task = self.play()
        self.assertEqual((code, task["rc"], task["changed"], task.get("failed", False)), (0, 0, False, False))
        # Another upgrade runs on the machine (its keeper holds the lock and its record says so):
        # nothing started, the host is told to try later.
        with open(os.path.join(self.root, "brenlow-firmware-upgrade.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            record = {"startedAt": int(time.time()), "endedAt": None, "boot": "second-boot",
                      "keeper": process_identity(), "toolStarted": False, "exitStatus": None, "completed": False,
                      "restartStarted": False, "elapsedMs": 0, "percent": 12, "line": "Writing 12%"}
            with open(os.path.join(self.root, "last-flash.json"), "w") as f:
                json.dump(record, f)
            code, task = self.play()
        self.assertEqual((code, task["rc"], task["changed"]), (0, 40, False))
        self.assertIn("Nothing was started: Another firmware upgrade is running on this computer.", self.output)
        self.assertIn("12%, Writing 12%", self.output)
        os.remove(os.path.join(self.root, "last-flash.json"))  # that flash is over
        # No tool: the package is damaged, nothing runs, a failed host with BrenlowCli's reason.
        os.remove(os.path.join(self.dir, "Orvald", "Quillmont.exe"))
        code, task = self.play()
        self.assertEqual(task["rc"], 70)
        self.assertNotEqual(code, 0)
        self.assertIn("is damaged or has been changed (Quillmont.exe: missing)", self.output)
        # brenlow_reboot was never set: nothing asked for a restart.
        self.assertFalse(os.path.exists(self.restart_log))


if __name__ == "__main__":
    unittest.main()
