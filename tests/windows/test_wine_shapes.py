"""Window regions, the taskbar step and the gallery's shaped window in the Windows build under Wine.

shape_probe.exe cuts a control's window with the runtime's ShowRoundedRectangle for a table of sizes
and prints the region Windows (GDI) reports next to the region the runtime computes for X11 from the
same arguments; then it attaches a controller to a borderless toplevel and prints the frame window's
extended style before and after the taskbar step. The gallery scenario opens the shaped window with a
real click and drags it by its background.

Environment: SHAPE_PROBE (shape_probe.exe), DIST (the shipped folder: DLLs and lib), GALLERY (the
gallery's folder), WINEPREFIX."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

WINE = shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"
WS_EX_TOOLWINDOW = 0x80
WS_EX_APPWINDOW = 0x40000


from test_wine import find_window, geometry, xdotool


def rows(text):
    """'x,y,w,h;...' as a list of tuples."""
    return [tuple(int(v) for v in item.split(",")) for item in text.split(";") if item]


class ShapeProbe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="brenlow-shapes-")
        cls.addClassCleanup(shutil.rmtree, folder, True)
        shutil.copy2(os.environ["SHAPE_PROBE"], folder)
        dist = os.environ["DIST"]
        for name in os.listdir(dist):
            if name.lower().endswith(".dll") or name == "lib":
                os.symlink(os.path.join(dist, name), os.path.join(folder, name))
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

    def test_the_taskbar_step_makes_the_frame_an_app_window(self):
        (finding,) = self.findings("exstyle")
        before, after = (int(part.split("=")[1], 16) for part in finding.split())
        self.assertTrue(before & WS_EX_TOOLWINDOW, finding)
        self.assertFalse(before & WS_EX_APPWINDOW, finding)
        self.assertFalse(after & WS_EX_TOOLWINDOW, finding)
        self.assertTrue(after & WS_EX_APPWINDOW, finding)
        self.assertEqual(after & ~(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), before & ~(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW))
        self.assertEqual(self.findings("state"), ["normal"])


class GalleryShapedWindow(unittest.TestCase):
    def test_open_and_drag_the_shaped_window(self):
        folder = os.environ["GALLERY"]
        process = subprocess.Popen([WINE, os.path.join(folder, "Gallery.exe")], cwd=folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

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


if __name__ == "__main__":
    unittest.main()
