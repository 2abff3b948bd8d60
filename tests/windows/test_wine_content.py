"""The Windows gallery under Wine: its sample picture, decoded by the Windows Imaging Component and
scaled by the runtime's Lanczos3 resampler, fills the label and the button at their sizes.

Environment: GALLERY (the Windows gallery folder), WINEPREFIX."""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import tempfile
import time
import unittest

GALLERY = os.environ["GALLERY"]
WINE = shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"
TITLE = "Fun gallery"

# The content section's controls in the window (section_content.cpp, inside the section's frame):
# (x, y, width, height), and how far around each the picture is looked for (left and right, above,
# below): the frame's title moves them by its font's height, and neighbours must stay outside.
LABEL = (22, 35, 120, 84)
BUTTON = (152, 35, 130, 40)
SEARCH = (6, 14, 6)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


class Screen:
    """Pixels of an X window through Xlib (XGetImage), as (r, g, b) rows."""

    def __init__(self):
        self.x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("no X display")

    def grab(self, window, x, y, width, height):
        image = self.x11.XGetImage(self.display, window, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise AssertionError("XGetImage failed")
        rows = []
        for j in range(height):
            row = []
            for i in range(width):
                p = self.x11.XGetPixel(image, i, j)
                row.append(((p >> 16) & 255, (p >> 8) & 255, p & 255))
            rows.append(row)
        return rows


def is_picture(rgb):
    """Sky blue or hill green of the sample picture; never the grey, white or black of the controls."""
    r, g, b = rgb
    return (b > 150 and b > r + 40) or (g > r + 20 and g > b + 30)


def picture_box(rows):
    """(left, top, right, bottom) of the picture pixels, exclusive at the right and bottom."""
    xs = [i for row in rows for i, p in enumerate(row) if is_picture(p)]
    ys = [j for j, row in enumerate(rows) if any(is_picture(p) for p in row)]
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


class WineGallery(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="gallery-wine-")
        # A copy of the folder under a name with a blank and non-ASCII letters.
        self.dir = os.path.join(self.root, "Galerie Übung")
        shutil.copytree(GALLERY, self.dir, symlinks=True)
        self.process = subprocess.Popen([WINE, os.path.join(self.dir, "Gallery.exe")], cwd=self.root,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                        errors="replace")

    def tearDown(self):
        self.process.kill()
        self.process.wait(timeout=30)
        self.process.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def window(self, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).stdout.split()
            if found:
                time.sleep(1.5)  # drawn
                return int(found[0])
            if self.process.poll() is not None:
                raise AssertionError("the gallery ended: " + self.process.stderr.read())
            time.sleep(0.2)
        raise AssertionError("the gallery window did not appear")

    def check_control(self, screen, window, control, name):
        x, y, width, height = control
        side, above, below = SEARCH
        rows = screen.grab(window, x - side, y - above, width + 2 * side, height + above + below)
        box = picture_box(rows)
        self.assertIsNotNone(box, name + " shows no picture")
        left, top, right, bottom = box
        # The picture covers the control inside its border (a few pixels each side), not its own
        # 160 x 120 pixels and not a part of them.
        self.assertLessEqual(abs((right - left) - width), 8, (name, box))
        self.assertLessEqual(abs((bottom - top) - height), 8, (name, box))
        # Stretched, not cropped: the top of the sky (darker than the horizon) at the top, the hills
        # at the bottom.
        r, g, b = rows[top + 1][left + 3]
        self.assertTrue(b > 190 and r < 100, (name, "top", (r, g, b)))
        r, g, b = rows[bottom - 2][left + 3]
        self.assertTrue(g > r + 20 and g > b + 30, (name, "bottom", (r, g, b)))

    def test_picture_fills_the_label_and_the_button(self):
        window = self.window()
        screen = Screen()
        self.check_control(screen, window, LABEL, "label")
        self.check_control(screen, window, BUTTON, "button")


if __name__ == "__main__":
    unittest.main()
