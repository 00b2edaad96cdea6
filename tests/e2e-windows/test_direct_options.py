"""platesep-direct.exe's plate options under wine: each --compress kind
decodes to the pixels of its uncompressed plates, --resolution keep and N
state the resolution, extra channels left out get their line, and a bad
value is an option error, as on Linux."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.join(os.path.dirname(HERE), "e2e"))
from wine_support import CONVERT, TempDir, log_records, win_path  # noqa: E402
from direct_support import make_cmyk, separated_tiff, tiffcp  # noqa: E402
from direct_support import plate_names as plates  # noqa: E402
from test_direct_plate_options import libtiff_pixels, tag_values  # noqa: E402

DIRECT = os.environ.get("PLATESEP_DIRECT", "")


def run_direct(args, cwd=None):
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    proc = subprocess.run(["wine", DIRECT] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


@unittest.skipUnless(os.path.exists(CONVERT) and shutil.which("tiffcp"), "needs convert and tiffcp")
class DirectOptionsUnderWineTest(unittest.TestCase):
    def test_compressions_and_resolutions(self):
        with TempDir() as tmp:
            folder = os.path.join(tmp, "задание")
            os.makedirs(folder)
            scan = os.path.join(folder, "scan.tif")
            # 21 rows a strip at this width: the plates end in a short strip.
            make_cmyk(scan, 3001, 30, extra=["-density", "300", "-units", "PixelsPerInch"])
            status, out, err = run_direct(["-t", "20", win_path(scan)])
            self.assertEqual((0, b""), (status, out), err.decode("utf-8", "replace"))
            reference = [libtiff_pixels(p, tmp) for p in plates(folder)]
            for kind, code in [("lzw", 5), ("deflate", 8), ("packbits", 32773)]:
                with self.subTest(kind=kind):
                    status, out, err = run_direct(["--compress", kind, "-t", "20", "--resolution", "keep",
                                                   win_path(scan)])
                    self.assertEqual((0, b""), (status, out), err.decode("utf-8", "replace"))
                    for want, plate in zip(reference, plates(folder)):
                        tags = tag_values(plate)
                        self.assertEqual((code, (300, 1), 2), (tags[259], tags[282], tags[296]))
                        self.assertEqual(want, libtiff_pixels(plate, tmp), plate)
            status, out, err = run_direct(["--resolution=600", win_path(scan)])
            self.assertEqual(0, status)
            self.assertEqual((600, 1), tag_values(plates(folder)[0])[283])

    def test_extra_channels_line_and_option_error(self):
        with TempDir() as tmp:
            scan = os.path.join(tmp, "spot.tif")
            with open(scan, "wb") as f:
                f.write(separated_tiff(3, 2, 6, extra=[0, 0]))
            status, out, err = run_direct([win_path(scan)])
            self.assertEqual(0, status)
            self.assertIn("Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 2)",
                          log_records(err))
            status, out, err = run_direct(["--compress", "zip", win_path(scan)])
            self.assertEqual((2, b""), (status, out))
            self.assertTrue(err.startswith(b'invalid value "zip" for flag -compress: '), err)


if __name__ == "__main__":
    if not DIRECT:
        sys.exit("PLATESEP_DIRECT must be set")
    unittest.main()
