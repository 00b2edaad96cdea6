"""Complete runs of platesep.exe under wine with the real ImageMagick 7 for
Windows: the seven plates hold what the yellow rule makes of the channels,
checked against an expectation computed here from channels split by Linux
ImageMagick 6; input paths with Cyrillic letters and blanks, relative and in
Windows form; the four channel files are gone after the run."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_support import (CONVERT, MAGICK_DIR, TempDir, expected_plates, ink_threshold,  # noqa: E402
                          log_records, run, win_path)

LABELS = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
CHANNELS = ["cyan", "magenta", "yellow", "black"]
# An odd width and an odd pixel count: row handling and the plate's filler
# byte both show.
WIDTH, HEIGHT = 97, 31
# Ink amounts around both thresholds used below (255 and 204 in channel
# values, i.e. ink 0 and 51) and the extremes.
INKS = [0, 0, 0, 1, 25, 50, 51, 52, 128, 200, 254, 255]


def cmyk_inks():
    """Four ink planes, pseudo-random over INKS, with a block of white paper
    per plate so that every branch of the rule is met."""
    state = 12345
    planes = [bytearray(WIDTH * HEIGHT) for _ in range(4)]
    for i in range(WIDTH * HEIGHT):
        for p in planes:
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            p[i] = INKS[(state >> 16) % len(INKS)]
    for n, p in enumerate(planes):
        for y in range(n * 6, n * 6 + 5):
            for x in range(n * 20, n * 20 + 15):
                p[y * WIDTH + x] = 0
    return planes


def make_input(path):
    inks = cmyk_inks()
    raw = bytearray()
    for i in range(WIDTH * HEIGHT):
        raw += bytes(p[i] for p in inks)
    subprocess.run([CONVERT, "-size", "%dx%d" % (WIDTH, HEIGHT), "-depth", "8", "cmyk:-",
                    "-compress", "lzw", path], input=bytes(raw), check=True)
    return inks


def split_channel(path, channel):
    """A channel as platesep's channel files hold it: 255 means no ink."""
    ink = subprocess.run([CONVERT, path, "-channel", channel, "-separate", "-depth", "8", "gray:-"],
                         check=True, capture_output=True).stdout
    return bytes(255 - v for v in ink)


def read_gray(path):
    size = subprocess.run([CONVERT, path, "-format", "%w %h %[channels]", "info:"], check=True,
                          capture_output=True, text=True).stdout.split()
    pixels = subprocess.run([CONVERT, path, "-depth", "8", "gray:-"], check=True,
                            capture_output=True).stdout
    return int(size[0]), int(size[1]), pixels


class CompleteRunTest(unittest.TestCase):
    def check_run(self, workdir, input_arg, input_file, t_args, t, winepath):
        inks = make_input(input_file)
        channels = [split_channel(input_file, ch) for ch in CHANNELS]
        # The split this test relies on must itself be right.
        self.assertEqual([bytes(255 - v for v in p) for p in inks], channels)
        before = set(os.listdir(os.path.dirname(input_file)))

        status, out, err = run(t_args + [input_arg], winepath=winepath, cwd=workdir)
        self.assertEqual(0, status, err.decode("utf-8", "replace"))
        self.assertEqual(b"", out)
        records = log_records(err)
        self.assertEqual(["Входной файл: " + input_arg, "Порог (0-20): %d" % t,
                          "Этап 1: Разделение исходного файла на каналы..."], records[:3])
        self.assertEqual(sorted(" -> Канал '%s' извлечён" % ch for ch in CHANNELS), sorted(records[3:7]))
        self.assertEqual(["=" * 54, "7 итоговых файлов-пластин успешно созданы.", "=" * 54], records[-3:])

        base, _ = os.path.splitext(input_file)
        plates = [base + "_separation_" + label + ".tif" for label in LABELS]
        self.assertEqual(before | {os.path.basename(p) for p in plates},
                         set(os.listdir(os.path.dirname(input_file))),
                         "a complete run leaves the plates and no channel file")
        want = expected_plates(*channels, ink_threshold(t))
        for label, path, pixels in zip(LABELS, plates, want):
            w, h, got = read_gray(path)
            self.assertEqual((WIDTH, HEIGHT), (w, h), label)
            self.assertEqual(pixels, got, label)
        # Each rule moved some yellow, so the comparison above means something.
        for i in range(4, 7):
            self.assertNotEqual(b"\xff" * (WIDTH * HEIGHT), want[i], LABELS[i])

    def test_relative_cyrillic_name_default_threshold(self):
        with TempDir() as tmp:
            name = "вход файл.tif"
            self.check_run(tmp, name, os.path.join(tmp, name), [], 0, win_path(MAGICK_DIR))

    def test_windows_path_with_threshold_and_quoted_path_entry(self):
        with TempDir() as tmp:
            folder = os.path.join(tmp, "папка с пробелом")
            im = os.path.join(tmp, "Image Magick; 7")
            os.makedirs(folder)
            os.makedirs(im)
            shutil.copy(os.path.join(MAGICK_DIR, "magick.exe"), os.path.join(im, "magick.exe"))
            input_file = os.path.join(folder, "скан.v2.tif")
            winepath = '"%s";C:\\windows' % win_path(im)
            self.check_run(tmp, win_path(input_file), input_file, ["-t", "20"], 20, winepath)


if __name__ == "__main__":
    unittest.main()
