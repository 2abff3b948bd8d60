"""Style files and file helpers in the Windows build under Wine: a walk of a folder whose names
have blanks and non-ASCII letters (paths joined with backslashes, links and order as Windows lists
them), the style file found by the walk read into its table with named fonts, a text written
with CR LF line ends and read back with LF, and a file marked read-only that a write leaves alone.

Environment: DIST (the shipped folder, for the Tcl/Tk DLLs and library), STYLE_PROBE
(style_probe.exe), WINEPREFIX."""
import os
import shutil
import subprocess
import tempfile
import unittest

DIST = os.environ["DIST"]
STYLE_PROBE = os.environ["STYLE_PROBE"]
WINE = shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"

STYLE = ('style = Style()\r\n'
         'style.configure(".TLabel",background="#efefef",font=("Courier New",13,"bold"))\r\n'
         'style.map(".TButton",foreground=[("pressed","red")])\r\n'
         'style.configure(".TBüttön",foreground="#123456",text="Grüße [set x] {y}")\r\n')


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class StyleFilesUnderWine(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fun-style-wine-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.program = os.path.join(self.root, "program")
        os.makedirs(self.program)
        shutil.copy2(STYLE_PROBE, os.path.join(self.program, "style_probe.exe"))
        for name in os.listdir(DIST):
            if name.lower().endswith(".dll") or name == "lib":
                os.symlink(os.path.join(DIST, name), os.path.join(self.program, name))
        # The walked folder, with blanks and non-ASCII letters in its names.
        self.folder = os.path.join(self.root, "data")
        tree = {
            "Prüfung Ordner/Bild ä.PNG": b"png",
            "Prüfung Ordner/Übersicht.txt": b"text",
            "Prüfung Ordner/Unter ordner/tief.png": b"png",
            "Prüfung Ordner/Unter ordner/Formular.style": STYLE.encode("utf-8"),
            "Prüfung Ordner/.git/HEAD": b"ref",
            "Prüfung Ordner/gcm.cache/m.gcm": b"gcm",
            "Grüße.png": b"png",
        }
        for relative, data in tree.items():
            path = os.path.join(self.folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def run_probe(self):
        report = os.path.join(self.root, "report.txt")
        subprocess.run([WINE, os.path.join(self.program, "style_probe.exe"), windows_path(self.folder),
                        windows_path(report)], cwd=self.root, timeout=120, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.assertTrue(os.path.exists(report), "the probe wrote no report")
        with open(report, "rb") as f:
            data = f.read()
        self.assertNotIn(b"\r\n\r\n", data)
        lines = data.decode("utf-8").split("\r\n")
        self.assertEqual(lines[-1], "")
        facts = {}
        for line in lines[:-1]:
            kind, _, rest = line.partition("\t")
            facts.setdefault(kind, []).append(rest)
        self.assertNotIn("error", facts, facts.get("error"))
        return facts

    def test_walk_style_file_and_text_with_non_ascii_names(self):
        facts = self.run_probe()
        base = windows_path(self.folder)
        folder = base + "\\Prüfung Ordner"
        sub = folder + "\\Unter ordner"
        self.assertEqual(sorted(facts["walk"]), sorted([
            folder, folder + "\\Bild ä.PNG", folder + "\\Übersicht.txt", sub, sub + "\\tief.png",
            sub + "\\Formular.style", base + "\\Grüße.png"]))
        # Depth first: each folder stands before its contents.
        walk = facts["walk"]
        self.assertLess(walk.index(folder), walk.index(sub))
        self.assertLess(walk.index(sub), walk.index(sub + "\\tief.png"))
        self.assertEqual(sorted(facts["png"]), sorted([folder + "\\Bild ä.PNG", sub + "\\tief.png",
                                                       base + "\\Grüße.png"]))
        self.assertEqual(facts["style"], [
            ".TLabel\tfont\tCourier New/13/bold",
            ".TLabel\tbackground\t#efefef",
            ".TBüttön\tforeground\t#123456",
            ".TBüttön\ttext\tGrüße [set x] {y}",
        ])
        self.assertEqual(facts["wrote"], ["True"])
        self.assertEqual(facts["read"], ["eins\\nzwei: Grüße\\n"])
        self.assertEqual(facts["missing"], ["none"])
        with open(os.path.join(self.folder, "written.txt"), "rb") as f:
            self.assertEqual(f.read(), "eins\r\nzwei: Grüße\r\n".encode("utf-8"))
        # A file marked read-only is refused and stays as it was.
        self.assertEqual(facts["read-only"], ["refused\tcannot write \""])
        self.assertEqual(facts["read-only content"], ["kept"])
        # The replace-by-rename write leaves no temporary file behind.
        self.assertEqual(sorted(os.listdir(self.folder)), ["Grüße.png", "Prüfung Ordner", "read-only.txt", "written.txt"])


if __name__ == "__main__":
    unittest.main()
