"""End-to-end tests of the run driver and the channel extraction stage,
with a fake magick that the tests control."""

import glob
import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (OPTION_ERRORS, PROGRAM, USAGE, TempDir, gray_tiff, log_records,  # noqa: E402
                         make_fake_magick, read_plate, run)

CRITICAL = "Критическая ошибка: Утилита 'magick' (ImageMagick) должна быть установлена и доступна в PATH."
PLATES = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
CHANNELS = ["cyan", "magenta", "yellow", "black"]


class DriverTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()
        self.bin = os.path.join(self.dir, "bin")
        make_fake_magick(self.bin)
        self.calls = os.path.join(self.dir, "calls")
        os.makedirs(self.calls)
        # Channel contents for a 4 x 1 image, one pixel per rule:
        #  0: k no ink            -> yellow to Y-angle-K
        #  1: k=204 (ink at -t 0, no ink at -t 20)
        #  2: all inked           -> yellow stays
        #  3: no yellow
        self.sources = os.path.join(self.dir, "sources")
        os.makedirs(self.sources)
        channels = {
            "cyan": [0, 0, 0, 0],
            "magenta": [0, 0, 0, 0],
            "yellow": [100, 100, 100, 255],
            "black": [255, 204, 0, 0],
        }
        for name, px in channels.items():
            with open(os.path.join(self.sources, name + ".tif"), "wb") as f:
                f.write(gray_tiff(4, 1, px))
        self.env = {"FAKE_MAGICK_LOG": self.calls, "FAKE_MAGICK_SOURCES": self.sources}

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def platesep(self, *args, cwd=None, env=None, path=None, argv0=None):
        e = dict(self.env)
        e.update(env or {})
        return run(args, self.bin if path is None else path, cwd=cwd, extra_env=e, argv0=argv0)

    def recorded_calls(self):
        calls = []
        for p in glob.glob(os.path.join(self.calls, "*.json")):
            with open(p) as f:
                calls.append(json.load(f))
        return sorted(calls, key=lambda a: CHANNELS.index(a[2]))

    def assert_fatal(self, stderr, message):
        records = log_records(stderr)
        self.assertEqual(message, records[-1])

    # ---- presence check ----------------------------------------------------

    def test_missing_magick_is_critical_for_every_command_line(self):
        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty)
        rel = os.path.relpath(self.bin, self.dir)
        setups = [
            ("not on PATH", empty, self.dir),
            ("current directory only, empty entry", ":" + empty, self.bin),
            ("current directory only, dot entry", ".", self.bin),
            ("relative entry only", rel + ":" + empty, self.dir),
        ]
        command_lines = [[], ["-h"], ["--help"], ["-x"], ["-t"], ["in.tif"], ["-t", "5", "in.tif"]]
        for what, path, cwd in setups:
            for args in command_lines:
                with self.subTest(what=what, args=args):
                    status, out, err = self.platesep(*args, path=path, cwd=cwd)
                    self.assertEqual(1, status)
                    self.assertEqual(b"", out)
                    self.assertEqual([CRITICAL], log_records(err))
                    self.assertEqual([], self.recorded_calls())

    def test_magick_through_an_absolute_entry_counts_even_after_a_relative_hit(self):
        rel = os.path.relpath(self.bin, self.dir)
        status, out, err = self.platesep(path=rel + ":" + self.bin, cwd=self.dir)
        self.assertEqual((1, b"Usage:  [-t N] <input_file>\n", b""), (status, out, err))

    # ---- command line ------------------------------------------------------

    def test_no_input_prints_the_usage_line_on_standard_output(self):
        status, out, err = self.platesep()
        self.assertEqual((1, b"Usage:  [-t N] <input_file>\n", b""), (status, out, err))
        status, out, err = self.platesep("-t", "5")
        self.assertEqual((1, b"Usage:  [-t N] <input_file>\n", b""), (status, out, err))

    def test_help_and_option_errors(self):
        prog = "./путь/platesep"
        usage = USAGE % prog
        cases = [
            (["-h"], 0, ""),
            (["--help=1"], 0, ""),
        ] + [(args, 2, message) for args, message in OPTION_ERRORS]
        for args, want_status, message in cases:
            with self.subTest(args=args):
                status, out, err = self.platesep(*args, argv0=prog)
                self.assertEqual(want_status, status)
                self.assertEqual(b"", out)
                self.assertEqual((message + usage).encode(), err)
                self.assertEqual([], self.recorded_calls())

    # ---- a complete run ----------------------------------------------------

    def run_job(self, *args, name="scan.tif"):
        job = os.path.join(self.dir, "job")
        os.makedirs(job, exist_ok=True)
        inp = os.path.join(job, name)
        with open(inp, "wb") as f:
            f.write(b"not read by the fake magick")
        return job, inp, self.platesep(*args, inp)

    def test_complete_run_logs_every_stage_and_leaves_only_the_plates(self):
        job, inp, (status, out, err) = self.run_job("-t", "20")
        self.assertEqual(0, status, err.decode())
        self.assertEqual(b"", out)
        records = log_records(err)
        base = os.path.join(job, "scan")
        head = ["Входной файл: " + inp, "Порог (0-20): 20",
                "Этап 1: Разделение исходного файла на каналы..."]
        self.assertEqual(head, records[:3])
        self.assertCountEqual([" -> Канал '%s' извлечён" % c for c in CHANNELS], records[3:7])
        tail = ["Этап 2: Чтение каналов...", "Этап 3: Перераспределение желтого канала...",
                "Этап 4: Запись 7 финальных файлов-пластин..."]
        tail += [" -> Файл-пластина сохранен: %s_separation_%s.tif" % (base, p) for p in PLATES]
        tail += ["=" * 54, "7 итоговых файлов-пластин успешно созданы.", "=" * 54]
        self.assertEqual(tail, records[7:])

        self.assertEqual([[inp, "-channel", c, "-separate", "-negate", base + "_" + s + ".tif"]
                          for c, s in zip(CHANNELS, "CMYK")], self.recorded_calls())
        self.assertCountEqual(["scan.tif"] + ["scan_separation_%s.tif" % p for p in PLATES],
                              os.listdir(job))

    def test_threshold_reaches_the_plate_stage(self):
        # Pixel 1 has black 204: ink at -t 0 (threshold 255), no ink at -t 20
        # (threshold 204) and at -t 0x14, so its yellow moves to Y-angle-K.
        cases = [
            ([], "0", [255, 100, 100, 255], [100, 255, 255, 255]),
            (["-t", "20"], "20", [255, 255, 100, 255], [100, 100, 255, 255]),
            (["-t", "0x14"], "20", [255, 255, 100, 255], [100, 100, 255, 255]),
            (["-t", "010"], "8", [255, 100, 100, 255], [100, 255, 255, 255]),
            (["--t=100"], "100", [255, 255, 255, 255], [100, 100, 100, 255]),
        ]
        for args, logged, want_y, want_yk in cases:
            with self.subTest(args=args):
                job, inp, (status, out, err) = self.run_job(*args)
                self.assertEqual(0, status, err.decode())
                self.assertEqual("Порог (0-20): " + logged, log_records(err)[1])
                base = os.path.join(job, "scan_separation_")
                self.assertEqual((4, 1, bytes(want_y)), read_plate(base + "Y.tif"))
                self.assertEqual((4, 1, bytes(want_yk)), read_plate(base + "Y-angle-K.tif"))

    def test_words_after_the_input_are_not_options(self):
        job = os.path.join(self.dir, "job")
        os.makedirs(job)
        inp = os.path.join(job, "in.tif")
        status, out, err = self.platesep(inp, "-t", "5")
        self.assertEqual(0, status, err.decode())
        self.assertEqual("Порог (0-20): 0", log_records(err)[1])

    def test_awkward_paths_reach_magick_as_single_arguments(self):
        cases = [
            ("папка с пробелом", "вход файл.tif", False),
            ("quote\"and'apostrophe", "a;b $(x) `y`.tif", False),
            ("plain", "-odd name.tif", True),
        ]
        for folder, name, dashed in cases:
            with self.subTest(name=name):
                for p in glob.glob(os.path.join(self.calls, "*")):
                    os.remove(p)
                job = os.path.join(self.dir, folder)
                os.makedirs(job, exist_ok=True)
                if dashed:
                    # A relative path that begins with "-", after "--".
                    status, out, err = self.platesep("--", name, cwd=job)
                    inp, shown = "./" + name, name
                    base = "./" + name[:-4]
                else:
                    inp = shown = os.path.join(job, name)
                    status, out, err = self.platesep(inp)
                    base = inp[:-4]
                self.assertEqual(0, status, err.decode())
                self.assertEqual("Входной файл: " + shown, log_records(err)[0])
                self.assertEqual([[inp, "-channel", c, "-separate", "-negate", base + "_" + s + ".tif"]
                                  for c, s in zip(CHANNELS, "CMYK")], self.recorded_calls())
                for p in PLATES:
                    self.assertTrue(os.path.exists(os.path.join(job, name[:-4] + "_separation_" + p + ".tif")))

    # ---- failures ------------------------------------------------------------

    def test_a_failing_split_ends_the_run_with_its_output(self):
        cases = [
            ({"FAKE_MAGICK_EXIT": "3", "FAKE_MAGICK_OUTPUT": "convert: boom\nsecond line\n"},
             "не удалось извлечь канал magenta: exit status 3\nconvert: boom\nsecond line\n"),
            ({"FAKE_MAGICK_EXIT": "1"}, "не удалось извлечь канал magenta: exit status 1\n"),
            ({"FAKE_MAGICK_SIGNAL": str(int(signal.SIGKILL)), "FAKE_MAGICK_OUTPUT": "dying"},
             "не удалось извлечь канал magenta: signal: Killed\ndying"),
        ]
        for env, message in cases:
            with self.subTest(env=env):
                env = dict(env, FAKE_MAGICK_FAIL="magenta", FAKE_MAGICK_DELAY_magenta="1.0")
                job = os.path.join(self.dir, "fail")
                os.makedirs(job, exist_ok=True)
                inp = os.path.join(job, "scan.tif")
                status, out, err = self.platesep(inp, env=env)
                self.assertEqual(1, status)
                self.assertEqual(b"", out)
                records = log_records(err)
                # A record's own closing line break cannot be told from the
                # logger's; the raw ending is checked separately below.
                self.assertEqual("Ошибка на этапе разделения каналов: " + message.rstrip("\n"), records[-1])
                self.assertTrue(err.endswith(message.encode() if message.endswith("\n") else
                                             message.encode() + b"\n"))
                self.assertEqual(1, sum("Ошибка" in r for r in records))
                # The splits that finished before the failure keep their files;
                # no plate is written.
                left = sorted(os.listdir(job))
                self.assertEqual(["scan_C.tif", "scan_K.tif", "scan_Y.tif"], left)
                for f in left:
                    os.remove(os.path.join(job, f))

    def test_fatal_line_ends_right_after_the_runner_error_when_there_is_no_output(self):
        status, out, err = self.platesep(os.path.join(self.dir, "x.tif"),
                                         env={"FAKE_MAGICK_FAIL": "black", "FAKE_MAGICK_EXIT": "7"})
        self.assertEqual(1, status)
        self.assertTrue(err.endswith(
            "Ошибка на этапе разделения каналов: не удалось извлечь канал black: exit status 7\n".encode()))
        self.assertFalse(err.endswith(b"\n\n"))

    def test_two_failing_splits_give_exactly_one_fatal_line(self):
        status, out, err = self.platesep(os.path.join(self.dir, "x.tif"),
                                         env={"FAKE_MAGICK_FAIL": "cyan,yellow", "FAKE_MAGICK_EXIT": "2",
                                              "FAKE_MAGICK_OUTPUT": "bad\n"})
        self.assertEqual(1, status)
        fatal = [r for r in log_records(err) if r.startswith("Ошибка на этапе разделения каналов: ")]
        self.assertEqual(1, len(fatal))
        self.assertRegex(fatal[0], r"^Ошибка на этапе разделения каналов: не удалось извлечь канал "
                                   r"(cyan|yellow): exit status 2\nbad$")

    def test_a_missing_channel_file_ends_the_run_naming_it(self):
        job = os.path.join(self.dir, "job")
        os.makedirs(job)
        inp = os.path.join(job, 'sc"an.tif')
        status, out, err = self.platesep(inp, env={"FAKE_MAGICK_SKIP": "yellow"})
        self.assertEqual(1, status)
        y = os.path.join(job, 'sc"an_Y.tif')
        self.assertEqual('Не удалось открыть файл канала "%s": open %s: No such file or directory'
                         % (y.replace('"', '\\"'), y), log_records(err)[-1])
        self.assertEqual(["Этап 2: Чтение каналов..."], [r for r in log_records(err) if r.startswith("Этап 2")])
        self.assertCountEqual(['sc"an_C.tif', 'sc"an_M.tif', 'sc"an_K.tif'], os.listdir(job))

    def test_a_plate_that_cannot_be_created_ends_the_run_and_keeps_the_channels(self):
        job = os.path.join(self.dir, "job")
        os.makedirs(os.path.join(job, "scan_separation_Y.tif"))
        inp = os.path.join(job, "scan.tif")
        status, out, err = self.platesep(inp)
        self.assertEqual(1, status)
        records = log_records(err)
        target = os.path.join(job, "scan_separation_Y.tif")
        self.assertEqual("Ошибка при обработке и сохранении файлов: не удалось создать финальный файл %s: "
                         "open %s: Is a directory" % (target, target), records[-1])
        saved = [r for r in records if r.startswith(" -> Файл-пластина сохранен: ")]
        self.assertEqual(2, len(saved))
        self.assertNotIn("=" * 54, records)
        for s in "CMYK":
            self.assertTrue(os.path.exists(os.path.join(job, "scan_%s.tif" % s)))


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("PLATESEP is not set")
    unittest.main()
