"""The Windows program under Wine on a virtual screen: the window, the three verdicts with a Windows
fake tool, a real click running the upgrade, the box and the restart recorder, from a program folder
whose name has blanks, a semicolon and non-ASCII letters.

Environment: DIST (the shipped folder), FAKE_TOOL (fake_firmware_tool.exe), UNDER_TEST (the program
built with the restart recorder), SIGN_PACKAGE (scripts/sign-package) and PACKAGE_KEY (the secret key
of the package key the programs trust), WINEPREFIX."""
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

DIST = os.environ["DIST"]
FAKE_TOOL = os.environ["FAKE_TOOL"]
UNDER_TEST = os.environ["UNDER_TEST"]
SIGN_PACKAGE = os.environ["SIGN_PACKAGE"]
PACKAGE_KEY = os.environ["PACKAGE_KEY"]
WINE = shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"
TITLE = "Upgrade FW Info Tools"
BUTTON_CENTRE = (39 + 150, 287 + 37)
OLD = "Model : X\r\nFirmware Revision : 56230a17\r\n"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def geometry(window):
    """(width, height, x, y) of the window, or None when it is gone."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).stdout.split())
    if "WIDTH" not in values:
        return None
    return int(values["WIDTH"]), int(values["HEIGHT"]), int(values["X"]), int(values["Y"])


def find_window(title, timeout=60):
    """The id of a visible window with exactly this title, waited for."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = xdotool("search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise AssertionError(f"no window '{title}' within {timeout} s")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wait_until(condition, timeout=60):
    """Whether `condition()` became true within `timeout` seconds (asked every tenth of a second)."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def read_lines(path, encoding):
    if not os.path.exists(path):
        return []
    with open(path, encoding=encoding) as f:
        return f.read().splitlines()


def run_wine(args, timeout=120, env=None, cwd=None):
    """Runs a Windows program under Wine to its end: a CompletedProcess with its standard output and
    error as bytes. Standard error goes through a file, not a pipe: Wine hands every process that a
    program starts (the flash's keeper, and the desktop process that the keeper's hidden window
    starts in a fresh Wine server) the Unix standard error of its starter, and such a process may
    outlive the run; a pipe there would not end with it."""
    with tempfile.TemporaryFile() as errors:
        run = subprocess.run(args, stdout=subprocess.PIPE, stderr=errors, timeout=timeout, env=env, cwd=cwd)
        errors.seek(0)
        return subprocess.CompletedProcess(run.args, run.returncode, run.stdout, errors.read())


def sign_package(orvald, key=PACKAGE_KEY, home=None):
    """Signs the test package in `orvald` as a publisher signs, with the key the programs trust: the
    fake tool, an image (made when missing) and home.txt, which sends the fake tool that the
    programs run from their checked copies back to this folder for its files and logs."""
    image = os.path.join(orvald, "Pellwick.fluf")
    if not os.path.exists(image):
        with open(image, "wb") as f:
            f.write(b"test image")
    with open(os.path.join(orvald, "home.txt"), "w") as f:
        f.write(home or windows_path(orvald))
    subprocess.run([SIGN_PACKAGE, orvald, "--key", key, "--file", "home.txt"], check=True, timeout=60,
                   stdout=subprocess.DEVNULL)


# Where the programs' checked copies of the package lie (a new folder in the state folder each time),
# as the fake tool's calls show it.
CHECKED = "<checked copy>\\"
CHECKED_FOLDER = re.compile(r"\S*\\package-[0-9a-f]+-[0-9a-f]+-\d+\\")


def tool_calls(path):
    """The fake tool's calls as it logged them (its narrow arguments, in the ANSI code page), with
    the folder of the checked copies it was handed shown as CHECKED."""
    return [CHECKED_FOLDER.sub(lambda m: CHECKED, line) for line in read_lines(path, "cp1252")]


def fresh_machine_state(case):
    """The machine's state for one scenario: a folder of its own for the record of the last flash
    (BRENLOW_STATE_DIR) and a boot identity of its own (BRENLOW_BOOT_ID_FILE, "boot-1"), given to
    every program the scenario starts and put back after it. Returns the file of the boot identity
    (writing another identity there is a restart of the machine)."""
    root = tempfile.mkdtemp(prefix="brenlow-state-")
    case.addCleanup(shutil.rmtree, root, True)
    boot = os.path.join(root, "boot-id")
    with open(boot, "w") as f:
        f.write("boot-1\n")
    for name, value in (("BRENLOW_STATE_DIR", windows_path(os.path.join(root, "state"))),
                        ("BRENLOW_BOOT_ID_FILE", windows_path(boot))):
        case.addCleanup(lambda name=name, kept=os.environ.get(name): os.environ.pop(name, None) if kept is None
                        else os.environ.__setitem__(name, kept))
        os.environ[name] = value
    return boot


class WineProgram:
    """The program copied into <tmp>/Prüfung; Ordner/ with the fake tool in Orvald/."""

    def __init__(self, report, upgrade_output="Upgrade completed\r\n", folder="Prüfung; Ordner", start=True):
        self.root = tempfile.mkdtemp(prefix="brenlow-wine-")
        self.dir = os.path.join(self.root, folder)
        os.makedirs(os.path.join(self.dir, "Orvald"))
        shutil.copy2(UNDER_TEST, os.path.join(self.dir, "Brenlow.exe"))
        for name in os.listdir(DIST):
            if name.lower().endswith(".dll") or name == "lib":
                os.symlink(os.path.join(DIST, name), os.path.join(self.dir, name))
        if report is not None:
            shutil.copy2(FAKE_TOOL, os.path.join(self.dir, "Orvald", "Quillmont.exe"))
            for name, text in (("report.txt", report), ("upgrade.txt", upgrade_output)):
                with open(os.path.join(self.dir, "Orvald", name), "w", newline="") as f:
                    f.write(text)
            sign_package(os.path.join(self.dir, "Orvald"))
        self.restart_log = os.path.join(self.root, "restart.log")
        if start:
            self.start()

    def start(self):
        env = dict(os.environ, BRENLOW_RESTART_LOG=windows_path(self.restart_log))
        self.process = subprocess.Popen([WINE, os.path.join(self.dir, "Brenlow.exe")], cwd=self.root, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        encoding="utf-8", errors="replace")
        # Standard output is read as it comes, so that a test can wait for a log line.
        self.output = []
        self.reader = threading.Thread(target=lambda: self.output.extend(self.process.stdout), daemon=True)
        self.reader.start()

    def wait_for_start_up_check(self, timeout=60):
        """The form is built and takes clicks once the start-up check has logged its report."""
        deadline = time.monotonic() + timeout
        while not any(line.startswith("result=") for line in self.output):
            if time.monotonic() > deadline:
                raise AssertionError("the start-up check logged nothing")
            time.sleep(0.1)

    def window(self, title, timeout=60):
        return find_window(title, timeout)

    def gone(self, title, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not xdotool("search", "--onlyvisible", "--name", f"^{title}$").stdout.split():
                return True
            time.sleep(0.1)
        return False

    def close_box(self, timeout=60):
        """Presses Return with the pointer over the box (Wine may show it in a new window more
        than once while it sets it up, so the window is looked up afresh on every try)."""
        self.window("info", timeout)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            time.sleep(0.3)
            for box in xdotool("search", "--onlyvisible", "--name", "^info$").stdout.split():
                place = geometry(box)
                if place:
                    w, h, x, y = place
                    xdotool("mousemove", str(x + w // 2), str(y + h // 2), "key", "Return")
            if self.gone("info", 2):
                return
        raise AssertionError("the box stayed open")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)
        self.reader.join(timeout=30)
        self.process.stdout.close()
        return "".join(self.output)

    def calls(self):
        """The fake tool's calls as it logged them: its narrow arguments, in the ANSI code page."""
        return tool_calls(os.path.join(self.dir, "Orvald", "calls.log"))

    def restarts(self):
        return read_lines(self.restart_log, "cp1252")

    def upgrade_through_the_box(self, window):
        """A real click on the button, the box answered, and the restart request waited for."""
        x, y = geometry(window)[2:]
        xdotool("mousemove", str(x + BUTTON_CENTRE[0]), str(y + BUTTON_CENTRE[1]), "click", "1")
        self.close_box()
        deadline = time.monotonic() + 30
        while not self.restarts() and time.monotonic() < deadline:
            time.sleep(0.1)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class WineCase(unittest.TestCase):
    """Scenarios that start the program; its processes end with each scenario, its machine state is
    its own."""

    def setUp(self):
        self.boot_id = fresh_machine_state(self)

    def run_program(self, *args, **kwargs):
        program = WineProgram(*args, **kwargs)
        self.addCleanup(program.cleanup)
        self.addCleanup(program.stop)
        return program


class WineTest(WineCase):
    def test_old_revision_click_upgrade_box_and_restart(self):
        p = self.run_program(OLD)
        window = p.window(TITLE)
        p.wait_for_start_up_check()
        width, height, x, y = geometry(window)
        self.assertEqual((width, height), (476, 406))
        # Centred on the screen: Wine puts the client area inside its own frame, a few pixels in.
        self.assertLessEqual(abs(x - (1920 - 476) // 2), 10)
        self.assertLessEqual(abs(y - (1080 - 406) // 2), 30)
        p.upgrade_through_the_box(window)
        self.assertEqual(p.restarts(), ["restart requested: -r -t 0"])
        image = windows_path(os.path.join(p.dir, "Orvald", "Pellwick.fluf"))
        # The start-up check, the keeper's check under the lock, the flash of the checked image.
        self.assertEqual(p.calls(), ["-info disk 0", "-info disk 0", f"-upgrade disk 0 1 {CHECKED}Pellwick.fluf"])
        out = p.stop()
        tool = windows_path(os.path.join(p.dir, "Orvald", "Quillmont.exe"))
        self.assertIn(f"commands={tool} -info disk 0", out)
        self.assertIn("result=Model : X\nFirmware Revision : 56230a17\n", out)
        self.assertIn(f"{tool} -upgrade disk 0 1 {image}", out)

    def test_latest_revision_disables_the_upgrade(self):
        p = self.run_program("Firmware Revision : 56240b31\r\n")
        window = p.window(TITLE)
        p.wait_for_start_up_check()
        width, height, x, y = geometry(window)
        xdotool("mousemove", str(x + BUTTON_CENTRE[0]), str(y + BUTTON_CENTRE[1]), "click", "1")
        time.sleep(1.5)
        self.assertEqual(p.calls(), ["-info disk 0"])  # the disabled button started nothing
        self.assertTrue(p.gone("info", 1))

    def test_no_information_warns(self):
        for report in ("Access denied\r\n", None):
            with self.subTest(tool="answers" if report else "missing"):
                p = self.run_program(report)
                p.close_box()
                p.window(TITLE)
                self.assertIsNone(p.process.poll())
                p.stop()


if __name__ == "__main__":
    unittest.main()
