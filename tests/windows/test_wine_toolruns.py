"""Tool runs of the Windows program under Wine that a hostile or careless tool cannot fool: no key
or click during a run starts a second one, a run ends when the tool ends although it left a process
holding its output, and a flood of output neither exhausts memory nor hides the success text.

Environment: as test_wine."""
import os
import time
import unittest

import test_wine
from test_wine import BUTTON_CENTRE, CHECKED, OLD, TITLE, geometry, wait_until, windows_path, xdotool

KEYS = ["Tab", "space", "Tab", "Return", "KP_Enter", "shift+Tab", "space", "alt+u", "Tab", "Tab", "space"]


def write(program, name, text):
    with open(os.path.join(program.dir, "Orvald", name), "w", newline="") as f:
        f.write(text)


class WineToolRunTest(test_wine.WineCase):
    def program_with(self, files, report=OLD):
        """The program started with the fake tool and the behaviour files given (name -> text)."""
        p = self.run_program(report, start=False)
        for name, text in files.items():
            write(p, name, text)
        p.start()
        return p

    def keys_and_clicks_at(self, window):
        width, height, x, y = geometry(window)
        xdotool("mousemove", str(x + 200), str(y + 240))
        xdotool("key", "--delay", "80", *KEYS)
        xdotool("mousemove", str(x + BUTTON_CENTRE[0]), str(y + BUTTON_CENTRE[1]), "click", "1")
        xdotool("key", "--delay", "80", *KEYS)

    def upgrade_and_restart(self, p):
        window = p.window(TITLE)
        p.wait_for_start_up_check()
        width, height, x, y = geometry(window)
        xdotool("mousemove", str(x + BUTTON_CENTRE[0]), str(y + BUTTON_CENTRE[1]), "click", "1")
        return window

    def test_keys_and_clicks_during_an_upgrade_start_nothing(self):
        p = self.program_with({"upgrade-delay.txt": "5"})
        window = self.upgrade_and_restart(p)
        time.sleep(1.0)
        self.keys_and_clicks_at(window)
        p.close_box()
        self.assertTrue(wait_until(lambda: p.restarts(), 30))
        time.sleep(1.5)  # a second run, had one started, would have logged by now
        # The start-up check, the keeper's check under the lock, the flash.
        self.assertEqual(p.calls(), ["-info disk 0", "-info disk 0", f"-upgrade disk 0 1 {CHECKED}Pellwick.fluf"])
        self.assertEqual(p.restarts(), ["restart requested: -r -t 0"])

    def test_keys_and_clicks_during_the_start_up_check_start_nothing(self):
        p = self.program_with({"info-delay.txt": "5"})
        window = p.window(TITLE)
        self.keys_and_clicks_at(window)
        p.wait_for_start_up_check()
        time.sleep(2.0)
        self.assertEqual(p.calls(), ["-info disk 0"])
        self.assertEqual(p.restarts(), [])
        self.assertTrue(p.gone("info", 1))

    def test_a_tool_that_leaves_a_process_behind(self):
        p = self.program_with({"leave-behind": ""})
        p.wait_for_start_up_check()
        out = "".join(p.output)
        self.assertIn("result=Model : X\nFirmware Revision : 56230a17\n", out)  # judged, not cut off
        self.upgrade_and_restart(p)
        p.close_box()
        self.assertTrue(wait_until(lambda: p.restarts(), 30))

    def test_a_flood_before_the_success_text(self):
        p = self.program_with({"upgrade-flood.txt": str(200 << 20)})
        self.upgrade_and_restart(p)
        p.close_box(timeout=180)
        self.assertTrue(wait_until(lambda: p.restarts(), 30))
        self.assertIn("only the first", "".join(p.output))


if __name__ == "__main__":
    unittest.main()
