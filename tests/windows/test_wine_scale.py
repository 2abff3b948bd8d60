"""The Windows build at the display's scale: the system DPI (LogPixels in Wine's registry) at 96, 120,
144 and 192 dpi. scale_probe.exe builds the firmware window and the gallery in the program's way (a
DPI-aware manifest) and prints the scale, the window's geometry, the controls' places and every text
that does not fit its control; the program itself shows its window at the scaled size, centred.

Environment: SCALE_PROBE (scale_probe.exe), UNDER_TEST, FAKE_TOOL, DIST, GALLERY, WINEPREFIX."""
import os
import shutil
import subprocess
import tempfile
import unittest

from test_wine import TITLE, WINE, WineCase, geometry, sign_package, windows_path

SCREEN = (1920, 1080)

# dpi, scale, the window's size, and the places of Form_1, Button_4 and Label_7 (x, y, width, height).
ROWS = [
    (96, 1.0, (476, 406), (0, 0, 476, 406), (39, 287, 300, 74), (35, 50, 415, 120)),
    (120, 1.25, (595, 508), (0, 0, 595, 508), (49, 359, 375, 93), (44, 63, 519, 150)),
    (144, 1.5, (714, 609), (0, 0, 714, 609), (59, 431, 450, 111), (53, 75, 623, 180)),
    (192, 2.0, (952, 812), (0, 0, 952, 812), (78, 574, 600, 148), (70, 100, 830, 240)),
]


def set_dpi(dpi):
    """The system DPI of the prefix, as the display settings set it; later processes take it."""
    subprocess.run([WINE, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", str(dpi), "/f"], capture_output=True, timeout=120, check=True)


def findings(lines, kind):
    return [line.split(" ", 1)[1] for line in lines if line.startswith(kind + " ")]


class WineScale(WineCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="brenlow-scale-")
        os.makedirs(os.path.join(cls.folder, "Orvald"))
        shutil.copy2(os.environ["SCALE_PROBE"], cls.folder)
        os.symlink(os.path.join(os.environ["DIST"], "lib"), os.path.join(cls.folder, "lib"))
        shutil.copy2(os.environ["FAKE_TOOL"], os.path.join(cls.folder, "Orvald", "Quillmont.exe"))
        sign_package(os.path.join(cls.folder, "Orvald"))
        with open(os.path.join(cls.folder, "Orvald", "report.txt"), "w", newline="") as f:
            f.write("Firmware Revision : 56230a17\r\n")

    @classmethod
    def tearDownClass(cls):
        set_dpi(96)  # the prefix is shared with the other scenarios
        shutil.rmtree(cls.folder, True)

    def probe(self, *args):
        result = subprocess.run([WINE, os.path.join(self.folder, "scale_probe.exe"), *args], capture_output=True,
                                text=True, timeout=120, cwd=self.folder)
        lines = result.stdout.splitlines()
        self.assertEqual(findings(lines, "error"), [], lines)
        return lines

    def test_the_firmware_window_and_the_gallery_at_each_scale(self):
        for dpi, scale, size, form1, button4, label7 in ROWS:
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                lines = self.probe("window", windows_path(self.folder))
                self.assertEqual([float(v) for v in findings(lines, "scale")], [scale], lines)
                self.assertEqual(findings(lines, "screen"), ["%dx%d" % SCREEN], lines)
                x, y = (SCREEN[0] - size[0]) // 2, (SCREEN[1] - size[1]) // 2
                self.assertEqual(findings(lines, "geometry"), [f"{size[0]}x{size[1]}+{x}+{y}"], lines)
                places = {p.split()[0]: tuple(int(v) for v in p.split()[1:]) for p in findings(lines, "place")}
                self.assertEqual(places, {"Form_1": form1, "Button_4": button4, "Label_7": label7})
                self.assertEqual(findings(lines, "texts"), ["6"], lines)
                self.assertEqual(findings(lines, "misfit"), [], lines)

                lines = self.probe("gallery", windows_path(os.environ["GALLERY"]))
                self.assertEqual([float(v) for v in findings(lines, "scale")], [scale], lines)
                self.assertGreater(int(findings(lines, "texts")[0]), 10, lines)
                self.assertEqual(findings(lines, "misfit"), [], lines)

    def test_the_program_shows_its_window_scaled_and_centred(self):
        set_dpi(144)
        p = self.run_program("Firmware Revision : 56240b31\r\n")
        window = p.window(TITLE)
        p.wait_for_start_up_check()
        width, height, x, y = geometry(window)
        self.assertEqual((width, height), (714, 609))
        # Centred on the screen: Wine puts the client area inside its own frame, a few pixels in (the
        # frame and its caption grow with the scale too).
        self.assertLessEqual(abs(x - (SCREEN[0] - 714) // 2), 10 * 1.5)
        self.assertLessEqual(abs(y - (SCREEN[1] - 609) // 2), 30 * 1.5)


if __name__ == "__main__":
    unittest.main()
