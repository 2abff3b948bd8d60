"""The built program on a virtual screen: title, size and centred place of its window."""
import os
import subprocess
import unittest

from support import Program


class WindowTest(unittest.TestCase):
    def test_window_is_titled_sized_and_centred_on_the_screen(self):
        width, height = (int(v) for v in os.environ["SCREEN_SIZE"].split("x"))
        with Program() as program:
            window = program.wait_for_window("Upgrade FW Info Tools")
            geometry = program.geometry(window)
        self.assertEqual(geometry, (476, 406, (width - 476) // 2, (height - 406) // 2))


if __name__ == "__main__":
    unittest.main()
