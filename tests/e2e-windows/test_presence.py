"""The presence check of platesep.exe under wine: without `magick` on the
Windows PATH, or with it only in the current directory or behind a relative
PATH entry, every command line ends with the critical message and status 1
before anything else happens. On a console the message arrives as wide text,
readable whatever the console's code page."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_support import MAGICK_DIR, MAGICK_MISSING, PROGRAM, TempDir, log_records, run, win_path  # noqa: E402


class PresenceTest(unittest.TestCase):
    def assert_missing(self, result, what):
        status, out, err = result
        self.assertEqual(1, status, what)
        self.assertEqual(b"", out, what)
        self.assertTrue(err.endswith(b"\n"), what)
        self.assertEqual([MAGICK_MISSING], log_records(err), what)

    def test_no_magick_on_path_whatever_the_command_line(self):
        for args in ([], ["-h"], ["--help"], ["-x"], ["-t", "5", "in.tif"], ["нет файла.tif"]):
            self.assert_missing(run(args), args)

    def test_magick_in_current_directory_does_not_count(self):
        with TempDir() as tmp:
            shutil.copy(os.path.join(MAGICK_DIR, "magick.exe"), os.path.join(tmp, "magick.exe"))
            self.assert_missing(run(["-h"], cwd=tmp), "no PATH entry")
            # An empty PATH entry means the current directory, too.
            self.assert_missing(run(["-h"], winepath=";", cwd=tmp), "empty entry")

    def test_relative_and_drive_relative_entries_do_not_count(self):
        with TempDir() as tmp:
            os.makedirs(os.path.join(tmp, "im"))
            shutil.copy(os.path.join(MAGICK_DIR, "magick.exe"), os.path.join(tmp, "im", "magick.exe"))
            self.assert_missing(run(["-h"], winepath="im", cwd=tmp), "relative entry")
            self.assert_missing(run(["-h"], winepath=".\\im", cwd=tmp), "dot entry")
            # A Linux path is rooted on the current drive only: it depends on
            # where the process stands, like any relative entry.
            self.assert_missing(run(["-h"], winepath=os.path.join(tmp, "im"), cwd=tmp), "drive-relative")

    def test_magick_on_path_passes_the_check(self):
        status, out, err = run([], winepath=win_path(MAGICK_DIR))
        self.assertEqual((1, b"Usage:  [-t N] <input_file>\n", b""), (status, out, err))

    @unittest.skipUnless(shutil.which("script"), "needs script(1) for a terminal")
    def test_console_window_shows_cyrillic(self):
        # Under a terminal, wine gives the program a console whose code page
        # is 437: UTF-8 bytes written as they are would come out garbled.
        env = {k: v for k, v in os.environ.items() if k != "WINEPATH"}
        proc = subprocess.run(["script", "-qec", "wine '%s' -h" % PROGRAM, "/dev/null"], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(1, proc.returncode, proc.stdout)
        # Drop the terminal's cursor controls and the line breaks it adds
        # where a line wraps or ends.
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", proc.stdout).replace(b"\r\r\n", b"")
        self.assertIn(MAGICK_MISSING.encode("utf-8"), text)


if __name__ == "__main__":
    unittest.main()
