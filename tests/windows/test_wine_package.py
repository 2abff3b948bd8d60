"""The Windows program as shipped and installed, under Wine: the manifest and version resource
read back from the built programs, the log lines in the console a window program is typed in and
in the machine's log file (nothing written through what another user or a junction put in its place,
rotation, entries on lines of their own), and the installer: a silent per-machine install, the installed program
run against the simulator, an upgrade to a newer build of the installer and an uninstall that
leaves nothing behind.

Environment: as test_wine, and RESOURCE_PROBE (resource_probe.exe), MSI (the installer
scripts/build-windows made), PACKAGE_VERSION (its version), BUILD_WINDOWS (scripts/build-windows)."""
import glob
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

from test_wine import (CHECKED, DIST, FAKE_TOOL, OLD, TITLE, UNDER_TEST, WINE, WineCase, WineProgram,
                       fresh_machine_state, run_wine, sign_package, windows_path)

PROBE = os.environ["RESOURCE_PROBE"]
CLI_UNDER_TEST = os.environ["CLI_UNDER_TEST"]
MSI = os.environ["MSI"]
PACKAGE_VERSION = os.environ["PACKAGE_VERSION"]
BUILD_WINDOWS = os.environ["BUILD_WINDOWS"]
PREFIX = os.environ["WINEPREFIX"]
LATEST = "Model : X\r\nFirmware Revision : 56240b31\r\n"
LOG_FILE = os.path.join(PREFIX, "drive_c", "ProgramData", "Upgrade FW Info Tools", "Brenlow.log")
LOG_FOLDER = os.path.dirname(LOG_FILE)
INSTALLED = os.path.join(PREFIX, "drive_c", "Program Files", "Upgrade FW Info Tools")
# The per-machine Start menu; Wine's installer puts a per-machine package's shortcuts into the
# user's Start menu, so either is taken.
SHORTCUTS = [os.path.join(PREFIX, "drive_c", *start, "Microsoft", "Windows", "Start Menu", "Programs",
                          "Upgrade FW Info Tools.lnk")
             for start in (("ProgramData",), ("users", pwd.getpwuid(os.getuid()).pw_name, "AppData", "Roaming"))]
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4} ")
ASM = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def wine(*args, timeout=180, **kwargs):
    return run_wine([WINE, *args], timeout=timeout, **kwargs)


def log_size():
    return os.path.getsize(LOG_FILE) if os.path.exists(LOG_FILE) else 0


RECORDS = ("outcome=", "output| ", "restart=")


def logged_since(size, records=False):
    """The log file's lines appended after `size` bytes, their timestamps checked and taken off:
    the program's log lines, or (records) the file's own records of what came of each run."""
    with open(LOG_FILE, "rb") as f:
        f.seek(size)
        lines = f.read().decode("utf-8").split("\r\n")
    assert lines[-1] == "", "the log file ends with a line end"
    for line in lines[:-1]:
        assert STAMP.match(line), line
    lines = [line[STAMP.match(line).end():] for line in lines[:-1]]
    if records:
        return [line for line in lines if line.startswith(RECORDS)]
    # The file marks the lines of a report after its first ("result| Firmware ..."), so that none reads
    # as a line of the program's own; standard output has them as they are.
    return [CONTINUATION.sub("", line) for line in lines if not line.startswith(RECORDS)]


CONTINUATION = re.compile(r"^result\|( |$)")


class ResourcesTest(unittest.TestCase):
    def probe(self, exe):
        out = wine(PROBE, "resources", windows_path(exe)).stdout.decode("utf-8").replace("\r\n", "\n")
        head, _, manifest = out.partition("manifest:\n")
        values = dict(line.split("=", 1) for line in head.splitlines())
        return values, ET.fromstring(manifest.strip().encode("utf-8")) if manifest.strip() else None

    def test_version_resource_icon_and_manifest_read_back(self):
        cases = [("Brenlow.exe", "requireAdministrator", "Checks and upgrades the disk's firmware"),
                 ("BrenlowCli.exe", "asInvoker", "Checks and upgrades the disk's firmware (console)")]
        for name, level, description in cases:
            with self.subTest(name):
                values, manifest = self.probe(os.path.join(DIST, name))
                self.assertEqual(values["ProductName"], "Upgrade FW Info Tools")
                self.assertEqual(values["FileDescription"], description)
                self.assertEqual(values["OriginalFilename"], name)
                self.assertEqual(values["fixed"], PACKAGE_VERSION + ".0")
                self.assertTrue(PACKAGE_VERSION.startswith(values["ProductVersion"]))
                self.assertEqual(values["icon_groups"], "1")
                self.assertIsNotNone(manifest, "no manifest")
                self.assertEqual(manifest.find(f".//{ASM3}requestedExecutionLevel").get("level"), level)
                supported = {os_id.get("Id") for os_id in manifest.iter(f"{COMPAT}supportedOS")}
                self.assertIn(WINDOWS_10, supported)
                self.assertEqual(len(supported), 5)
                dpi = manifest.find(f".//{{http://schemas.microsoft.com/SMI/2005/WindowsSettings}}dpiAware")
                self.assertEqual(dpi.text, "true")
                controls = [a for a in manifest.iter(f"{ASM}assemblyIdentity")
                            if a.get("name") == "Microsoft.Windows.Common-Controls"]
                self.assertEqual([a.get("version") for a in controls], ["6.0.0.0"])


class LogTest(WineCase):
    def test_log_lines_go_to_the_log_file_with_timestamps(self):
        size = log_size()
        p = self.run_program(LATEST)
        p.wait_for_start_up_check()
        time.sleep(0.5)
        out = p.stop().splitlines()
        # Where the checked copies that ran lie, then the command line as the program's folder shows it.
        self.assertTrue(out[0].startswith("note=the tool runs from checked copies in "), out)
        self.assertTrue(out[1].startswith("commands="), out)
        self.assertEqual(logged_since(size), out)
        with open(LOG_FILE, "rb") as f:
            f.seek(size)
            self.assertIn(b"result| Firmware Revision : 56240b31\r\n", f.read())
        self.assertEqual(logged_since(size, records=True),
                         ["outcome=check started=yes exit=0 timedOut=no verdict=latest"])

    def test_a_window_program_typed_in_a_console_prints_there(self):
        # A folder name in ASCII: the console shows the program's UTF-8 bytes in its own code page.
        p = WineProgram(LATEST, start=False, folder="Konsole; Test")
        self.addCleanup(p.cleanup)
        # The probe reads the console until the whole revision has shown.
        console = wine(PROBE, "console", windows_path(os.path.join(p.dir, "Brenlow.exe")), "30",
                       "56240b31").stdout.decode()
        tool = windows_path(os.path.join(p.dir, "Orvald", "Quillmont.exe"))
        self.assertIn(f"commands={tool} -info disk 0", console.splitlines())
        self.assertIn("Firmware Revision : 56240b31", console.splitlines())


def as_nobody(action):
    """Runs `action` in a child process dropped to the Unix user nobody: under Wine, what another
    local user makes reads as owned by someone else than the Windows user."""
    nobody = pwd.getpwnam("nobody")
    child = os.fork()
    if child == 0:
        code = 1
        try:
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
            action()
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "the user nobody could not plant it"


class LogPlaceTest(unittest.TestCase):
    """The machine's log folder is the test's for a while (the one there is put back after):
    what others put in its place, a full file and a file cut short, with the console companion."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="brenlow-logplace-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "Orvald"))
        shutil.copy2(CLI_UNDER_TEST, os.path.join(self.root, "BrenlowCli.exe"))
        shutil.copy2(FAKE_TOOL, os.path.join(self.root, "Orvald", "Quillmont.exe"))
        sign_package(os.path.join(self.root, "Orvald"))
        with open(os.path.join(self.root, "Orvald", "report.txt"), "w", newline="") as f:
            f.write(LATEST)
        self.kept = LOG_FOLDER + ".kept-by-test"
        if os.path.lexists(LOG_FOLDER):
            os.rename(LOG_FOLDER, self.kept)
        self.program_data_mode = os.stat(os.path.dirname(LOG_FOLDER)).st_mode
        self.addCleanup(self.put_back)

    def clear(self):
        """Whatever the test put in the log folder's place, or the program moved aside, goes."""
        os.chmod(os.path.dirname(LOG_FOLDER), self.program_data_mode)
        for place in [LOG_FOLDER] + self.moved_aside():
            if os.path.islink(place) or os.path.isfile(place):
                os.remove(place)
            else:
                shutil.rmtree(place, ignore_errors=True)

    def moved_aside(self):
        return glob.glob(glob.escape(LOG_FOLDER) + ".untrusted-*")

    def put_back(self):
        self.clear()
        if os.path.lexists(self.kept):
            os.rename(self.kept, LOG_FOLDER)

    def check(self):
        """BrenlowCli check: its exit code, standard output and standard error (LF line ends)."""
        run = wine(os.path.join(self.root, "BrenlowCli.exe"), "check")
        err = run.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        return run.returncode, run.stdout.decode().replace("\r\n", "\n"), err

    def test_nothing_is_written_through_what_others_put_there_and_the_check_goes_on(self):
        code, out, err = self.check()  # a log folder of the program's own, for the cases that need one
        self.assertEqual(code, 0, err)
        self.assertTrue(err.startswith("note=the tool runs from checked copies in C:\\ProgramData\\Upgrade FW Info Tools"
                                       "\ncommands="), err)
        baseline = (code, out, err)
        shutil.rmtree(LOG_FOLDER)
        target = os.path.join(self.root, "elsewhere")

        def folder_of_another_user():
            os.chmod(os.path.dirname(LOG_FOLDER), 0o1777)  # as Users may make folders in ProgramData
            as_nobody(lambda: (os.mkdir(LOG_FOLDER), os.chmod(LOG_FOLDER, 0o777)))

        def file_of_another_user():
            self.check()
            os.remove(LOG_FILE)
            os.chmod(LOG_FOLDER, 0o777)  # a folder that Users could write to
            as_nobody(lambda: (open(LOG_FILE, "w").close(), os.chmod(LOG_FILE, 0o666)))

        def junction():
            os.mkdir(target)
            made = wine(PROBE, "junction", "C:\\ProgramData\\Upgrade FW Info Tools", windows_path(target))
            if made.returncode != 0:
                self.skipTest("this Wine makes no junctions: " + made.stdout.decode().strip())

        # A folder of another user, or a link, in the folder's place: the check (an elevated run) moves it
        # aside as it is and makes the program's own folder, which the log goes to. A file of another
        # user in the program's folder: that entry is passed over.
        for plant, moved in ((folder_of_another_user, True), (file_of_another_user, False), (junction, True)):
            with self.subTest(plant.__name__):
                self.clear()
                plant()
                code, out, err = self.check()
                if os.stat(LOG_FOLDER).st_mode & 0o002:
                    # Wine made the program's new folder with a Unix mode that lets every user write
                    # to it (in a ProgramData that every user may add to): the checked copies are
                    # not put there, and no tool runs: the package cannot be checked here.
                    self.assertEqual(code, 71, out)
                    self.assertIn("Tools: can be written by other users (S-1-1-0)", out)
                    self.assertEqual(len(self.moved_aside()), 1, self.moved_aside())
                    continue
                self.assertEqual((code, out), baseline[:2])
                if moved:
                    note, rest = err.split("\n", 1)
                    self.assertTrue(note.startswith("note=the record of the last firmware upgrade cannot be read "
                                                    "(C:\\ProgramData\\Upgrade FW Info Tools "), err)
                    self.assertEqual(rest, baseline[2])
                    self.assertEqual(len(self.moved_aside()), 1, self.moved_aside())
                    self.assertEqual(logged_since(0), err.split("\n")[:-1])
                else:
                    told = [line for line in err.splitlines() if line.startswith("log file entry skipped: ")]
                    self.assertEqual(len(told), 1, err)
                    self.assertEqual(err.replace(told[0] + "\n", ""), baseline[2])
                    self.assertEqual(os.path.getsize(LOG_FILE), 0)
                if os.path.isdir(target):
                    self.assertEqual(os.listdir(target), [])

    def test_a_full_file_is_rotated_and_an_entry_after_a_cut_one_starts_on_its_own_line(self):
        self.check()  # the program's folder, made as it makes it
        os.remove(LOG_FILE)
        limit = 10 * 1024 * 1024
        with open(LOG_FILE, "wb") as f:
            f.write(b"earlier\r\n")
            f.truncate(limit - 20)
            f.seek(0, os.SEEK_END)
            f.write(b"\r\n")
        _, _, err = self.check()
        self.assertEqual(os.path.getsize(LOG_FILE[:-4] + ".1.log"), limit - 18)
        self.assertEqual(logged_since(0), err.split("\n")[:-1])

        with open(LOG_FILE, "wb") as f:
            f.write(b"cut short")
        _, _, err = self.check()
        with open(LOG_FILE, "rb") as f:
            text = f.read()
        self.assertTrue(text.startswith(b"cut short\r\n"), text[:40])
        self.assertEqual(logged_since(len(b"cut short\r\n")),
                         err.split("\n")[:-1])


EVENT_SOURCE_KEY = r"SYSTEM\CurrentControlSet\Services\EventLog\Application\Upgrade FW Info Tools"


class EventSourceTest(unittest.TestCase):
    def test_both_programs_carry_the_message_table(self):
        # Each text of events.mc is in the shipped programs as windmc puts it: UTF-16, its inserts
        # as they are, ended by the line end of the file.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "windows",
                               "events.mc")) as f:
            texts = re.findall(r"^Language=English\n(.*?)\n\.$", f.read(), re.M | re.S)
        self.assertEqual(len(texts), 17)
        for program in ("Brenlow.exe", "BrenlowCli.exe"):
            with open(os.path.join(DIST, program), "rb") as f:
                image = f.read()
            for text in texts:
                self.assertTrue(any((text + end).encode("utf-16-le") in image for end in ("\r\n", "\n")),
                                (program, text))

class InstallerTablesTest(unittest.TestCase):
    def test_the_event_source_is_registered_by_the_products_own_component(self):
        # The installer's Registry table, read back with msiinfo: the source's two values under
        # HKLM (root 2), in a component of the feature, so that the uninstall removes them.
        export = subprocess.run(["msiinfo", "export", MSI, "Registry"], capture_output=True, text=True, check=True,
                                timeout=60)
        rows = [line.split("\t") for line in export.stdout.splitlines()[3:]]
        source = {row[3]: (row[1], row[4], row[5]) for row in rows if row[2] == EVENT_SOURCE_KEY}
        self.assertEqual(source, {"EventMessageFile": ("2", "[INSTALLDIR]BrenlowCli.exe", "EventSource"),
                                  "TypesSupported": ("2", "#7", "EventSource")})
        features = subprocess.run(["msiinfo", "export", MSI, "FeatureComponents"], capture_output=True, text=True,
                                  check=True, timeout=60).stdout
        self.assertIn("Complete\tEventSource", features.splitlines())


class InstallerTest(unittest.TestCase):
    def setUp(self):
        fresh_machine_state(self)

    def tearDown(self):
        # Whatever the test reached: nothing installed stays behind for the next run.
        for msi in (MSI, getattr(self, "newer", None)):
            if msi and os.path.exists(msi):
                wine("msiexec", "/x", windows_path(msi), "/qn")
        subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)

    def uninstall_entries(self):
        key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
        out = wine("reg", "query", key, "/s").stdout.decode("utf-8", "replace")
        entries = []
        for block in re.split(r"\r?\n(?=HKEY_)", out):
            if re.search(r"DisplayName\s+REG_SZ\s+Upgrade FW Info Tools\s*$", block, re.M):
                entries.append(re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", block).group(1))
        return entries

    def run_installed(self):
        """The installed program against the simulator reporting the latest revision, so that
        its upgrade stays disabled: its log lines and the console companion's check."""
        state = os.path.join(tempfile.mkdtemp(prefix="brenlow-fwsim-"), "disk.state")
        self.addCleanup(shutil.rmtree, os.path.dirname(state), True)
        with open(state, "w") as f:
            f.write("5a3c0e21\n")
        # The simulator runs from the checked copies: its disk is kept where FWSIM_STATE says.
        os.environ["FWSIM_STATE"] = windows_path(state)
        try:
            size = log_size()
            process = subprocess.Popen([WINE, os.path.join(INSTALLED, "Brenlow.exe")], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, cwd=tempfile.gettempdir())
            lines = []
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline and not any(l.startswith(b"  Firmware Revision") for l in lines):
                line = process.stdout.readline()
                if not line:
                    break
                lines.append(line.rstrip(b"\r\n"))
            # The log file gets each entry right after standard output does.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and len(logged_since(size)) < len(lines):
                time.sleep(0.1)
            process.kill()
            process.wait(timeout=30)
            process.stdout.close()
            subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)
            tool = "C:\\Program Files\\Upgrade FW Info Tools\\Orvald\\Quillmont.exe"
            # The installed package passed its check: the tool ran from its checked copies.
            self.assertTrue(lines[0].decode().startswith("note=the tool runs from checked copies in "), lines)
            self.assertEqual(lines[1].decode(), f"commands={tool} -info disk 0")
            self.assertIn(b"  Firmware Revision : 5a3c0e21", lines)
            self.assertEqual(logged_since(size)[:len(lines)], [l.decode() for l in lines])
            check = wine(os.path.join(INSTALLED, "BrenlowCli.exe"), "check", "--json")
            self.assertEqual(check.returncode, 0, check.stderr)
            self.assertIn(b'"latest"', check.stdout)
        finally:
            del os.environ["FWSIM_STATE"]

    def test_install_run_upgrade_and_uninstall(self):
        install = wine("msiexec", "/i", windows_path(MSI), "/qn")
        self.assertEqual(install.returncode, 0, install.stderr)
        for part in ("Brenlow.exe", "BrenlowCli.exe", "lib/tcl8.6/init.tcl", "lib/tk8.6/tk.tcl",
                     "Orvald/Quillmont.exe", "Orvald/Pellwick.fluf", "Orvald/package.manifest",
                     "Orvald/package.manifest.minisig"):
            self.assertTrue(os.path.isfile(os.path.join(INSTALLED, part)), part)
        self.assertFalse([n for n in os.listdir(INSTALLED) if n.lower().endswith(".dll")])
        self.assertEqual(sum(os.path.isfile(shortcut) for shortcut in SHORTCUTS), 1)
        self.assertEqual(self.uninstall_entries(), [PACKAGE_VERSION])
        source = wine("reg", "query", "HKLM\\" + EVENT_SOURCE_KEY).stdout.decode("utf-8", "replace")
        self.assertRegex(source, r"EventMessageFile\s+REG_SZ\s+C:\\Program Files\\Upgrade FW Info Tools\\BrenlowCli\.exe")
        self.assertRegex(source, r"TypesSupported\s+REG_DWORD\s+0x7")
        self.run_installed()

        # A newer build of the installer replaces the installed one.
        major, minor, patch = PACKAGE_VERSION.split(".")
        newer_version = f"{major}.{minor}.{int(patch) + 1}"
        self.newer = os.path.join(tempfile.mkdtemp(prefix="brenlow-msi-"), "newer.msi")
        subprocess.run([BUILD_WINDOWS, "msi", newer_version, self.newer], check=True, capture_output=True,
                       timeout=120)
        upgrade = wine("msiexec", "/i", windows_path(self.newer), "/qn")
        self.assertEqual(upgrade.returncode, 0, upgrade.stderr)
        self.assertEqual(self.uninstall_entries(), [newer_version])
        self.assertTrue(os.path.isfile(os.path.join(INSTALLED, "Brenlow.exe")))
        self.run_installed()

        remove = wine("msiexec", "/x", windows_path(self.newer), "/qn")
        self.assertEqual(remove.returncode, 0, remove.stderr)
        self.assertEqual(self.uninstall_entries(), [])
        self.assertFalse(os.path.exists(INSTALLED), os.listdir(INSTALLED) if os.path.exists(INSTALLED) else "")
        self.assertFalse([shortcut for shortcut in SHORTCUTS if os.path.exists(shortcut)])
        for key in (r"HKLM\Software\Upgrade FW Info Tools", "HKLM\\" + EVENT_SOURCE_KEY):
            query = wine("reg", "query", key)
            self.assertNotEqual(query.returncode, 0, query.stdout)


class InstalledRecorderBuildTest(WineCase):
    """The upgrade scenario from the installed location, with an installer built the same way of
    the programs built with the restart recorder and the fake tool."""

    def setUp(self):
        super().setUp()
        work = tempfile.mkdtemp(prefix="brenlow-msi-")
        self.addCleanup(shutil.rmtree, work, True)
        folder = os.path.join(work, "dist")
        shutil.copytree(DIST, folder)
        shutil.copy2(UNDER_TEST, os.path.join(folder, "Brenlow.exe"))
        shutil.copy2(CLI_UNDER_TEST, os.path.join(folder, "BrenlowCli.exe"))
        shutil.copy2(FAKE_TOOL, os.path.join(folder, "Orvald", "Quillmont.exe"))
        sign_package(os.path.join(folder, "Orvald"))
        self.msi = os.path.join(work, "recorder.msi")
        subprocess.run([BUILD_WINDOWS, "msi", PACKAGE_VERSION, self.msi, folder], check=True, capture_output=True,
                       timeout=120)
        self.addCleanup(self.uninstall)
        install = wine("msiexec", "/i", windows_path(self.msi), "/qn")
        self.assertEqual(install.returncode, 0, install.stderr)

    def uninstall(self):
        subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)
        # What the fake tool read and wrote is no part of the installation.
        for name in ("report.txt", "upgrade.txt", "calls.log", "finished.log", "home.txt"):
            path = os.path.join(INSTALLED, "Orvald", name)
            if os.path.exists(path):
                os.remove(path)
        remove = wine("msiexec", "/x", windows_path(self.msi), "/qn")
        self.assertEqual(remove.returncode, 0, remove.stderr)
        self.assertFalse(os.path.exists(INSTALLED))

    def test_old_revision_click_upgrade_box_and_restart_from_the_installed_folder(self):
        p = self.run_program(None, start=False)
        p.dir = INSTALLED
        for name, text in (("report.txt", OLD), ("upgrade.txt", "Upgrade completed\r\n")):
            with open(os.path.join(INSTALLED, "Orvald", name), "w", newline="") as f:
                f.write(text)
        # The fake tool, run from checked copies, finds its files in the installed folder (home.txt,
        # listed in the package signed again there).
        sign_package(os.path.join(INSTALLED, "Orvald"), home="C:\\Program Files\\Upgrade FW Info Tools\\Orvald")
        p.start()
        window = p.window(TITLE)
        p.wait_for_start_up_check()
        p.upgrade_through_the_box(window)
        self.assertEqual(p.restarts(), ["restart requested: -r -t 0"])
        # The start-up check, the keeper's check under the lock, the flash.
        self.assertEqual(p.calls(), ["-info disk 0", "-info disk 0", f"-upgrade disk 0 1 {CHECKED}Pellwick.fluf"])


if __name__ == "__main__":
    unittest.main()
