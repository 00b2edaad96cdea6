"""End-to-end tests of platesep-direct's command line and log: platesep's
option forms, errors and exit statuses with options of its own, no magick
needed, and the log of a complete run."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (DIRECT, LABELS, TempDir, log_records, plate_names,  # noqa: E402
                            quote, run_direct, separated_tiff)
from e2e_support import DIRECT_USAGE, OPTION_ERRORS, make_fake_magick, read_plate  # noqa: E402


# A 4 x 1 CMYK image, one pixel per case (ink amounts, 0 = none):
#  0: no black               -> yellow to Y-angle-K
#  1: black 51 (plate value 204: ink at -t 0, no ink at -t 20)
#  2: all three inked        -> yellow stays
#  3: no yellow
INKS = {"C": [255, 255, 255, 255], "M": [255, 255, 255, 255],
        "Y": [155, 155, 155, 0], "K": [0, 51, 255, 255]}


def four_pixels():
    pixels = bytes(INKS[ch][i] for i in range(4) for ch in "CMYK")
    return separated_tiff(4, 1, 4, pixels=pixels)


class DirectDriverTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def job(self, name="scan.tif", folder="job"):
        job = os.path.join(self.dir, folder)
        os.makedirs(job, exist_ok=True)
        inp = os.path.join(job, name)
        with open(inp, "wb") as f:
            f.write(four_pixels())
        return job, inp

    def test_no_input_prints_the_usage_line_on_standard_output(self):
        for args in [[], ["-t", "5"]]:
            with self.subTest(args=args):
                self.assertEqual((1, b"Usage:  [options] <input_file>...\n", b""), run_direct(args))

    def test_help_and_option_errors(self):
        prog = "./путь/platesep-direct"
        usage = DIRECT_USAGE % prog
        cases = [
            (["-h"], 0, ""),
            (["--help"], 0, ""),
            (["-help", "in.tif"], 0, ""),
        ] + [(args, 2, message) for args, message in OPTION_ERRORS]
        for args, want_status, message in cases:
            with self.subTest(args=args):
                status, out, err = run_direct(args, argv0=prog)
                self.assertEqual(want_status, status)
                self.assertEqual(b"", out)
                self.assertEqual((message + usage).encode(), err)

    def test_complete_run_logs_every_stage_and_leaves_only_the_plates(self):
        job, inp = self.job()
        # A magick on PATH that would leave a trace if it were ever run.
        trap = os.path.join(self.dir, "trap")
        make_fake_magick(trap)
        status, out, err = run_direct(["-t", "20", inp], path=trap + ":/usr/bin:/bin")
        self.assertEqual((0, b""), (status, out), err.decode())
        want = ["Входной файл: " + inp, "Порог (0-20): 20",
                "Этап 1: Чтение CMYK-изображения...",
                "Этап 2: Перераспределение желтого канала...",
                "Этап 3: Запись 7 финальных файлов-пластин..."]
        want += [" -> Файл-пластина сохранен: " + n for n in plate_names(job)]
        want += ["=" * 54, "7 итоговых файлов-пластин успешно созданы.", "=" * 54]
        self.assertEqual(want, log_records(err))
        self.assertCountEqual(["scan.tif"] + [os.path.basename(n) for n in plate_names(job)],
                              os.listdir(job))

    def test_threshold_reaches_the_plates(self):
        cases = [
            ([], "0", [255, 100, 100, 255], [100, 255, 255, 255]),
            (["-t", "20"], "20", [255, 255, 100, 255], [100, 100, 255, 255]),
            (["-t", "0x14"], "20", [255, 255, 100, 255], [100, 100, 255, 255]),
            (["-t=010"], "8", [255, 100, 100, 255], [100, 255, 255, 255]),
            (["--t", "100"], "100", [255, 255, 255, 255], [100, 100, 100, 255]),
        ]
        for args, logged, want_y, want_yk in cases:
            with self.subTest(args=args):
                job, inp = self.job()
                status, out, err = run_direct(args + [inp])
                self.assertEqual(0, status, err.decode())
                self.assertEqual("Порог (0-20): " + logged, log_records(err)[1])
                names = dict(zip(LABELS, plate_names(job)))
                self.assertEqual((4, 1, bytes([0, 0, 0, 0])), read_plate(names["C"]))
                self.assertEqual((4, 1, bytes([255, 204, 0, 0])), read_plate(names["K"]))
                self.assertEqual((4, 1, bytes(want_y)), read_plate(names["Y"]))
                self.assertEqual((4, 1, bytes(want_yk)), read_plate(names["Y-angle-K"]))

    def test_options_after_the_input_count_as_before_it(self):
        job, inp = self.job()
        status, out, err = run_direct([inp, "-t", "5"])
        self.assertEqual(0, status, err.decode())
        self.assertEqual("Порог (0-20): 5", log_records(err)[1])

    def test_awkward_paths(self):
        cases = [
            ("папка с пробелом", "вход файл.tif", False),
            ("plain", "-odd name.tiff", True),
            ("plain", "no-extension", False),
        ]
        for folder, name, dashed in cases:
            with self.subTest(name=name):
                job, inp = self.job(name, folder)
                if dashed:
                    status, out, err = run_direct(["--", name], cwd=job)
                    shown = name
                else:
                    status, out, err = run_direct([inp])
                    shown = inp
                self.assertEqual(0, status, err.decode())
                self.assertEqual("Входной файл: " + shown, log_records(err)[0])
                base = os.path.splitext(name)[0]
                for n in plate_names(job, base):
                    self.assertTrue(os.path.exists(n), n)

    def test_a_directory_as_input_cannot_be_opened(self):
        job = os.path.join(self.dir, "a.tif")
        os.makedirs(job)
        status, out, err = run_direct([job])
        self.assertEqual(1, status)
        self.assertEqual("Не удалось открыть файл %s: open %s: Is a directory" % (quote(job), job),
                         log_records(err)[-1])
        self.assertEqual([], os.listdir(job))

    def test_a_plate_that_cannot_be_created_ends_the_run_with_the_earlier_plates_untouched(self):
        job, inp = self.job()
        earlier = {}
        for n in plate_names(job):
            earlier[n] = ("earlier " + n).encode()
            with open(n, "wb") as f:
                f.write(earlier[n])
        target = os.path.join(job, "scan_separation_Y.tif")
        os.remove(target)
        del earlier[target]
        os.makedirs(target)
        status, out, err = run_direct([inp])
        self.assertEqual((1, b""), (status, out))
        records = log_records(err)
        self.assertEqual("Ошибка при обработке и сохранении файлов: не удалось создать финальный файл %s: "
                         "open %s: Is a directory" % (target, target), records[-1])
        self.assertEqual([], [r for r in records if r.startswith(" -> Файл-пластина сохранен: ")])
        self.assertNotIn("=" * 54, records)
        for n, content in earlier.items():
            with open(n, "rb") as f:
                self.assertEqual(content, f.read(), n)
        self.assertEqual(sorted(["scan.tif"] + [os.path.basename(n) for n in plate_names(job)]),
                         sorted(os.listdir(job)))

if __name__ == "__main__":
    if not DIRECT:
        sys.exit("PLATESEP_DIRECT is not set")
    unittest.main()
