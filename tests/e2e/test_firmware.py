"""The built program with fake firmware tools and with the simulator: what it logs, its dialogs,
a real click on the upgrade button and the (recorded) restart."""
import os
import re
import shutil
import time
import unittest

from support import (BUTTON_CENTRE, FWSIM_DIR, PACKAGE_FILES, Program, click, close_box, fake_tool, wait_for, without_notes,
                     xdotool)

OLD_REPORT = "Model : X\r\nFirmware Revision : 56230a17\r\n"


class FirmwareTest(unittest.TestCase):
    def test_start_up_check_logs_the_query_and_the_report(self):
        with Program(dir_name="my app", tools={"Quillmont.exe": fake_tool(OLD_REPORT)}) as p:
            p.wait_for_window("Upgrade FW Info Tools")
            p.wait_for_start_up_check()
            out = p.stop()
        tool = os.path.join(p.dir, "Orvald", "Quillmont.exe")
        self.assertEqual("\n".join(without_notes(out)) + "\n",
                         f"commands={tool} -info disk 0\nresult=Model : X\nFirmware Revision : 56230a17\n\n")

    def test_no_package_warns_runs_nothing_and_the_window_stays(self):
        with Program() as p:
            close_box(p)
            window = p.wait_for_window("Upgrade FW Info Tools")
            time.sleep(0.3)
            self.assertIsNone(p.process.poll())
            out = p.stop()
        self.assertEqual(without_notes(out), [])
        self.assertIn("note=the firmware package was refused (package.manifest: no manifest); its tool was not run\n",
                      out)
        self.assertTrue(window)

    def test_a_click_runs_the_upgrade_then_the_box_then_the_restart(self):
        tools = {"Quillmont.exe": fake_tool(OLD_REPORT, "Writing 100%\r\nUpgrade completed\r\n")}
        with Program(dir_name="with blanks", tools=tools) as p:
            window = p.wait_for_window("Upgrade FW Info Tools")
            p.wait_for_start_up_check()
            click(window, *BUTTON_CENTRE)
            close_box(p)
            wait_for(lambda: p.restart_requests(), what="the restart")
            time.sleep(0.2)
            self.assertIsNone(p.process.poll())  # the program goes on until the restart ends it
            out = p.stop()
            with open(os.path.join(p.dir, "Orvald", "calls.log")) as f:
                calls = f.read().splitlines()
            restarts = p.restart_requests()
        tool = os.path.join(p.dir, "Orvald", "Quillmont.exe")
        image = os.path.join(p.dir, "Orvald", "Pellwick.fluf")
        self.assertEqual(without_notes(out)[-1], f"{tool} -upgrade disk 0 1 {image}")
        # The start-up check, the keeper's check under the lock, the flash.
        # The tool is handed the image's checked copy; the log keeps the path the folder shows.
        self.assertEqual(calls[:2], ["-info disk 0", "-info disk 0"])
        self.assertRegex(calls[2], "^-upgrade disk 0 1 " + re.escape(p.root) + "/package-[A-Za-z0-9]{6}/Pellwick.fluf$")
        self.assertEqual(len(calls), 3)
        self.assertEqual(restarts, ["restart requested: -r -t 0"])

    def test_each_press_logs_and_runs_once_and_a_missing_tool_is_refused(self):
        tools = {"Quillmont.exe": fake_tool(OLD_REPORT, "Error: flash failed\r\n")}
        with Program(tools=tools) as p:
            window = p.wait_for_window("Upgrade FW Info Tools")
            p.wait_for_start_up_check()
            calls_log = os.path.join(p.dir, "Orvald", "calls.log")
            for presses in (1, 2):
                click(window, *BUTTON_CENTRE)
                wait_for(lambda: open(calls_log).read().count("-upgrade") == presses, what=f"upgrade run {presses}")
            os.remove(os.path.join(p.dir, "Orvald", "Quillmont.exe"))
            click(window, *BUTTON_CENTRE)
            close_box(p)  # the package is damaged now: said, and nothing runs
            self.assertEqual(open(calls_log).read().count("-upgrade"), 2)
            self.assertEqual(p.restart_requests(), [])
            out = p.stop()
        upgrade = f"{os.path.join(p.dir, 'Orvald', 'Quillmont.exe')} -upgrade disk 0 1 " \
                  f"{os.path.join(p.dir, 'Orvald', 'Pellwick.fluf')}"
        self.assertEqual(without_notes(out)[-3:], [upgrade] * 3)

    def test_found_through_the_search_path(self):
        with Program(dir_name="on path", tools={"Quillmont.exe": fake_tool(OLD_REPORT)}, start=False) as p:
            env = dict(p.env, PATH=p.dir + os.pathsep + os.environ.get("PATH", ""))
            p.start(argv0="Brenlow", cwd="/", env=env)
            p.wait_for_window("Upgrade FW Info Tools")
            p.wait_for_start_up_check()
            out = p.stop()
        self.assertEqual(without_notes(out)[0], f"commands={os.path.join(p.dir, 'Orvald', 'Quillmont.exe')} -info disk 0")

    @unittest.skipUnless(FWSIM_DIR, "the simulator's location is not given")
    def test_whole_flow_with_the_simulator(self):
        with Program(dir_name="demo", start=False) as p:
            for name in PACKAGE_FILES:
                shutil.copy2(os.path.join(FWSIM_DIR, name), os.path.join(p.dir, "Orvald", name))
            p.start()
            window = p.wait_for_window("Upgrade FW Info Tools")
            p.wait_for_start_up_check()
            click(window, *BUTTON_CENTRE)
            close_box(p, timeout=30)
            wait_for(lambda: p.restart_requests(), what="the restart")
            first = p.stop()
            p.start()
            p.wait_for_window("Upgrade FW Info Tools")
            p.wait_for_start_up_check()
            second = p.stop()
        self.assertIn("Firmware Revision : 56230a17", first)
        self.assertIn("Firmware Revision : 56240b31", second)
        self.assertNotIn("56230a17", second)


if __name__ == "__main__":
    unittest.main()
