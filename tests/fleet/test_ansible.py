"""The Ansible example run for real with ansible-playbook, against an inventory of local hosts (the
connection local), one per state a fleet's host can be in, each with its own program folder
(BrenlowCli built with the restart recorder, the firmware simulator), record and lock place, boot
and power supply: the recap tells them apart (changed only for the host flashed now, ok for one
whose upgrade awaits its restart, ignored for "try later", failed with the reason), the summary
lists them by state, a second run changes nothing, and no restart is ever asked for, since
brenlow_reboot stays false.

Environment: BRENLOW_CLI, FWSIM_DIR (the simulator and its image), PLAYBOOK."""
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BRENLOW_CLI = os.environ["BRENLOW_CLI"]
FWSIM_DIR = os.environ["FWSIM_DIR"]
PLAYBOOK = os.environ["PLAYBOOK"]


def process_identity():
    """This process as the programs name a flash's keeper: its id and its start time."""
    with open("/proc/self/stat") as f:
        stat = f.read()
    return f"{os.getpid()} {stat[stat.rindex(')') + 2:].split()[19]}"


def battery_power(root):
    """A power-supply tree of a laptop running on its battery."""
    for name, attributes in (("AC", {"type": "Mains", "online": "0"}),
                             ("BAT0", {"type": "Battery", "status": "Discharging", "scope": "System"})):
        os.makedirs(os.path.join(root, name))
        for key, value in attributes.items():
            with open(os.path.join(root, name, key), "w") as f:
                f.write(value + "\n")
    return root


class Host:
    """One machine of the fleet: a program folder, a place for the lock, the record and the
    reboot-required mark, a boot, a power supply, a simulated disk and a restart log."""

    def __init__(self, root, name):
        self.name = name
        self.root = os.path.join(root, name)
        self.dir = os.path.join(self.root, "program dir")
        os.makedirs(os.path.join(self.dir, "Orvald"))
        shutil.copy2(BRENLOW_CLI, os.path.join(self.dir, "BrenlowCli"))
        for file in ("Quillmont.exe", "Pellwick.fluf", "package.manifest", "package.manifest.minisig"):
            shutil.copy2(os.path.join(FWSIM_DIR, file), os.path.join(self.dir, "Orvald", file))
        self.places = os.path.join(self.root, "places")
        os.makedirs(self.places)
        self.boot_id = os.path.join(self.root, "boot-id")
        self.new_boot("first-boot")
        self.restart_log = os.path.join(self.root, "restart.log")
        self.env = {"BRENLOW_LOCK_DIR": self.places, "BRENLOW_BOOT_ID_FILE": self.boot_id,
                    "FWSIM_STATE": os.path.join(self.root, "simulated-disk.state"),
                    "BRENLOW_RESTART_LOG": self.restart_log,
                    "BRENLOW_POWER_SUPPLY_DIR": os.environ.get("BRENLOW_POWER_SUPPLY_DIR", ""),
                    "XDG_STATE_HOME": os.path.join(self.root, "state-home")}

    def new_boot(self, name):
        with open(self.boot_id, "w") as f:
            f.write(name + "\n")

    def upgrade(self):
        """BrenlowCli upgrade on the host, outside Ansible; its exit code."""
        return subprocess.run([os.path.join(self.dir, "BrenlowCli"), "upgrade"], env=dict(os.environ, **self.env),
                              capture_output=True, timeout=120).returncode

    def variables(self):
        return {"ansible_connection": "local", "ansible_python_interpreter": sys.executable,
                "brenlow_dir": self.dir, "brenlow_environment": self.env}


def recap(output):
    """The play recap: host -> {ok, changed, failed, ignored, ...} as numbers."""
    hosts = {}
    for host, counts in re.findall(r"^(\S+)\s+: (ok=.*)$", output, re.M):
        hosts[host] = {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", counts)}
    return hosts


def summary(output):
    """The summary play's hosts by state."""
    match = re.search(r'^\s*"msg": ("brenlow_summary=.*")$', output, re.M)
    assert match, output
    return json.loads(json.loads(match.group(1))[len("brenlow_summary="):])


class AnsibleExampleTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="brenlow-fleet-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def play(self, inventory):
        env = dict(os.environ, ANSIBLE_LOCALHOST_WARNING="False", ANSIBLE_NOCOLOR="True",
                   ANSIBLE_INVENTORY_UNPARSED_WARNING="False", LC_ALL="C.UTF-8", LANG="C.UTF-8",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.root, "ansible-local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.root, "ansible-remote"),
                   ANSIBLE_FORKS="8")
        run = subprocess.run(["ansible-playbook", "-i", inventory, PLAYBOOK], env=env, capture_output=True,
                             text=True, timeout=300)
        return run.returncode, run.stdout + run.stderr

    def test_the_recap_and_the_summary_tell_each_state_apart(self):
        hosts = {name: Host(self.root, name) for name in
                 ("upgraded-now", "awaits-restart", "restarted", "on-battery", "flash-running", "package-damaged")}
        # An upgrade completed earlier in this boot: it awaits the restart.
        self.assertEqual(hosts["awaits-restart"].upgrade(), 194)
        # One completed before the restart that has happened since: the latest revision.
        self.assertEqual(hosts["restarted"].upgrade(), 194)
        hosts["restarted"].new_boot("second-boot")
        hosts["on-battery"].env["BRENLOW_POWER_SUPPLY_DIR"] = battery_power(os.path.join(self.root, "battery"))
        os.remove(os.path.join(hosts["package-damaged"].dir, "Orvald", "Quillmont.exe"))
        # Another flash runs on that host: its keeper (this process) holds the lock, its record says so.
        running = hosts["flash-running"]
        held = open(os.path.join(running.places, "brenlow-firmware-upgrade.lock"), "w")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with open(os.path.join(running.places, "last-flash.json"), "w") as f:
            json.dump({"startedAt": int(time.time()), "endedAt": None, "boot": "first-boot",
                       "keeper": process_identity(), "toolStarted": False, "exitStatus": None, "completed": False,
                       "restartStarted": False, "elapsedMs": 0, "percent": 12, "line": "Writing 12%"}, f)
        inventory = os.path.join(self.root, "inventory.yml")  # YAML, written as JSON
        with open(inventory, "w") as f:
            json.dump({"fleet": {"hosts": {host.name: host.variables() for host in hosts.values()}}}, f)

        code, output = self.play(inventory)
        self.assertEqual(code, 2, output)  # a host failed
        counts = recap(output)
        expected = {
            # host: (changed, failed, ignored)
            "upgraded-now": (1, 0, 0),
            "awaits-restart": (0, 0, 0),
            "restarted": (0, 0, 0),
            "on-battery": (0, 0, 1),
            "flash-running": (0, 0, 1),
            "package-damaged": (0, 1, 0),
        }
        self.assertEqual({host: (c["changed"], c["failed"], c["ignored"]) for host, c in counts.items()
                          if host in expected}, expected, output)
        hosts_by_state = summary(output)
        self.assertEqual(hosts_by_state["upgraded"], ["upgraded-now"])
        self.assertEqual(sorted(hosts_by_state["needs_restart"]), ["awaits-restart", "upgraded-now"])
        self.assertEqual(hosts_by_state["nothing_to_do"], ["restarted"])
        self.assertEqual(sorted(hosts_by_state["try_later"]), ["flash-running", "on-battery"])
        self.assertIn("AC power", hosts_by_state["try_later"]["on-battery"])
        self.assertIn("Another firmware upgrade is running on this computer", hosts_by_state["try_later"]["flash-running"])
        self.assertIn("12%, Writing 12%", hosts_by_state["try_later"]["flash-running"])
        self.assertEqual(list(hosts_by_state["failed"]), ["package-damaged"])
        self.assertIn("is damaged or has been changed (Quillmont.exe: missing)", hosts_by_state["failed"]["package-damaged"])

        # A second run changes nothing: the upgraded host now awaits its restart like the other.
        code, output = self.play(inventory)
        self.assertEqual(code, 2, output)
        self.assertEqual({host: c["changed"] for host, c in recap(output).items() if host in expected},
                         {host: 0 for host in expected}, output)
        again = summary(output)
        self.assertEqual(again["upgraded"], [])
        self.assertEqual(sorted(again["needs_restart"]), ["awaits-restart", "upgraded-now"])
        # brenlow_reboot was never set: nothing asked for a restart.
        for host in hosts.values():
            self.assertFalse(os.path.exists(host.restart_log), host.name)


if __name__ == "__main__":
    unittest.main()
