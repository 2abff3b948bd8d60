"""The Windows image component under Wine: the gallery's sample picture, decoded by the Windows Imaging
Component and scaled by the runtime's Lanczos3 resampler, fills the label and the button at their
sizes; and the Windows component gives the picture that Linux gives (decoded smaller where the
decoder can, a band of rows at a time).

Environment: GALLERY (the Windows gallery folder), IMAGE_SCALE_WINDOWS and IMAGE_SCALE_LINUX (the
image_scale tool of each build), WINEPREFIX."""
import ctypes
import ctypes.util
import math
import os
import shutil
import subprocess
import struct
import tempfile
import time
import unittest
import zlib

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


def psnr(a, b):
    """Peak signal-to-noise ratio in dB of two RGBA byte strings over their colour channels."""
    if len(a) != len(b) or not a:
        return 0.0
    total = sum((x - y) ** 2 for i, (x, y) in enumerate(zip(a, b)) if i % 4 != 3)
    return math.inf if total == 0 else 10 * math.log10(255 * 255 / (total / (len(a) * 3 // 4)))


def run_wine(command):
    """Runs a Windows program under Wine to its end, its output read from files: Wine's helper
    processes, which outlive it by seconds, would hold pipes open."""
    with tempfile.TemporaryFile("w+", errors="replace") as out, tempfile.TemporaryFile("w+", errors="replace") as err:
        run = subprocess.run(command, stdout=out, stderr=err, timeout=120)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, run.returncode, out.read(), err.read())


@unittest.skipUnless(os.environ.get("IMAGE_SCALE_WINDOWS") and os.environ.get("IMAGE_SCALE_LINUX"),
                     "the image_scale tools are not given")
class WineImageComponent(unittest.TestCase):
    def test_same_picture_as_libvips(self):
        with tempfile.TemporaryDirectory(prefix="image-wine-") as work:
            photo = os.path.join(work, "photo.jpg")
            subprocess.run([os.environ["IMAGE_SCALE_LINUX"], "--photo", photo, "1600", "1200"], check=True, timeout=60)
            for width, height in ((300, 74), (97, 203)):
                pictures = []
                for tool in ("IMAGE_SCALE_LINUX", "IMAGE_SCALE_WINDOWS"):
                    out = os.path.join(work, "%s-%dx%d.rgba" % (tool, width, height))
                    command = [os.environ[tool], photo, str(width), str(height), out]
                    if tool.endswith("WINDOWS"):
                        command = [WINE, command[0], "Z:" + photo.replace("/", "\\"), command[2], command[3],
                                   "Z:" + out.replace("/", "\\")]
                    subprocess.run(command, check=True, timeout=120, stdout=subprocess.DEVNULL)
                    with open(out, "rb") as f:
                        pictures.append(f.read())
                self.assertEqual(len(pictures[1]), width * height * 4)
                self.assertGreaterEqual(psnr(*pictures), 40.0, (width, height))

    def test_decoded_smaller_or_whole_as_on_linux(self):
        """Pictures decoded at 1/8 on Linux, at full size, and at the control's own size give the
        Linux picture. Wine's JPEG decoder does not offer to decode smaller, so a frame standing in
        for the Windows one (image_scale --fake) offers it: the component asks for the size Linux
        decodes at and takes that picture a band of at most 16 rows at a time; it keeps to the full
        size (in bands too) where the offer would not cover the control, is refused, or is not a
        JPEG's."""
        whole, eighth = "2000x1500", "250x188"
        cases = (
            # picture, the fake frame's offer (None: the decoder's own frame), control, what was
            # asked of the frame: the size asked of its closest size, the size its pixels were
            # copied from at full size ("frame") or smaller ("smaller")
            ("photo.jpg", None, (240, 180), None),
            ("photo.jpg", None, (1100, 700), None),
            ("small.jpg", None, (320, 240), None),
            ("photo.jpg", "nothing", (240, 180), {"frame": whole}),
            ("photo.jpg", "scales", (240, 180), {"closest": eighth, "smaller": eighth}),
            ("photo.jpg", "scales", (1100, 700), {"frame": whole}),
            ("photo.jpg", "refuses", (240, 180), {"closest": eighth, "frame": whole}),
            ("photo.jpg", "too-small", (300, 200), {"closest": "500x375", "frame": whole}),
            ("alpha.png", "scales", (100, 80), {"frame": "640x480"}),
        )
        pictures = {"photo.jpg": ("--photo", 2000, 1500), "small.jpg": ("--photo", 320, 240),
                    "alpha.png": ("--photo-alpha", 640, 480)}
        with tempfile.TemporaryDirectory(prefix="image-wine-") as work:
            for name, (kind, width, height) in pictures.items():
                subprocess.run([os.environ["IMAGE_SCALE_LINUX"], kind, os.path.join(work, name), str(width),
                                str(height)], check=True, timeout=60)
            for name, offer, (width, height), expected in cases:
                case = (name, offer, width, height)
                photo = os.path.join(work, name)
                linux_out = os.path.join(work, "linux.rgba")
                windows_out = os.path.join(work, "windows.rgba")
                subprocess.run([os.environ["IMAGE_SCALE_LINUX"], photo, str(width), str(height), linux_out],
                               check=True, timeout=60)
                command = [WINE, os.environ["IMAGE_SCALE_WINDOWS"]] + (["--fake", offer] if offer else [])
                command += ["Z:" + photo.replace("/", "\\"), str(width), str(height),
                            "Z:" + windows_out.replace("/", "\\")]
                run = run_wine(command)
                self.assertEqual(run.returncode, 0, (case, run.stderr))
                with open(linux_out, "rb") as f:
                    linux = f.read()
                with open(windows_out, "rb") as f:
                    windows = f.read()
                self.assertEqual(len(windows), width * height * 4, case)
                self.assertGreaterEqual(psnr(linux, windows), 40.0, case)
                if expected is not None:
                    asked = {line.split()[0]: line.split()[1:] for line in run.stdout.splitlines() if line.strip()}
                    self.assertEqual({what: sizes[0] for what, sizes in asked.items()}, expected, case)
                    for what in ("frame", "smaller"):
                        if what in asked:
                            self.assertLessEqual(int(asked[what][1]), 16, (case, "rows at a time"))

    def test_errors_name_the_file(self):
        with tempfile.TemporaryDirectory(prefix="image-wine-") as work:
            broken = os.path.join(work, "kaputt [1].png")
            with open(broken, "w") as f:
                f.write("not a picture")
            for path in (broken, os.path.join(work, "missing.jpg")):
                windows = "Z:" + path.replace("/", "\\")
                run = subprocess.run([WINE, os.environ["IMAGE_SCALE_WINDOWS"], windows, "10", "10", "Z:\\nul.rgba"],
                                     capture_output=True, text=True, timeout=120, errors="replace")
                self.assertNotEqual(run.returncode, 0, path)
                self.assertIn('"%s"' % windows, run.stderr)

    def test_a_picture_too_large_by_its_header_is_refused(self):
        """A BMP of 70 bytes whose header claims 20,000 x 8,948 pixels (just over the limit) is refused
        from the frame's size, before its pixels are asked for; a PNG of 70 bytes claiming
        1,000,000 x 1,000,000 is refused too (Wine's PNG decoder reads the pixels when the file is
        opened, and fails there)."""
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        width, height = 20000, 8948
        bmp = (struct.pack("<2sIHHI", b"BM", 14 + 40 + 16, 0, 0, 14 + 40) +
               struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, width * height * 4, 2835, 2835, 0, 0) +
               b"\0" * 16)
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1000000, 1000000, 8, 6, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
        with tempfile.TemporaryDirectory(prefix="image-wine-") as work:
            for name, data, cause in (("bomb.bmp", bmp, "20000x8948 pixels, more than the 178,956,970"),
                                      ("bomb.png", png, "")):
                path = os.path.join(work, name)
                with open(path, "wb") as f:
                    f.write(data)
                windows = "Z:" + path.replace("/", "\\")
                run = subprocess.run([WINE, os.environ["IMAGE_SCALE_WINDOWS"], windows, "300", "74", "Z:\\nul.rgba"],
                                     capture_output=True, text=True, timeout=120, errors="replace")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn('"%s"' % windows, run.stderr)
                self.assertIn(cause, run.stderr)

if __name__ == "__main__":
    unittest.main()
