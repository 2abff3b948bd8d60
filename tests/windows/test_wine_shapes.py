"""Window regions, the taskbar step and the window controller in the Windows build under Wine.

shape_probe.exe cuts a control's window with the runtime's ShowRoundedRectangle for a table of sizes
and prints the region Windows (GDI) reports next to the region the runtime computes for X11 from the
same arguments; it does the same for a borderless toplevel, whose region belongs on its frame, after
resizes too; then it attaches a controller to a borderless toplevel and prints the frame window's
extended style before and after the taskbar step. "shape_probe.exe window" shows a rounded,
borderless window with a controller that a real pointer (xdotool) resizes from every corner and
edge, coming to it every way; the probe reports the window's geometry and its frame's region. The
gallery scenario opens the shaped window with a real click, drags it by its background and closes it.

Environment: SHAPE_PROBE (shape_probe.exe), DIST (the shipped folder: DLLs and lib), GALLERY (the
gallery's folder), WINEPREFIX."""
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

WINE = shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"
WS_EX_TOOLWINDOW = 0x80
WS_EX_APPWINDOW = 0x40000


from test_wine import find_window, geometry, xdotool


def rows(text):
    """'x,y,w,h;...' as a list of tuples."""
    return [tuple(int(v) for v in item.split(",")) for item in text.split(";") if item]


def probe_folder(test_class):
    """A folder of its own with shape_probe.exe and the Tcl/Tk library, removed after the class."""
    folder = tempfile.mkdtemp(prefix="brenlow-shapes-")
    test_class.addClassCleanup(shutil.rmtree, folder, True)
    shutil.copy2(os.environ["SHAPE_PROBE"], folder)
    dist = os.environ["DIST"]
    for name in os.listdir(dist):
        if name.lower().endswith(".dll") or name == "lib":
            os.symlink(os.path.join(dist, name), os.path.join(folder, name))
    return folder


class ShapeProbe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = probe_folder(cls)
        result = subprocess.run([WINE, os.path.join(folder, "shape_probe.exe")], capture_output=True, text=True,
                                timeout=120, cwd=folder)
        cls.lines = result.stdout.splitlines()

    def findings(self, kind):
        return [line.split(" ", 1)[1] for line in self.lines if line.startswith(kind + " ")]

    def test_the_x11_shape_is_the_windows_region(self):
        regions = self.findings("region")
        self.assertEqual(len(regions), 8, self.lines)
        for finding in regions:
            with self.subTest(finding.split(" system=")[0]):
                arguments, rest = finding.split(" system=")
                system, computed = rest.split(" computed=")
                self.assertEqual(rows(system), rows(computed))
                width, height, _, _ = (int(v) for v in arguments.split())
                # Windows leaves out the control's last row and column.
                self.assertEqual(sum(r[3] for r in rows(system)), height - 1)
                self.assertEqual(max(r[0] + r[2] for r in rows(system)), width - 1)

    def test_corners_are_cut_by_the_ellipse(self):
        finding = next(f for f in self.findings("region") if f.startswith("200 100 20 20 "))
        system = rows(finding.split(" system=")[1].split(" computed=")[0])
        self.assertEqual(system[0], (7, 0, 185, 1))
        self.assertIn((0, 7, 199, 85), system)
        self.assertEqual(system[-1], (7, 98, 185, 1))

    def test_a_rounded_toplevel_is_cut_on_its_frame_and_again_after_each_resize(self):
        toplevels = self.findings("toplevel")
        self.assertEqual(len(toplevels), 3, self.lines)
        for finding in toplevels:
            with self.subTest(finding.split(" frame=")[0]):
                arguments, rest = finding.split(" frame=")
                frame, rest = rest.split(" content=")
                content, computed = rest.split(" computed=")
                # The frame is the window Windows composes: without its region the corners show.
                self.assertEqual(rows(frame), rows(computed))
                self.assertEqual(rows(content), rows(computed))
                width, height, _, _ = (int(v) for v in arguments.split())
                self.assertEqual(sum(r[3] for r in rows(frame)), height - 1)
                self.assertEqual(max(r[0] + r[2] for r in rows(frame)), width - 1)
        self.assertEqual([f.split(" frame=")[0] for f in toplevels],
                         ["300 200 30 24", "360 240 30 24", "250 150 30 24"])

    def test_the_taskbar_step_makes_the_frame_an_app_window(self):
        (finding,) = self.findings("exstyle")
        before, after = (int(part.split("=")[1], 16) for part in finding.split())
        self.assertTrue(before & WS_EX_TOOLWINDOW, finding)
        self.assertFalse(before & WS_EX_APPWINDOW, finding)
        self.assertFalse(after & WS_EX_TOOLWINDOW, finding)
        self.assertTrue(after & WS_EX_APPWINDOW, finding)
        self.assertEqual(after & ~(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), before & ~(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW))
        self.assertEqual(self.findings("state"), ["normal"])


class ProbeWindow:
    """shape_probe.exe window: its output lines as they come, and commands to it through a file."""

    def __init__(self, folder, bordersize, ellipse):
        self.lines = []
        self.commands = os.path.join(folder, "commands.txt")
        open(self.commands, "w").close()
        self.process = subprocess.Popen([WINE, os.path.join(folder, "shape_probe.exe"), "window", str(bordersize),
                                         str(ellipse), "commands.txt"], cwd=folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def send(self, command):
        with open(self.commands, "a") as f:
            f.write(command + "\n")

    def wait_for(self, predicate, timeout=20, since=0):
        """The first line from index `since` on that satisfies predicate, waited for; None if none came."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines[since:]:
                if predicate(line):
                    return line
            if time.monotonic() > deadline or self.process.poll() is not None:
                return None
            time.sleep(0.05)

    def state(self, since=0):
        """(width, height, x, y, region ok) of the last state line from index `since` on, or None."""
        states = [line.split() for line in self.lines[since:] if line.startswith("state ")]
        if not states:
            return None
        last = states[-1]
        return int(last[1]), int(last[2]), int(last[3]), int(last[4]), last[5] == "region=ok"

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send("quit")
                self.process.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait(timeout=20)


def pointer(*steps, pause=0.15):
    """Each step an xdotool command (a tuple of its words), with a pause after it."""
    for step in steps:
        xdotool(*(str(word) for word in step))
        time.sleep(pause)


class ControllerWithARealPointer(unittest.TestCase):
    """A rounded borderless window of 400 x 300 at +100+100 with strips 6 pixels deep and corners of a
    radius of 8, driven by the real pointer; points are in the window's coordinates."""
    LEFT, TOP, WIDTH, HEIGHT = 100, 100, 400, 300

    @classmethod
    def setUpClass(cls):
        cls.folder = probe_folder(cls)
        cls.probe = ProbeWindow(cls.folder, 6, 16)

        def stop():
            cls.probe.stop()
            subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)

        cls.addClassCleanup(stop)
        if cls.probe.wait_for(lambda line: line == "ready", 60) is None:
            raise AssertionError(f"the probe window did not show: {cls.probe.lines}")

    def setUp(self):
        self.reset()

    def reset(self):
        """The window anew, as at the start, with the pointer away from it."""
        pointer(("mouseup", 1), ("mousemove", 5, 5))
        self.mark = len(self.probe.lines)
        self.probe.send("reset")
        self.assertIsNotNone(self.probe.wait_for(lambda line: line == "ready", 30, self.mark), self.probe.lines[-20:])
        time.sleep(0.3)

    def at(self, point):
        return self.LEFT + point[0], self.TOP + point[1]

    def settled(self, expected):
        """The window's last reported state once it is `expected` (width, height, x, y), waited for."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.probe.send("report")
            time.sleep(0.2)
            state = self.probe.state(self.mark)
            if state is not None and state[:4] == expected:
                return state
        return self.probe.state(self.mark)

    def test_every_corner_and_edge_resizes_from_every_way_of_coming_to_it(self):
        # (name, point on the strips, outward x, outward y)
        targets = [("top-left", (4, 4), -1, -1), ("top-right", (395, 4), 1, -1), ("bottom-left", (4, 295), -1, 1),
                   ("bottom-right", (395, 295), 1, 1), ("top", (200, 2), 0, -1), ("bottom", (200, 297), 0, 1),
                   ("left", (2, 150), -1, 0), ("right", (397, 150), 1, 0)]
        first = True
        for name, at, sx, sy in targets:
            ways = [("diagonally from inside", (-90 * sx if sx else 60, -90 * sy if sy else 60), False)]
            if sy:
                ways.append(("along the top or bottom edge", (-150 * sx if sx else -100, 0), False))
            if sx:
                ways.append(("along the left or right edge", (0, -120 * sy if sy else -80), False))
            ways.append(("from outside the window", (40 * sx if sx else 20, 40 * sy if sy else 20), True))
            for way, v, inward in ways:
                with self.subTest(f"{name}, {way}"):
                    if not first:
                        self.reset()
                    first = False
                    path = [(at[0] + int(k * v[0]), at[1] + int(k * v[1])) for k in (1.0, 0.5, 0.2)] + [at]
                    pointer(*(("mousemove", *self.at(p)) for p in path))
                    sign = -1 if inward else 1
                    dx = sign * 30 * sx if sx else 17
                    dy = sign * 20 * sy if sy else 13
                    pointer(("mousedown", 1), ("mousemove", *self.at((at[0] + dx // 2, at[1] + dy // 2))),
                            ("mousemove", *self.at((at[0] + dx, at[1] + dy))), ("mouseup", 1))
                    mx, my = (dx if sx else 0), (dy if sy else 0)
                    expected = (self.WIDTH + sx * mx, self.HEIGHT + sy * my, self.LEFT + (mx if sx < 0 else 0),
                                self.TOP + (my if sy < 0 else 0))
                    state = self.settled(expected)
                    events = [line for line in self.probe.lines[self.mark:] if not line.startswith("state ")]
                    self.assertEqual(state[:4] if state else None, expected, events)
                    # The corners are cut on the frame at the new size.
                    self.assertTrue(state[4], self.probe.lines[-1])
        self.assertEqual([line for line in self.probe.lines if line.startswith("bgerror")], [])

    def test_closing_with_its_own_button_leaves_no_background_error(self):
        pointer(("mousemove", *self.at((260, 70))), ("click", 1))
        self.assertIsNotNone(self.probe.wait_for(lambda line: line == "closed", 10, self.mark),
                             self.probe.lines[self.mark:])
        time.sleep(0.5)
        self.assertEqual([line for line in self.probe.lines[self.mark:] if line.startswith("bgerror")], [])


class GalleryShapedWindow(unittest.TestCase):
    def test_open_drag_resize_and_close_the_shaped_window(self):
        folder = os.environ["GALLERY"]
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        process = subprocess.Popen([WINE, os.path.join(folder, "Gallery.exe")], cwd=folder,
                                   stdout=subprocess.DEVNULL, stderr=errors)

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait(timeout=30)
            subprocess.run(["wineserver", "-k"], timeout=60, capture_output=True)

        self.addCleanup(stop)
        main = find_window("Fun gallery")
        time.sleep(1)
        _, _, x, y = geometry(main)
        # "Open a shaped window" in the placement section.
        xdotool("mousemove", str(x + 578), str(y + 246), "click", "1")
        shaped = find_window("Fun gallery: shaped window", 30)
        time.sleep(1)
        width, height, left, top = geometry(shaped)
        self.assertEqual((width, height), (420, 280))
        # A drag on its background moves it by the pointer's travel.
        xdotool("mousemove", str(left + 300), str(top + 90))
        time.sleep(0.3)
        xdotool("mousedown", "1")
        time.sleep(0.3)
        xdotool("mousemove", str(left + 340), str(top + 120))
        time.sleep(0.3)
        xdotool("mouseup", "1")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and geometry(shaped)[2:] != (left + 40, top + 30):
            time.sleep(0.2)
        self.assertEqual(geometry(shaped), (420, 280, left + 40, top + 30))
        # Its right edge: the strip shows near the edge, and a drag on it widens the window, also
        # when the pointer runs ahead of the strip.
        left, top = left + 40, top + 30
        for point in ((left + 400, top + 150), (left + 417, top + 150)):
            xdotool("mousemove", str(point[0]), str(point[1]))
            time.sleep(0.3)
        xdotool("mousedown", "1")
        time.sleep(0.3)
        for dx in (20, 60, 50):
            xdotool("mousemove", str(left + 417 + dx), str(top + 150))
            time.sleep(0.3)
        xdotool("mouseup", "1")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and geometry(shaped)[0] != 470:
            time.sleep(0.2)
        self.assertEqual(geometry(shaped), (470, 280, left, top))
        # Its bottom-right corner, come to diagonally over the card, inside the rounded outline.
        pointer(("mousemove", left + 300, top + 200), ("mousemove", left + 400, top + 250),
                ("mousemove", left + 465, top + 275), ("mousedown", 1), ("mousemove", left + 480, top + 285),
                ("mousemove", left + 495, top + 295), ("mouseup", 1), pause=0.3)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and geometry(shaped)[:2] != (500, 300):
            time.sleep(0.2)
        self.assertEqual(geometry(shaped), (500, 300, left, top))
        # Its own Close button (x 0.7, y 0.7, 90 wide, 0.15 high) closes it, and no handler of the
        # window's controller runs after it is gone.
        pointer(("mousemove", left + 395, top + 232), ("click", 1), pause=0.3)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and geometry(shaped) is not None:
            time.sleep(0.2)
        self.assertIsNone(geometry(shaped))
        time.sleep(0.5)
        errors.seek(0)
        self.assertNotIn(b"invalid command name", errors.read())


if __name__ == "__main__":
    unittest.main()
