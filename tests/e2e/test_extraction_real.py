"""The extraction stage with real ImageMagick: the channel files that magick
writes hold the negated channels. (On ImageMagick 6 systems through the
project's wrapper, put on PATH as `magick`.)"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (CONVERT, PROGRAM, TempDir, gray_values, log_records,  # noqa: E402
                         magick_dir, run)



class ExtractionRealTest(unittest.TestCase):
    def test_channel_files_hold_the_negated_channels(self):
        with TempDir() as tmp:
            job = os.path.join(tmp, "папка с пробелом")
            os.makedirs(job)
            inp = os.path.join(job, "вход.tif")
            subprocess.run([CONVERT, "-size", "64x48", "xc:cmyk(0%,100%,50%,0%)", "-depth", "8",
                            "-compress", "lzw", inp], check=True)
            # A directory in place of the first plate stops the run after the
            # channel files are written, so they stay for inspection.
            os.makedirs(os.path.join(job, "вход_separation_C.tif"))
            status, out, err = run([inp], magick_dir(tmp) + ":/usr/bin:/bin")
            records = log_records(err)
            self.assertEqual(1, status, err.decode())
            self.assertTrue(records[-1].startswith(
                "Ошибка при обработке и сохранении файлов: не удалось создать финальный файл "), records[-1])
            want = {"C": 255, "M": 0, "Y": 128, "K": 255}
            for suffix, value in want.items():
                px = gray_values(os.path.join(job, "вход_%s.tif" % suffix))
                self.assertEqual(64 * 48, len(px))
                self.assertTrue(all(abs(v - value) <= 1 for v in px), (suffix, px[:4]))

    def test_a_missing_input_fails_the_split_with_magick_output(self):
        with TempDir() as tmp:
            inp = os.path.join(tmp, "missing.tif")
            status, out, err = run([inp], magick_dir(tmp) + ":/usr/bin:/bin")
            self.assertEqual(1, status)
            fatal = log_records(err)[-1]
            self.assertRegex(fatal, r"^Ошибка на этапе разделения каналов: не удалось извлечь канал "
                                    r"(cyan|magenta|yellow|black): exit status 1\n.*missing\.tif")
            self.assertEqual(1, sum(r.startswith("Ошибка") for r in log_records(err)))


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("PLATESEP is not set")
    unittest.main()
