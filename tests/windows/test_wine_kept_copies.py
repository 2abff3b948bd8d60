"""Verified copies of the package kept from run to run, under Wine, through BrenlowCli.exe: a
second check runs the kept copy without reading the user's tool again, a kept copy changed by an
administrator's hand is made again, copies no manifest names go, a check works while an earlier
copy is still in use (a file that runs or is held open cannot be removed on Windows), and the flash
hashes the kept image again before it hands it on.

Environment: as test_wine_flash."""
import hashlib
import os
import shutil
import subprocess
import time
import unittest

from test_wine import FAKE_TOOL, OLD, fresh_machine_state, sign_package, wait_until, windows_path
from test_wine_flash import LATEST, RESTART_REQUIRED, Folder, end_every_wine_process, probe_running

PACKAGE_INVALID = 70


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def change_byte(path, keep_time=False):
    """Other bytes of the same size, written in place; with `keep_time` its modification time is put
    back as it was."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.seek(before.st_size // 2)
        byte = f.read(1)
        f.seek(before.st_size // 2)
        f.write(bytes([byte[0] ^ 0x01]))
    if keep_time:
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class KeptCopies(unittest.TestCase):
    def setUp(self):
        self.addCleanup(end_every_wine_process)
        self.start()

    def start(self):
        """A machine state and a program folder of their own, with the signed package."""
        self.boot = fresh_machine_state(self)
        self.folder = Folder(self, report=LATEST)
        open(self.orvald("record-what-ran"), "w").close()
        self.shipped = {name: digest(self.orvald(name)) for name in ("Quillmont.exe", "Pellwick.fluf", "home.txt")}
        state = os.environ["BRENLOW_STATE_DIR"]
        self.state = state[2:].replace("\\", "/")

    def orvald(self, name):
        return self.folder.path("Orvald", name)

    def kept(self, *parts):
        return os.path.join(self.state, "kept-copies", *parts)

    def check(self, code=0):
        """BrenlowCli check, which must end with `code`."""
        # What the tool ran as is recorded anew by each run that runs it.
        for name in ("ran-info.bin", "ran-upgrade.bin", "received.bin"):
            if os.path.exists(self.orvald(name)):
                os.remove(self.orvald(name))
        run = self.folder.run_cli("check")
        self.assertEqual(run.returncode, code, run.stdout + run.stderr)
        return run

    def ran(self):
        """The digest of the program file the fake tool last ran as."""
        return digest(self.orvald("ran-info.bin"))

    def assert_kept_exactly(self, digests):
        """The kept copies' folder holds the copies of `digests` with their stamps, the record of the
        one manifest and signature found signed (<seal>.signed) and the check's folder, which names
        the tool and home.txt (a check hands no image on), nothing else."""
        names = os.listdir(self.kept())
        records = [n for n in names if n.endswith(".signed")]
        self.assertEqual(len(records), 1, names)
        self.assertRegex(records[0], r"^[0-9a-f]{64}\.signed$")
        self.assertEqual(sorted(n for n in names if n not in records),
                         sorted([d + suffix for d in digests for suffix in ("", ".stamp")] + ["check"]))
        self.assertEqual(sorted(os.listdir(self.kept("check"))), ["Quillmont.exe", "home.txt"])
        self.assertEqual(os.stat(self.kept("check", "Quillmont.exe")).st_ino,
                         os.stat(self.kept(self.shipped["Quillmont.exe"])).st_ino)
        self.assertEqual([n for n in os.listdir(self.state) if n.startswith("package-")], [])

    def test_a_second_check_runs_the_kept_copy_without_reading_the_tool_again(self):
        self.check()
        self.assert_kept_exactly(self.shipped.values())
        tool = self.kept(self.shipped["Quillmont.exe"])
        made = os.stat(tool).st_ino
        # The user's tool, after the first run, other bytes of the same size: not the signed ones,
        # and not read, so not seen. The kept copy of the checked bytes runs, and the check reports.
        change_byte(self.orvald("Quillmont.exe"))
        run = self.check()
        self.assertIn(b"Firmware Revision : 56240b31", run.stdout)
        self.assertEqual(self.folder.calls(), ["-info disk 0"] * 2)
        self.assertEqual(self.ran(), self.shipped["Quillmont.exe"])
        self.assertEqual(os.stat(tool).st_ino, made, "the kept copy was made again")
        self.assert_kept_exactly(self.shipped.values())
        # What is still looked at of a file that is not read: its size.
        with open(self.orvald("Quillmont.exe"), "ab") as f:
            f.write(b"x")
        run = self.check(PACKAGE_INVALID)
        self.assertIn(b"note=the firmware package was refused (Quillmont.exe: wrong size)", run.stderr)
        self.assertEqual(len(self.folder.calls()), 2)

    def test_a_kept_copy_changed_by_an_administrators_hand_is_made_again(self):
        self.check()
        tool = self.kept(self.shipped["Quillmont.exe"])
        cases = [
            ("its bytes rewritten, the same size", lambda: change_byte(tool)),
            ("truncated", lambda: os.truncate(tool, 100)),
            ("its stamp another file's", lambda: write(tool + ".stamp", "1 2 3 4 5\n")),
            ("a folder in its place", lambda: (os.remove(tool), os.mkdir(tool))),
        ]
        for name, change in cases:
            with self.subTest(name):
                change()
                self.check()
                self.assertEqual(self.ran(), self.shipped["Quillmont.exe"])
                self.assertEqual(digest(tool), self.shipped["Quillmont.exe"])
                self.assert_kept_exactly(self.shipped.values())
        # Not trusted as it is: made again from the user's file, which is read then, and whose other
        # bytes are refused.
        change_byte(tool)
        change_byte(self.orvald("Quillmont.exe"))
        calls = len(self.folder.calls())
        run = self.check(PACKAGE_INVALID)
        self.assertIn(b"note=the firmware package was refused (Quillmont.exe: wrong digest)", run.stderr)
        self.assertEqual(len(self.folder.calls()), calls)

    def test_copies_no_manifest_names_go(self):
        self.check()
        tool = os.stat(self.kept(self.shipped["Quillmont.exe"])).st_ino
        for planted in ("0" * 64, "0" * 64 + ".stamp", os.path.join("check", "Old.dll")):
            write(self.kept(planted), "named by an earlier package")
        # A new image with the same tool.
        with open(self.orvald("Pellwick.fluf"), "wb") as f:
            f.write(b"the next image")
        sign_package(self.folder.path("Orvald"))
        self.check()
        self.assert_kept_exactly([self.shipped["Quillmont.exe"], self.shipped["home.txt"],
                                  digest(self.orvald("Pellwick.fluf"))])
        self.assertEqual(os.stat(self.kept(self.shipped["Quillmont.exe"])).st_ino, tool)

    def test_a_check_while_an_earlier_copy_is_still_in_use(self):
        """A file that runs, or that a program holds open without sharing deletion, can be neither
        removed nor replaced on Windows: a check after a new package still runs the new tool while
        the earlier copy is in use, and a later check removes what was left."""

        def left_behind_by_a_flash():
            # The flash runs the tool as a second name of its kept copy, in a folder of its own; a
            # process that the tool leaves behind outlives the flash.
            self.folder.write(report=OLD)
            open(self.orvald("leave-behind"), "w").close()
            run = self.folder.run_cli("upgrade")
            self.assertEqual(run.returncode, RESTART_REQUIRED, run.stdout + run.stderr)
            os.remove(self.orvald("leave-behind"))
            ps = lambda: subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout.splitlines()
            self.assertTrue(wait_until(lambda: any(line.endswith("\\Quillmont.exe --linger") for line in ps()), 30),
                            "nothing was left behind")
            self.folder.write(report=LATEST)
            with open(self.boot, "w") as f:
                f.write("boot-2\n")  # restarted since, but the process still runs: it could, on Windows
            yield
            end_every_wine_process()

        def held_open():
            with probe_running("hold", windows_path(self.kept("check", "Quillmont.exe"))) as said:
                self.assertEqual(said, b"held")
                yield

        with open(FAKE_TOOL, "rb") as f:
            next_tool = f.read() + b"the next build"  # still a program that runs
        for name, in_use in (("a process the flash's tool left behind runs from it", left_behind_by_a_flash),
                             ("a program holds the check's name of it open", held_open)):
            with self.subTest(name):
                self.start()
                self.check()
                using = in_use()
                next(using)
                with open(self.orvald("Quillmont.exe"), "wb") as f:
                    f.write(next_tool)
                sign_package(self.folder.path("Orvald"))
                self.check()
                self.assertEqual(self.ran(), digest(self.orvald("Quillmont.exe")))
                next(using, None)
                self.check()
                self.shipped["Quillmont.exe"] = digest(self.orvald("Quillmont.exe"))
                self.assertEqual(self.ran(), self.shipped["Quillmont.exe"])
                self.assert_kept_exactly(self.shipped.values())

    def test_a_flash_hashes_the_kept_image_again_before_it_hands_it_on(self):
        self.check()
        image = self.kept(self.shipped["Pellwick.fluf"])
        # Other bytes with the stamp still holding: only hashing finds them.
        change_byte(image, keep_time=True)
        self.folder.write(report=OLD)
        run = self.folder.run_cli("upgrade")
        self.assertEqual(run.returncode, RESTART_REQUIRED, run.stdout + run.stderr)
        self.assertEqual(digest(self.orvald("received.bin")), self.shipped["Pellwick.fluf"])
        self.assertEqual(digest(image), self.shipped["Pellwick.fluf"])


if __name__ == "__main__":
    unittest.main()
