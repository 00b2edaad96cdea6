"""Failing runs of platesep.exe under wine: a `magick` that fails on the
input, and a `magick` that cannot be started. Exactly one fatal line, status
1, no plates. Messages are compared up to the operating system's and
ImageMagick's own texts, which differ between wine and Windows."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_support import MAGICK_DIR, TempDir, log_records, run, win_path  # noqa: E402

STAGE_FAILED = "Ошибка на этапе разделения каналов: не удалось извлечь канал "
CHANNELS = ("cyan", "magenta", "yellow", "black")


class FailureTest(unittest.TestCase):
    def fatal_record(self, args, winepath, cwd):
        status, out, err = run(args, winepath=winepath, cwd=cwd)
        self.assertEqual(1, status, err.decode("utf-8", "replace"))
        self.assertEqual(b"", out)
        records = log_records(err)
        self.assertEqual(["Входной файл: " + args[-1], "Порог (0-20): 0",
                          "Этап 1: Разделение исходного файла на каналы..."], records[:3])
        # Only the first failure is reported; channels that succeeded before
        # it may have logged their line.
        for r in records[3:-1]:
            self.assertRegex(r, "^ -> Канал '(cyan|magenta|yellow|black)' извлечён$")
        fatal = records[-1]
        self.assertTrue(fatal.startswith(STAGE_FAILED), fatal)
        channel = fatal[len(STAGE_FAILED):].split(":", 1)[0]
        self.assertIn(channel, CHANNELS)
        return fatal[len(STAGE_FAILED) + len(channel) + 2:], err

    def assert_no_plates(self, directory):
        self.assertEqual([], [n for n in os.listdir(directory) if "_separation_" in n])

    def test_magick_fails_on_missing_input(self):
        with TempDir() as tmp:
            rest, _ = self.fatal_record(["нет такого файла.tif"], win_path(MAGICK_DIR), tmp)
            # The runner's error, a line break, then magick's own complaint.
            self.assertTrue(rest.startswith("exit status 1\n"), rest)
            self.assertIn("нет такого файла.tif", rest[len("exit status 1\n"):])
            self.assert_no_plates(tmp)

    def test_magick_fails_on_input_that_is_no_image(self):
        with TempDir() as tmp:
            with open(os.path.join(tmp, "мусор.tif"), "wb") as f:
                f.write(b"not a TIFF at all\n" * 10)
            rest, _ = self.fatal_record(["мусор.tif"], win_path(MAGICK_DIR), tmp)
            self.assertTrue(rest.startswith("exit status 1\n"), rest)
            self.assertGreater(len(rest), len("exit status 1\n"))
            self.assert_no_plates(tmp)

    def test_failed_runs_leave_no_half_started_magick(self):
        # The fatal line ends the process while other channels' magick runs
        # may still be starting. A child whose start is cut short that way
        # never runs and keeps the console pipes it inherited open, so this
        # run would not return. Without care it happened in about one run in ten.
        with TempDir() as tmp:
            with open(os.path.join(tmp, "bad.tif"), "wb") as f:
                f.write(b"II*\x00garbage")
            for i in range(20):
                status, _, err = run(["bad.tif"], winepath=win_path(MAGICK_DIR), cwd=tmp, timeout=60)
                self.assertEqual(1, status, (i, err))

    def test_magick_that_cannot_start(self):
        with TempDir() as tmp:
            bad = os.path.join(tmp, "bad bin")
            os.makedirs(bad)
            with open(os.path.join(bad, "magick.exe"), "wb") as f:
                f.write(b"MZ this is no program")
            rest, err = self.fatal_record(["in.tif"], win_path(bad), tmp)
            prefix = "fork/exec %s\\magick.exe: " % win_path(bad)
            self.assertTrue(rest.startswith(prefix), rest)
            # The system's text, then only the line break that precedes the
            # child's output, which is empty: the record ends there.
            self.assertGreater(len(rest), len(prefix), rest)
            self.assertNotIn("\n", rest)
            self.assertTrue(err.endswith(b"\n") and not err.endswith(b"\n\n"), err)


if __name__ == "__main__":
    unittest.main()
