"""platesep-direct --screen: four 1-bit Group 4 plates at the device
resolution instead of the seven contone ones. On a 300 ppi scan of flat
patches, one for each way the yellow rule sends the yellow, screened at 150
lpi and 2400 dpi and decoded by libtiff: each patch's inked share within 1
percentage point of its ink, its strongest frequency at the ruling and at
the angle of its plate within 0.5 degrees (the merged yellow at 0, 15, 75
and 45 degrees where the yellow went to Y, Y-angle-C, Y-angle-M and
Y-angle-K), and no ink where a plate is paper. Also: the files' layout, the
refusal of a scan whose resolution is unknown, option errors, and all four
plates or none."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import TIFFCP, TempDir, log_records, quote, read_bytes, run_direct, tiff_file  # noqa: E402

# numpy is in Debian's python3 (tools/setup installs python3-numpy); the
# interpreter that runs the tests may be another one.
try:
    import numpy as np  # noqa: F401
except ImportError:
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    np = None
if np is not None:
    from screen_analysis import angle_difference, decode_plate, dominant_screen, tiff_entries  # noqa: E402

LETTERS = ["C", "M", "Y", "K"]
ANGLES = {"C": 15, "M": 75, "Y": 0, "K": 45}
PATCH = 128  # scan pixels a side; 1024 device pixels at 2400 / 300
# Ink percentages C, M, Y, K of the four patches, left to right, top to
# bottom: yellow stays on Y; goes to Y-angle-C (no cyan), Y-angle-M (no
# magenta), Y-angle-K (no black).
PATCHES = [(40, 40, 45, 20), (0, 30, 45, 20), (30, 0, 45, 20), (30, 30, 45, 0)]
YELLOW_ANGLE = [0, 15, 75, 45]
PAPER_ROWS = 32  # a band of paper below the patches


def patch_scan(resolution=300):
    """The CMYK TIFF: 2 x 2 patches and a band of paper below them."""
    width, height = 2 * PATCH, 2 * PATCH + PAPER_ROWS
    px = bytearray()
    for y in range(height):
        for x in range(width):
            if y >= 2 * PATCH:
                px += bytes(4)
            else:
                px += bytes(round(v * 2.55) for v in PATCHES[(y // PATCH) * 2 + x // PATCH])
    entries = {256: (3, [width]), 257: (3, [height]), 258: (3, [8] * 4), 259: (3, [1]),
               262: (3, [5]), 273: (4, ["DATA"]), 277: (3, [4]), 278: (4, [height]),
               279: (4, [len(px)]), 284: (3, [1])}
    if resolution is not None:
        entries.update({282: (5, [resolution]), 283: (5, [resolution]), 296: (3, [2])})
    return tiff_file(entries, bytes(px))


def screened_names(job, base="scan"):
    return [os.path.join(job, "%s_screen_%s.tif" % (base, letter)) for letter in LETTERS]


@unittest.skipIf(TIFFCP is None, "libtiff's tiffcp is not installed")
class ScreenedPlatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = TempDir()
        cls.dir = cls._tmp.__enter__()
        cls.input = os.path.join(cls.dir, "scan.tif")
        with open(cls.input, "wb") as f:
            f.write(patch_scan())
        cls.status, _, cls.err = run_direct(["--screen", "150", "--resolution", "300", cls.input])

    @classmethod
    def tearDownClass(cls):
        cls._tmp.__exit__(None, None, None)

    def test_log_names_the_four_plates(self):
        self.assertEqual(0, self.status, self.err.decode())
        saved = [r for r in log_records(self.err) if r.startswith(" -> ")]
        self.assertEqual([" -> Файл-пластина сохранен: " + n for n in screened_names(self.dir)], saved)
        records = log_records(self.err)
        self.assertIn("4 растрированных файла-пластины успешно созданы.", records)
        self.assertFalse([n for n in os.listdir(self.dir) if "_separation_" in n])

    def test_files_are_bilevel_group4_strips_at_the_device_resolution(self):
        for path in screened_names(self.dir):
            e = tiff_entries(read_bytes(path))
            self.assertEqual([2048], e[256], path)
            self.assertEqual([2 * 1024 + PAPER_ROWS * 8], e[257], path)
            self.assertEqual(([1], [4], [0], [1]), (e[258], e[259], e[262], e[277]), path)
            self.assertEqual([256], e[278], path)
            self.assertEqual(9, len(e[273]), path)
            self.assertEqual(([2400, 1], [2400, 1], [2]), (e[282], e[283], e[296]), path)

    @unittest.skipIf(np is None, "numpy is not installed")
    def test_patches_have_their_ink_angle_and_ruling(self):
        for i, letter in enumerate(LETTERS):
            plate = decode_plate(TIFFCP, screened_names(self.dir)[i], os.path.join(self.dir, letter))
            self.assertEqual((2 * 1024 + PAPER_ROWS * 8, 2048), plate.shape)
            for k, inks in enumerate(PATCHES):
                where = "%s plate, patch %d" % (letter, k)
                y0, x0 = (k // 2) * 1024, (k % 2) * 1024
                ink = round(inks[i] * 2.55) / 255
                whole = plate[y0:y0 + 1024, x0:x0 + 1024]
                if ink == 0:
                    self.assertEqual(0, int(whole.sum()), where + ": ink on paper")
                    continue
                self.assertLess(abs(whole.mean() - ink), 0.01, where)
                # The transform of the inner part, clear of the neighbours.
                angle, period = dominant_screen(plate[y0 + 64:y0 + 960, x0 + 64:x0 + 960].astype(float))
                want = YELLOW_ANGLE[k] if letter == "Y" else ANGLES[letter]
                self.assertLess(abs(angle_difference(angle, want)), 0.5,
                                "%s: angle %.3f, not %d" % (where, angle, want))
                self.assertLess(abs(2400 / period - 150), 1.5, "%s: %.2f lpi" % (where, 2400 / period))
            self.assertEqual(0, int(plate[2048:].sum()), letter + " plate: ink on the paper band")

    def test_resolution_comes_from_the_file(self):
        job = os.path.join(self.dir, "file")
        os.makedirs(job)
        scan = os.path.join(job, "scan.tif")
        with open(scan, "wb") as f:
            f.write(patch_scan(resolution=150))
        status, _, err = run_direct(["--screen", "150", scan])
        self.assertEqual(0, status, err.decode())
        for path in screened_names(job):
            # 256 pixels at 150 ppi are 4096 device pixels at 2400 dpi.
            self.assertEqual([4096], tiff_entries(read_bytes(path))[256], path)

    def test_resolution_comes_from_the_options(self):
        job = os.path.join(self.dir, "options")
        os.makedirs(job)
        scan = os.path.join(job, "scan.tif")
        with open(scan, "wb") as f:
            f.write(patch_scan())
        status, _, err = run_direct(["--screen=133", "--device-resolution", "1000", "--resolution=300",
                                     "--angles", "0,30,60,90", "--dot", "round", scan])
        self.assertEqual(0, status, err.decode())
        for path in screened_names(job):
            e = tiff_entries(read_bytes(path))
            # 256 x 288 pixels at 300 ppi are 853.3 x 960 pixels at 1000 dpi.
            self.assertEqual(([853], [960], [1000, 1]), (e[256], e[257], e[282]), path)


class ScreenRefusalsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()
        self.input = os.path.join(self.dir, "scan.tif")

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def test_unknown_resolution_is_refused_before_any_plate(self):
        with open(self.input, "wb") as f:
            f.write(patch_scan(resolution=None))
        status, _, err = run_direct(["--screen", "150", self.input])
        self.assertEqual(1, status)
        self.assertEqual(("Файл " + quote(self.input) + ": в файле не указано разрешение сканирования, "
                          "без него растрирование невозможно; укажите его параметром --resolution "
                          "(пикселей на дюйм)"), log_records(err)[-1])
        self.assertEqual(["scan.tif"], os.listdir(self.dir))

    def test_option_errors(self):
        with open(self.input, "wb") as f:
            f.write(patch_scan())
        cases = [
            (["--screen"], "flag needs an argument: -screen"),
            (["--screen", "fine"], 'invalid value "fine" for flag -screen: parse error'),
            (["--screen", "0"], 'invalid value "0" for flag -screen: value out of range'),
            (["--screen", "150", "--angles", "15,75,0"],
             'invalid value "15,75,0" for flag -angles: four angles C,M,Y,K wanted'),
            (["--screen", "150", "--dot", "square"],
             'invalid value "square" for flag -dot: euclidean or round wanted'),
            (["--screen", "150", "--device-resolution", "24OO"],
             'invalid value "24OO" for flag -device-resolution: parse error'),
            (["--dot", "round"], "flag -dot needs -screen"),
            (["--screen", "800", "--device-resolution", "1200"],
             'invalid value "800" for flag -screen: too fine for 1200 dpi: a halftone cell '
             "needs at least 2 device pixels"),
        ]
        for args, message in cases:
            # Options go anywhere before "--", after the input too.
            status, out, err = run_direct(["--resolution", "300", self.input] + args)
            self.assertEqual(2, status, args)
            self.assertTrue(err.startswith((message + "\nUsage of ").encode()), err.decode())
        self.assertEqual(["scan.tif"], os.listdir(self.dir))

    def test_all_four_plates_or_none(self):
        with open(self.input, "wb") as f:
            f.write(patch_scan())
        names = screened_names(self.dir)
        # An earlier set; then the K plate's name is taken by a folder, so
        # the run fails after writing the others in full.
        for n in names[:3]:
            with open(n, "wb") as f:
                f.write(b"earlier " + n.encode())
        os.mkdir(names[3])
        status, _, err = run_direct(["--screen", "150", "--resolution", "300", self.input])
        self.assertEqual(1, status)
        self.assertTrue(log_records(err)[-1].startswith(
            "Ошибка при обработке и сохранении файлов: не удалось создать финальный файл " + names[3]),
            err.decode())
        for n in names[:3]:
            self.assertEqual(b"earlier " + n.encode(), read_bytes(n))
        self.assertEqual(sorted(["scan.tif", "scan_screen_K.tif"] + [os.path.basename(n) for n in names[:3]]),
                         sorted(os.listdir(self.dir)))


if __name__ == "__main__":
    unittest.main()
