"""Runs the built program in a program directory of the test's own, on the virtual screen that
xvfb-exec started, and looks at its windows through the X server (xdotool)."""
import contextlib
import fcntl
import json
import os
import pwd
import shlex
import shutil
import subprocess
import tempfile
import threading
import time

BRENLOW = os.environ.get("BRENLOW", "")
FWSIM_DIR = os.environ.get("FWSIM_DIR", "")

# Where the upgrade button lies in the window: x 39, y 287, 300 x 74.
BUTTON_CENTRE = (39 + 150, 287 + 37)


def xdotool(*args, timeout=15):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)


def window_geometry(window):
    """(width, height, x, y) of a window as the X server places it."""
    shell = xdotool("getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in shell.split())
    return int(values["WIDTH"]), int(values["HEIGHT"]), int(values["X"]), int(values["Y"])


def fake_tool(report, upgrade_output="Upgrade completed\n", upgrade_seconds=0):
    """A fake firmware tool: logs each call's arguments to calls.log beside it and answers."""
    return ("#!/bin/sh\n"
            "here=$(dirname \"$0\")\n"
            "echo \"$*\" >> \"$here/calls.log\"\n"
            "case \"$1\" in\n"
            f"  -info) printf '%s' '{report}' ;;\n"
            f"  -upgrade) sleep {upgrade_seconds}; printf '%s' '{upgrade_output}' ;;\n"
            "  *) exit 1 ;;\n"
            "esac\n")


PACKAGE_FILES = ("Quillmont.exe", "Pellwick.fluf", "package.manifest", "package.manifest.minisig")


def sign_package(orvald):
    """Writes and signs the package's manifest for what `orvald` holds, with the build's own key,
    as a publisher does."""
    subprocess.run([os.environ["SIGN_PACKAGE"], orvald, "--key", os.environ["PACKAGE_KEY"]], check=True,
                   stdout=subprocess.DEVNULL)


def install_tool(orvald, text, mode=0o755):
    """Puts the fake tool `text` into `orvald` and signs the package (an image is added when there
    is none). The program runs a checked copy of the tool from another folder: a tool that keeps
    its files beside itself ($(dirname "$0")) finds them in `orvald`."""
    path = os.path.join(orvald, "Quillmont.exe")
    with open(path, "w") as f:
        f.write(text.replace('$(dirname "$0")', shlex.quote(orvald)))
    os.chmod(path, mode)
    image = os.path.join(orvald, "Pellwick.fluf")
    if not os.path.exists(image):
        with open(image, "w") as f:
            f.write("image")
    sign_package(orvald)
    return path


def mains_power(root):
    """A power-supply tree of a machine on mains power, under root."""
    supply = os.path.join(root, "power_supply", "AC")
    os.makedirs(supply)
    for name, value in (("type", "Mains"), ("online", "1")):
        with open(os.path.join(supply, name), "w") as f:
            f.write(value + "\n")
    return os.path.dirname(supply)


def process_identity(pid=None):
    """A process as the programs name a flash's keeper: its id and its start time."""
    pid = pid or os.getpid()
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return f"{pid} {stat[stat.rindex(')') + 2:].split()[19]}"


@contextlib.contextmanager
def running_flash(place, percent=42, line="Writing firmware ... 42%"):
    """Another front end's flash, running while the block runs: its keeper (this process) holds the
    upgrade lock in `place` and its record there says it started a minute ago."""
    with open("/proc/sys/kernel/random/boot_id") as f:
        boot = f.read().strip()
    held = open(os.path.join(place, "brenlow-firmware-upgrade.lock"), "w")
    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    record = os.path.join(place, "last-flash.json")
    with open(record, "w") as f:
        json.dump({"startedAt": int(time.time()) - 60, "endedAt": None, "boot": boot, "keeper": process_identity(),
                   "toolStarted": True, "exitStatus": None, "completed": False, "restartStarted": False,
                   "elapsedMs": 60000, "percent": percent, "line": line}, f)
    try:
        yield record
    finally:
        held.close()
        os.remove(record)


def as_nobody(action):
    """Runs `action` in a child process dropped to the user nobody, as another local user would."""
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
    assert os.waitstatus_to_exitcode(status) == 0, "the user nobody could not do it"


def without_notes(out):
    """The log lines of a program's output, without its note= lines (a machine without logind has one)."""
    return [line for line in out.splitlines() if not line.startswith("note=")]


class Program:
    """The program started from <tmp>/<dir_name>/Brenlow, with whatever the test puts in Orvald/."""

    def __init__(self, dir_name="app", tools=None, start=True):
        self.root = tempfile.mkdtemp(prefix="brenlow-e2e-")
        self.dir = os.path.join(self.root, dir_name)
        os.makedirs(os.path.join(self.dir, "Orvald"))
        self.exe = os.path.join(self.dir, "Brenlow")
        # A copy: the program takes the folder of its real path (a link would lead back to the build).
        shutil.copy2(BRENLOW, self.exe)
        self.env = dict(os.environ, BRENLOW_RESTART_LOG=os.path.join(self.root, "restart.log"),
                        BRENLOW_LOCK_DIR=self.root, BRENLOW_POWER_SUPPLY_DIR=mains_power(self.root),
                        FWSIM_STATE=os.path.join(self.root, "simulated-disk.state"))
        for name, text in (tools or {}).items():
            self.write_tool(name, text)
        self.process = None
        self.stdout = ""
        self.start_on_enter = start

    def write_tool(self, name, text, mode=0o755):
        """Puts a file into Orvald/ (the tool: see install_tool) and signs the package again."""
        orvald = os.path.join(self.dir, "Orvald")
        if name == "Quillmont.exe":
            return install_tool(orvald, text, mode)
        path = os.path.join(orvald, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        if os.path.exists(os.path.join(orvald, "Quillmont.exe")):
            sign_package(orvald)
        return path

    def __enter__(self):
        if self.start_on_enter:
            self.start()
        return self

    def start(self, argv0=None, cwd=None, env=None):
        self.process = subprocess.Popen([argv0 or self.exe], executable=self.exe, cwd=cwd or self.root,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        env=env or self.env)
        # Standard output is read as it comes, so that a test can wait for a log line.
        self.output = []
        self.reader = threading.Thread(target=lambda out=self.process.stdout, lines=self.output: lines.extend(out),
                                       daemon=True)
        self.reader.start()
        return self

    def wait_for_start_up_check(self, timeout=15):
        """Waits until the start-up check has logged its report: the form is then built and the
        window takes clicks."""
        wait_for(lambda: any(line.startswith("result=") for line in self.output), timeout, "the start-up check")

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def stop(self):
        """Ends the program; returns what it wrote to standard output."""
        if self.process is None:
            return self.stdout
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=15)
        self.reader.join(timeout=15)
        self.stdout = "".join(self.output)
        self.process = None
        return self.stdout

    def windows(self, title):
        found = xdotool("search", "--onlyvisible", "--pid", str(self.process.pid), "--name", f"^{title}$")
        return found.stdout.split()

    def wait_for_window(self, title, timeout=15):
        """The id of the visible window with exactly this title, once it is mapped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.windows(title)
            if ids:
                return ids[0]
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended ({self.process.returncode}) before showing '{title}'")
            time.sleep(0.05)
        raise AssertionError(f"no window titled '{title}' within {timeout} s")

    def geometry(self, window):
        return window_geometry(window)

    def restart_requests(self):
        path = self.env["BRENLOW_RESTART_LOG"]
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()


def click(window, x, y):
    """A real click at (x, y) inside the window."""
    wx, wy = window_geometry(window)[2:]
    xdotool("mousemove", str(wx + x), str(wy + y), "click", "1")


def close_box(program, title="info", timeout=15):
    """Answers the program's message box with the Return key (its default button) as a user does:
    the pointer over the box (the keyboard follows the pointer when no window manager runs), then
    the key. The key is pressed again until the box is gone: one pressed before it is ready is lost.
    Returns the box's id."""
    box = program.wait_for_window(title, timeout)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.2)
        width, height, x, y = window_geometry(box)
        xdotool("mousemove", str(x + width // 2), str(y + height // 2), "key", "Return")
        for _ in range(10):
            time.sleep(0.05)
            if box not in program.windows(title):
                return box
    raise AssertionError("the message box stayed open")


def wait_for(predicate, timeout=15, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"{what} did not happen within {timeout} s")
