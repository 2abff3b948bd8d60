"""The signed firmware package and the libraries the programs load, under Wine.

A table of packages through BrenlowCli.exe, each refused with the file and the reason and no tool
run, the good one checked; the window's box for a refused package; and DLLs planted beside the
programs and in their current directory under the names of the system libraries they use, made to
announce themselves, never loaded, while a program without the programs' protection takes them.

Environment: as test_wine, and CLI_UNDER_TEST, LIBRARY_PROBE, LIBRARY_PROBE_UNPROTECTED and
PLANTED_DLL (planted.dll)."""
import hashlib
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from test_wine import (DIST, FAKE_TOOL, PACKAGE_KEY, TITLE, WINE, WineCase, WineProgram, fresh_machine_state,
                       run_wine, sign_package, tool_calls, windows_path)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from another_user import swap_on_each_call  # noqa: E402

CLI = os.environ["CLI_UNDER_TEST"]
LIBRARY_PROBE = os.environ["LIBRARY_PROBE"]
LIBRARY_PROBE_UNPROTECTED = os.environ["LIBRARY_PROBE_UNPROTECTED"]
PLANTED_DLL = os.environ["PLANTED_DLL"]
ZIP = os.environ["MSI"][:-len(".msi")] + ".zip"
LATEST = "Model : X\r\nFirmware Revision : 56240b31\r\n"
OLD = "Model : X\r\nFirmware Revision : 56230a17\r\n"
PACKAGE_INVALID = 70
# The system libraries that the programs load by name and that are not "known DLLs".
PLANTED_NAMES = ("uxtheme.dll", "netapi32.dll", "userenv.dll")
# ... and those that system libraries (Common Controls, the theme, the shell) load in turn.
PLANTED_AROUND = PLANTED_NAMES + ("version.dll", "dwmapi.dll", "cryptbase.dll", "winmm.dll")
# The "known DLLs" of Windows: the system takes them, and what they import, from the system folder
# whatever the search order. A program may import these directly; anything else it delay-loads.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "gdi32.dll", "gdiplus.dll",
              "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
              "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll",
              "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll"}


def direct_imports(program):
    """The DLLs a program imports directly (its import table), as objdump lists them."""
    listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", program], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    direct, in_table = set(), False
    for line in listing.splitlines():
        if line and not line[0].isspace():
            in_table = line.startswith("The Import Tables")
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match and in_table:
            direct.add(match.group(1).lower())
    return direct


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def change_byte(path, at=None):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        i = len(data) // 2 if at is None else at
        data[i] ^= 0x01
        f.seek(0)
        f.write(data)


def truncate(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 1)


def resign(orvald, key=PACKAGE_KEY):
    """Signs the manifest as it now stands (an edited one), as the publisher's minisign would."""
    manifest = os.path.join(orvald, "package.manifest")
    os.remove(manifest + ".minisig")
    subprocess.run(["minisign", "-S", "-s", key, "-m", manifest, "-x", manifest + ".minisig", "-t", "test"],
                   check=True, stdout=subprocess.DEVNULL, timeout=60)


def edit_manifest(orvald, edit):
    path = os.path.join(orvald, "package.manifest")
    with open(path) as f:
        text = f.read()
    with open(path, "w", newline="") as f:
        f.write(edit(text))


def list_twice(text):
    lines = text.splitlines(keepends=True)
    image = next(line for line in lines if line.endswith(" Pellwick.fluf\n"))
    return text + image


def replace_path(path, make):
    os.remove(path)
    make(path)


class PackageTable(unittest.TestCase):
    """BrenlowCli check against packages damaged or changed in each way that matters."""

    def setUp(self):
        fresh_machine_state(self)
        self.root = tempfile.mkdtemp(prefix="brenlow-signed-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "Prüfung; Ordner")
        self.orvald = os.path.join(self.dir, "Orvald")
        os.makedirs(self.orvald)
        shutil.copy2(CLI, os.path.join(self.dir, "BrenlowCli.exe"))
        shutil.copy2(FAKE_TOOL, os.path.join(self.orvald, "Quillmont.exe"))
        with open(os.path.join(self.orvald, "report.txt"), "w", newline="") as f:
            f.write(LATEST)
        sign_package(self.orvald)
        self.good = os.path.join(self.root, "good")
        shutil.copytree(self.orvald, self.good, symlinks=True)
        other = os.path.join(self.root, "other-key")
        os.makedirs(other)
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other, "other.pub"), "-s",
                        os.path.join(other, "other.key")], check=True, stdout=subprocess.DEVNULL, timeout=60)
        self.other_key = os.path.join(other, "other.key")

    def fresh_package(self):
        shutil.rmtree(self.orvald)
        shutil.copytree(self.good, self.orvald, symlinks=True)

    def check(self):
        run = run_wine([WINE, os.path.join(self.dir, "BrenlowCli.exe"), "check", "--json"], timeout=120)
        return run, json.loads(run.stdout.decode("utf-8"))

    def test_each_damaged_or_changed_package_is_refused_and_runs_nothing(self):
        image = os.path.join(self.orvald, "Pellwick.fluf")
        tool = os.path.join(self.orvald, "Quillmont.exe")
        manifest = os.path.join(self.orvald, "package.manifest")
        cases = [
            ("image one byte changed", lambda: change_byte(image), "Pellwick.fluf", "wrong digest"),
            ("image truncated", lambda: truncate(image), "Pellwick.fluf", "wrong size"),
            ("image missing", lambda: os.remove(image), "Pellwick.fluf", "missing"),
            ("tool replaced by another program", lambda: shutil.copy2(LIBRARY_PROBE, tool), "Quillmont.exe",
             "wrong size"),
            ("tool one byte changed", lambda: change_byte(tool), "Quillmont.exe", "wrong digest"),
            ("manifest edited", lambda: edit_manifest(self.orvald, lambda t: t.replace("version ", "version 9")),
             "package.manifest.minisig", "bad signature"),
            ("signed by another key", lambda: resign(self.orvald, self.other_key), "package.manifest.minisig",
             "unknown key"),
            ("signature missing", lambda: os.remove(manifest + ".minisig"), "package.manifest.minisig", "missing"),
            ("manifest missing", lambda: os.remove(manifest), "package.manifest", "no manifest"),
            ("a file listed twice", lambda: (edit_manifest(self.orvald, list_twice), resign(self.orvald)),
             "Pellwick.fluf", "listed twice"),
            # What a link leads to is never read: the system's zero device, a folder.
            ("image a link to /dev/zero", lambda: replace_path(image, lambda p: os.symlink("/dev/zero", p)),
             "Pellwick.fluf", "not a regular file"),
            ("image a folder", lambda: replace_path(image, os.mkdir), "Pellwick.fluf", "not a regular file"),
            # Nobody ever writes to this pipe: opening or reading it must not wait (the run is bounded).
            ("image a named pipe", lambda: replace_path(image, os.mkfifo), "Pellwick.fluf", "not a regular file"),
        ]
        for name, damage, file, reason in cases:
            with self.subTest(name):
                # Each on a machine of its own, where nothing of the package was kept yet: a kept
                # copy of the shipped tool would run without its changed bytes being read
                # (test_wine_kept_copies).
                fresh_machine_state(self)
                self.fresh_package()
                damage()
                run, report = self.check()
                self.assertEqual(run.returncode, PACKAGE_INVALID, run.stdout)
                self.assertEqual(report["exitCode"], PACKAGE_INVALID)
                error = report["error"]
                self.assertEqual((error["code"], error["file"], error["reason"]), ("package-invalid", file, reason))
                self.assertIn(f"({file}: {reason})", error["message"])
                # No tool ran, not even for the check.
                self.assertFalse(os.path.exists(os.path.join(self.orvald, "calls.log")), name)
                self.assertIn(f"note=the firmware package was refused ({file}: {reason})".encode(), run.stderr)

    def test_the_good_package_is_checked_and_its_copies_removed(self):
        state = os.environ["BRENLOW_STATE_DIR"]
        run, report = self.check()
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(report["verdict"], "latest")
        # The tool that ran was the checked copy, in the state folder; nothing is left there after.
        self.assertEqual(tool_calls(os.path.join(self.orvald, "calls.log")), ["-info disk 0"])
        self.assertIn(f"note=the tool runs from checked copies in {state}\r\n".encode(), run.stderr)
        unix_state = state[2:].replace("\\", "/")
        self.assertEqual([n for n in os.listdir(unix_state) if n.startswith("package-")], [])


@unittest.skipUnless(os.geteuid() == 0, "another user's changes are tried as root")
class AnotherUserSwapsThePackage(unittest.TestCase):
    """A program folder that a standard user may write (a zip unpacked in their own folders): the
    user replaces the tool and the image each time the tool is called, during the check and during
    the flash. What the tool runs as and is handed must still be the shipped bytes."""

    def test_the_tool_runs_and_receives_the_checked_bytes(self):
        nobody = pwd.getpwnam("nobody")
        with open(FAKE_TOOL, "rb") as f:
            planted_tool = f.read() + b"planted"  # still a program that runs, and records what ran
        for command, modes, code in (("check", ("info",), 10), ("upgrade", ("info", "upgrade"), 3010 % 256)):
            with self.subTest(command):
                fresh_machine_state(self)
                root = tempfile.mkdtemp(prefix="brenlow-swapped-")
                self.addCleanup(shutil.rmtree, root, True)
                os.chmod(root, 0o755)
                folder = os.path.join(root, "app")
                orvald = os.path.join(folder, "Orvald")
                os.makedirs(orvald)
                shutil.copy2(CLI, os.path.join(folder, "BrenlowCli.exe"))
                shutil.copy2(FAKE_TOOL, os.path.join(orvald, "Quillmont.exe"))
                for name, text in (("report.txt", OLD), ("upgrade.txt", "Upgrade completed\r\n"),
                                   ("info-delay.txt", "0.5"), ("upgrade-delay.txt", "0.5"), ("record-what-ran", "")):
                    with open(os.path.join(orvald, name), "w", newline="") as f:
                        f.write(text)
                sign_package(orvald)
                shipped_tool, shipped_image = (digest(os.path.join(orvald, name))
                                               for name in ("Quillmont.exe", "Pellwick.fluf"))
                for path in (folder, orvald):
                    os.chown(path, nobody.pw_uid, nobody.pw_gid)
                child = swap_on_each_call(orvald, len(modes), {"Quillmont.exe": planted_tool,
                                                                "Pellwick.fluf": b"planted image"})
                run = run_wine([WINE, os.path.join(folder, "BrenlowCli.exe"), command], timeout=120)
                _, status = os.waitpid(child, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 0, "the swaps did not happen")
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertEqual([digest(os.path.join(orvald, f"ran-{mode}.bin")) for mode in modes],
                                 [shipped_tool] * len(modes))
                if command == "upgrade":
                    self.assertEqual(digest(os.path.join(orvald, "received.bin")), shipped_image)
                # What was swapped in lies there now: the next run refuses it.
                self.assertEqual(run_wine([WINE, os.path.join(folder, "BrenlowCli.exe"), "check"],
                                          timeout=120).returncode, PACKAGE_INVALID)


class ShippedPackage(unittest.TestCase):
    def test_the_shipped_folder_and_zip_carry_a_package_minisign_verifies(self):
        work = tempfile.mkdtemp(prefix="brenlow-shipped-")
        self.addCleanup(shutil.rmtree, work, True)
        public = os.path.join(work, "package.pub")
        subprocess.run(["minisign", "-R", "-s", PACKAGE_KEY, "-p", public], check=True, stdout=subprocess.DEVNULL,
                       timeout=60)
        with zipfile.ZipFile(ZIP) as packed:
            packed.extractall(work)
        for orvald in (os.path.join(DIST, "Orvald"), os.path.join(work, "Upgrade FW Info Tools", "Orvald")):
            with self.subTest(orvald=orvald):
                manifest = os.path.join(orvald, "package.manifest")
                # As an administrator checks it by hand: the signature, then each file's size and digest.
                subprocess.run(["minisign", "-V", "-q", "-p", public, "-m", manifest], check=True, timeout=60)
                with open(manifest) as f:
                    listed = [line.split(" ", 3)[1:] for line in f.read().splitlines() if line.startswith("file ")]
                self.assertEqual(sorted(name for _, _, name in listed), ["Pellwick.fluf", "Quillmont.exe"])
                for size, digest, name in listed:
                    path = os.path.join(orvald, name)
                    self.assertEqual(os.path.getsize(path), int(size))
                    found = subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True).stdout
                    self.assertEqual(found.split()[0], digest)


class RefusedPackageWindow(WineCase):
    def test_the_window_warns_and_keeps_the_button_disabled(self):
        other = tempfile.mkdtemp(prefix="brenlow-other-key-")
        self.addCleanup(shutil.rmtree, other, True)
        other_key = os.path.join(other, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other, "other.pub"), "-s", other_key], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        # One case of each kind of the table above: a file's bytes, the signature, the manifest, a
        # file that is no file.
        cases = [
            (lambda orvald: change_byte(os.path.join(orvald, "Pellwick.fluf")), "Pellwick.fluf", "wrong digest"),
            (lambda orvald: resign(orvald, other_key), "package.manifest.minisig", "unknown key"),
            (lambda orvald: os.remove(os.path.join(orvald, "package.manifest")), "package.manifest", "no manifest"),
            (lambda orvald: replace_path(os.path.join(orvald, "Pellwick.fluf"), os.mkfifo), "Pellwick.fluf",
             "not a regular file"),
        ]
        for damage, file, reason in cases:
            with self.subTest(f"{file}: {reason}"):
                p = self.run_program(OLD, start=False)
                damage(os.path.join(p.dir, "Orvald"))
                p.start()
                p.window("info")
                p.window(TITLE)
                p.close_box()
                self.assertEqual(p.calls(), [])  # no tool ran
                out = p.stop()
                self.assertIn(f"note=the firmware package was refused ({file}: {reason}); its tool was not run", out)


class TheProgramsOwnFile(WineCase):
    """While a program runs, its own file can be neither renamed nor replaced (the flash keeper is the
    program started again from that file); once it has ended, both can be."""

    def test_a_running_program_keeps_its_file(self):
        p = self.run_program(OLD, folder="plain")
        p.wait_for_start_up_check()
        exe = os.path.join(p.dir, "Brenlow.exe")
        with open(exe, "rb") as f:
            shipped = f.read()

        def move(source, target):
            return run_wine([WINE, "cmd", "/c", "move", "/y", windows_path(source), windows_path(target)],
                            timeout=60).returncode

        other = os.path.join(p.root, "other.exe")
        shutil.copy2(LIBRARY_PROBE, other)
        move(exe, exe + ".aside")  # renamed away, to put another program in its place
        move(other, exe)  # replaced outright
        with open(exe, "rb") as f:
            self.assertEqual(f.read(), shipped)
        self.assertFalse(os.path.exists(exe + ".aside"))
        p.stop()
        # The program has ended: its file is an ordinary file again (the check above would see it).
        self.assertEqual(move(exe, exe + ".aside"), 0)
        self.assertTrue(os.path.exists(exe + ".aside"))


class PlantedLibraries(WineCase):
    """DLLs dropped beside the programs and in their current directory, preferred by Wine's load order
    as Windows prefers a DLL beside the program."""

    def setUp(self):
        super().setUp()
        self.record = os.path.join(tempfile.mkdtemp(prefix="brenlow-planted-"), "loaded.txt")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.record), True)
        for name, value in (("PLANTED_DLL_RECORD", windows_path(self.record)),
                            ("WINEDLLOVERRIDES", os.environ.get("WINEDLLOVERRIDES", "") + ";" +
                             ",".join(n[:-4] for n in PLANTED_AROUND) + "=n,b")):
            self.addCleanup(lambda name=name, kept=os.environ.get(name): os.environ.pop(name, None) if kept is None
                            else os.environ.__setitem__(name, kept))
            os.environ[name] = value

    def plant(self, *folders, names=PLANTED_NAMES):
        for folder in folders:
            for name in names:
                shutil.copy2(PLANTED_DLL, os.path.join(folder, name))

    def loaded(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_a_program_without_protection_takes_them(self):
        """The planted DLLs and the load order do what they should: the test would see them."""
        folder = tempfile.mkdtemp(prefix="brenlow-plain-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy2(LIBRARY_PROBE_UNPROTECTED, folder)
        self.plant(folder)
        run = run_wine([WINE, os.path.join(folder, os.path.basename(LIBRARY_PROBE_UNPROTECTED)), *PLANTED_NAMES],
                       cwd=folder)
        lines = run.stdout.decode().splitlines()
        for name in PLANTED_NAMES:
            self.assertIn(f"{name}=" + windows_path(os.path.join(folder, name)).lower(),
                          [line.lower() for line in lines])
        self.assertEqual(len(self.loaded()), len(PLANTED_NAMES), self.loaded())

    def test_the_protected_loads_take_the_system_folder(self):
        folder = tempfile.mkdtemp(prefix="brenlow-guarded-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy2(LIBRARY_PROBE, folder)
        self.plant(folder)
        run = run_wine([WINE, os.path.join(folder, os.path.basename(LIBRARY_PROBE)), *PLANTED_NAMES], cwd=folder)
        lines = [line.lower() for line in run.stdout.decode().splitlines()]
        for name in PLANTED_NAMES:
            self.assertIn(f"{name}=c:\\windows\\system32\\{name}", lines)
        self.assertEqual(self.loaded(), [])

    def test_the_programs_import_only_known_dlls_directly(self):
        # Before the program's first code fixes the search order, the loader resolves the static
        # imports: any of them that is not a known DLL (Common Controls, whose start-up loads the
        # theme library by name) would look beside the program for what it needs.
        for name in ("Brenlow.exe", "BrenlowCli.exe"):
            with self.subTest(name):
                direct = direct_imports(os.path.join(DIST, name))
                self.assertIn("kernel32.dll", direct)
                self.assertEqual(direct - KNOWN_DLLS, set(), direct)
        # Common Controls is the window's all the same: delay-loaded (mingw-w64's delay-import
        # libraries name the DLL for their load helper rather than in the PE's delay directory).
        with open(os.path.join(DIST, "Brenlow.exe"), "rb") as f:
            self.assertIn(b"COMCTL32.dll\0", f.read())

    def test_nothing_around_the_window_is_looked_for_beside_it(self):
        # Before its first code runs, the loader resolves the program's static imports and what they
        # load in turn (Common Controls' start-up loads the theme library by name): with every such
        # name planted and preferred, its trace never names a planted file.
        p = WineProgram(LATEST, start=False)
        self.addCleanup(p.cleanup)
        self.plant(p.dir, p.root, names=PLANTED_AROUND)
        env = dict(os.environ, WINEDEBUG="+module,+loaddll")
        run = run_wine([WINE, os.path.join(p.dir, "Brenlow.exe"), "--version"], env=env, cwd=p.root)
        self.assertEqual(run.returncode, 0, run.stdout)
        trace = run.stderr.decode(errors="replace").lower().replace("\\\\", "\\")
        self.assertIn("kernel32", trace)  # the trace is there
        for folder in (p.dir, p.root):
            for name in PLANTED_AROUND:
                self.assertNotIn((windows_path(folder) + "\\" + name).lower(), trace)
        self.assertEqual(self.loaded(), [])

    def test_the_window_loads_none_of_them(self):
        p = self.run_program(LATEST, start=False)
        self.plant(p.dir, p.root, names=PLANTED_AROUND)  # beside the program, and its current directory
        p.start()
        p.window(TITLE)
        p.wait_for_start_up_check()  # the toolkit and its theme are up, the check has run
        self.assertEqual(self.loaded(), [])

    def test_the_console_companion_loads_none_of_them(self):
        p = WineProgram(LATEST, start=False)
        self.addCleanup(p.cleanup)
        shutil.copy2(CLI, os.path.join(p.dir, "BrenlowCli.exe"))
        self.plant(p.dir, p.root, names=PLANTED_AROUND)
        run = run_wine([WINE, os.path.join(p.dir, "BrenlowCli.exe"), "check"], cwd=p.root)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(self.loaded(), [])


if __name__ == "__main__":
    unittest.main()
