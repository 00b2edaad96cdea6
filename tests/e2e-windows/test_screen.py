"""platesep-direct.exe --screen under wine: the four 1-bit Group 4 plates
of a 300 ppi scan of flat patches, in the layout and with the inked shares
that the Linux build's tests check (decoded by the Linux libtiff), and the
refusal of a scan without a resolution, and the warning line for spot
channels left out, as a contone run gives it."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.join(os.path.dirname(HERE), "e2e"))
from wine_support import TempDir, log_records  # noqa: E402
from test_direct_screen import LETTERS, PAPER_ROWS, PATCHES, np, patch_scan  # noqa: E402
from direct_support import tiff_file  # noqa: E402

if np is not None:
    from screen_analysis import decode_plate, tiff_entries  # noqa: E402

DIRECT = os.environ.get("PLATESEP_DIRECT", "")
TIFFCP = shutil.which("tiffcp")


def run_direct(args, cwd):
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    proc = subprocess.run(["wine", DIRECT] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


@unittest.skipIf(np is None or TIFFCP is None, "needs numpy and tiffcp")
class ScreenUnderWineTest(unittest.TestCase):
    def test_four_plates_with_their_ink(self):
        with TempDir() as tmp:
            with open(os.path.join(tmp, "scan.tif"), "wb") as f:
                f.write(patch_scan())
            status, _, err = run_direct(["--screen", "150", "--resolution", "300", "scan.tif"], tmp)
            self.assertEqual(0, status, err.decode("utf-8", "replace"))
            saved = [r for r in log_records(err) if r.startswith(" -> ")]
            self.assertEqual([" -> Файл-пластина сохранен: scan_screen_%s.tif" % letter
                              for letter in LETTERS], saved)
            for i, letter in enumerate(LETTERS):
                path = os.path.join(tmp, "scan_screen_%s.tif" % letter)
                with open(path, "rb") as f:
                    e = tiff_entries(f.read())
                self.assertEqual(([2048], [2 * 1024 + PAPER_ROWS * 8], [4], [0], [2400, 1]),
                                 (e[256], e[257], e[259], e[262], e[282]), letter)
                plate = decode_plate(TIFFCP, path, os.path.join(tmp, letter))
                for k, inks in enumerate(PATCHES):
                    y0, x0 = (k // 2) * 1024, (k % 2) * 1024
                    share = plate[y0:y0 + 1024, x0:x0 + 1024].mean()
                    self.assertLess(abs(share - round(inks[i] * 2.55) / 255), 0.01, (letter, k))
                self.assertEqual(0, int(plate[2048:].sum()), letter)

    def test_scan_without_resolution_is_refused(self):
        with TempDir() as tmp:
            with open(os.path.join(tmp, "scan.tif"), "wb") as f:
                f.write(patch_scan(resolution=None))
            status, _, err = run_direct(["--screen", "150", "scan.tif"], tmp)
            self.assertEqual(1, status)
            self.assertIn("укажите его параметром --resolution", log_records(err)[-1])
            self.assertEqual(["scan.tif"], os.listdir(tmp))


class ScreenStartUnderWineTest(unittest.TestCase):
    def test_spot_channels_left_out_are_told(self):
        width, height = 6, 4
        names = b"Cyan\x00Magenta\x00Yellow\x00Black\x00PANTONE 185 C\x00Lack\x00"
        scan = tiff_file({256: (3, [width]), 257: (3, [height]), 258: (3, [8] * 6), 259: (3, [1]),
                          262: (3, [5]), 273: (4, ["DATA"]), 277: (3, [6]), 278: (3, [height]),
                          279: (4, [width * height * 6]), 333: (2, list(names)), 338: (3, [0, 0])},
                         bytes((i * 7) & 0xFF for i in range(width * height * 6)))
        with TempDir() as tmp:
            with open(os.path.join(tmp, "scan.tif"), "wb") as f:
                f.write(scan)
            status, _, err = run_direct(["--screen", "150", "--resolution", "300", "scan.tif"], tmp)
            self.assertEqual(0, status, err.decode("utf-8", "replace"))
            self.assertEqual(["Этап 1: Чтение CMYK-изображения...",
                              'Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 2): '
                              '"PANTONE 185 C", "Lack"',
                              "Этап 2: Перераспределение желтого канала..."], log_records(err)[2:5])
            self.assertEqual(sorted(["scan.tif"] + ["scan_screen_%s.tif" % letter for letter in LETTERS]),
                             sorted(os.listdir(tmp)))


if __name__ == "__main__":
    unittest.main()
