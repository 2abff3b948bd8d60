"""Runs the built program in a program directory of the test's own, on the virtual screen that
xvfb-exec started, and looks at its windows through the X server (xdotool)."""
import os
import shutil
import subprocess
import tempfile
import time

BRENLOW = os.environ.get("BRENLOW", "")


def xdotool(*args, timeout=15):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)


class Program:
    """The program started from <tmp>/<dir_name>/Brenlow, with whatever the test puts in Orvald/."""

    def __init__(self, dir_name="app", tools=None):
        self.root = tempfile.mkdtemp(prefix="brenlow-e2e-")
        self.dir = os.path.join(self.root, dir_name)
        os.makedirs(os.path.join(self.dir, "Orvald"))
        self.exe = os.path.join(self.dir, "Brenlow")
        os.symlink(BRENLOW, self.exe)
        self.env = dict(os.environ, BRENLOW_RESTART_LOG=os.path.join(self.root, "restart.log"))
        for name, text in (tools or {}).items():
            self.write_tool(name, text)
        self.process = None

    def write_tool(self, name, text, mode=0o755):
        path = os.path.join(self.dir, "Orvald", name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def __enter__(self):
        self.start()
        return self

    def start(self, argv0=None, cwd=None, env=None):
        self.process = subprocess.Popen([argv0 or self.exe], executable=self.exe, cwd=cwd or self.root,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=env or self.env)
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.process:
            self.stdout, self.stderr = self.process.communicate(timeout=15)
        return self.stdout

    def wait_for_window(self, title, timeout=15):
        """The id of the visible window with exactly this title, once it is mapped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = xdotool("search", "--onlyvisible", "--pid", str(self.process.pid), "--name", f"^{title}$")
            ids = found.stdout.split()
            if ids:
                return ids[0]
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended ({self.process.returncode}) before showing '{title}'")
            time.sleep(0.05)
        raise AssertionError(f"no window titled '{title}' within {timeout} s")

    def geometry(self, window):
        """(width, height, x, y) of a window as the X server places it."""
        shell = xdotool("getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in shell.split())
        return int(values["WIDTH"]), int(values["HEIGHT"]), int(values["X"]), int(values["Y"])

    def restart_requests(self):
        path = self.env["BRENLOW_RESTART_LOG"]
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()
