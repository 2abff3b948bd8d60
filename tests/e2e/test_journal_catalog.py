"""The events through a real systemd-journald, as an administrator reads them: journald (started
for the test in a mount namespace of its own, journald_run.py) keeps each event with the process
that wrote it, so the keeper's events carry the program's own name (_COMM), and `journalctl -x`
explains each of them from the message catalog that the package installs."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import install_tool
from test_events import host_journal_place, tool
from test_flash_safety import Machine

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "journald_run.py")
CATALOG = os.path.join(HERE, "..", "..", "packaging", "linux", "upgrade-fw-info-tools.catalog")
JOURNALD = "/lib/systemd/systemd-journald"
OLD = "Model Number : X\\nFirmware Revision : 56230a17\\n"


def catalog_subjects():
    """MESSAGE_ID -> the Subject line of its catalog entry."""
    with open(CATALOG) as f:
        return dict(re.findall(r"^-- ([0-9a-f]{32})\nSubject: (.*)$", f.read(), re.M))


class JournalCatalog(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not os.access(JOURNALD, os.X_OK):
            self.skipTest("a journald of the test's own needs root, unshare and systemd-journald")
        if not os.path.isdir("/usr/lib/systemd/catalog") or not os.path.isdir("/var/lib/systemd/catalog"):
            self.skipTest("no catalog places to cover")
        if not os.path.exists("/etc/machine-id") or os.path.getsize("/etc/machine-id") == 0:
            self.skipTest("journald needs the machine's identity (/etc/machine-id)")
        before = host_journal_place()
        self.addCleanup(lambda: self.assertEqual(host_journal_place(), before, "the machine's journal place changed"))

    def test_the_keepers_events_carry_the_program_and_journalctl_explains_each(self):
        machine = Machine(progress=False)
        self.addCleanup(machine.close)
        # The flash takes a second: journald reads the writer's name from /proc when the entry
        # arrives, which it can only while the keeper lives.
        install_tool(os.path.join(machine.dir, "Orvald"), tool(OLD).replace("-upgrade) ", "-upgrade) sleep 1; "))
        boot = os.path.join(machine.root, "boot-id")
        with open(boot, "w") as f:
            f.write("boot of " + machine.root + "\n")
        machine.env["BRENLOW_BOOT_ID_FILE"] = boot
        out = tempfile.mkdtemp(prefix="brenlow-journald-")
        self.addCleanup(shutil.rmtree, out, True)
        run = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, RUN, CATALOG, out, "--",
                        os.path.join(machine.dir, "BrenlowCli"), "upgrade"],
                       env=machine.env, timeout=120, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(os.path.join(out, "exit-code")) as f:
            self.assertEqual(f.read(), "194")
        with open(os.path.join(out, "entries.json")) as f:
            entries = json.load(f)
        self.assertEqual([e["BRENLOW_EVENT"] for e in entries], ["flash-check", "flash-started", "flash-completed"])
        # Written by the keeper, which is listed under the program's name, not as "exe" (the last
        # entry may come in after the keeper has gone, and then without a name).
        self.assertEqual([e.get("_COMM") for e in entries[:2]], ["BrenlowCli", "BrenlowCli"])
        self.assertEqual({e["_COMM"] for e in entries if "_COMM" in e}, {"BrenlowCli"})
        self.assertEqual(entries[2]["BRENLOW_REVISION_BEFORE"], "56230a17")
        with open(os.path.join(out, "explained.txt")) as f:
            explained = f.read()
        subjects = catalog_subjects()
        for entry in entries:
            self.assertIn("Subject: " + subjects[entry["MESSAGE_ID"]], explained)
        # The catalog's @FIELD@ are filled in with the entry's own values.
        self.assertIn("Disk 0 was flashed from revision 56230a17 with the package", explained)
        self.assertNotIn("@BRENLOW_", explained)


if __name__ == "__main__":
    unittest.main()
