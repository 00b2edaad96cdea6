"""A whole run with real ImageMagick (on ImageMagick 6 systems through the
project's wrapper, put on PATH as `magick`): the seven plates hold exactly
what the redistribution rule makes of the channels that magick splits off,
in the fixed plate file layout, and a complete run leaves nothing else."""

import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (CONVERT, PROGRAM, TempDir, expected_plates, gray_values,  # noqa: E402
                         ink_threshold, log_records, magick_dir, make_cmyk, run)

LABELS = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
CHANNELS = [("C", "cyan"), ("M", "magenta"), ("Y", "yellow"), ("K", "black")]


def plate_layout(width, height, pixels):
    """The plate file, byte for byte: header, pixels, a filler byte after an
    odd count, the 12-entry directory and the two resolutions."""
    n = width * height
    p = n + (n & 1)
    out = b"II*\x00" + struct.pack("<I", p + 8) + pixels + b"\x00" * (p - n)
    out += struct.pack("<H", 12)
    short = lambda tag, v, trailing=0: struct.pack("<HHIHH", tag, 3, 1, v, trailing)  # noqa: E731
    other = lambda tag, typ, v: struct.pack("<HHII", tag, typ, 1, v)  # noqa: E731
    out += short(256, width) + short(257, height) + short(258, 8) + short(259, 1) + short(262, 1)
    out += other(273, 4, 8) + short(277, 1) + short(278, height) + other(279, 4, n)
    out += other(282, 5, p + 158) + other(283, 5, p + 166)
    out += short(296, 2, (p + 166) >> 16)
    out += struct.pack("<I", 0) + struct.pack("<IIII", 72, 1, 72, 1)
    assert len(out) == p + 174
    return out


@unittest.skipUnless(os.path.exists(CONVERT), "needs ImageMagick's " + CONVERT)
class PlatesRealTest(unittest.TestCase):
    def check_run(self, width, height, compress, t):
        with TempDir() as tmp:
            path = magick_dir(tmp) + ":/usr/bin:/bin"
            job = os.path.join(tmp, "job")
            os.makedirs(job)
            inp = os.path.join(job, "scan.tif")
            make_cmyk(inp, width, height, compress=compress, tint_band=False)

            # The same splits, made apart from the program's own run.
            split = os.path.join(tmp, "split")
            os.makedirs(split)
            channels = []
            for suffix, name in CHANNELS:
                out = os.path.join(split, suffix + ".tif")
                subprocess.run([os.path.join(path.split(":")[0], "magick"), inp, "-channel", name,
                                "-separate", "-negate", out], check=True)
                channels.append(gray_values(out))
                self.assertEqual(width * height, len(channels[-1]))
            want = expected_plates(*channels, ink_threshold(t))
            # Every rule must have fired somewhere, or the image tests too little.
            for label, plate in zip(LABELS[4:], want[4:]):
                self.assertTrue(any(v != 255 for v in plate), "no yellow moved to " + label)
            self.assertTrue(any(v != 255 for v in want[2]), "no yellow stayed on Y")

            status, _, err = run(["-t", str(t), inp], path)
            records = log_records(err)
            self.assertEqual(0, status, err.decode())
            names = [os.path.join(job, "scan_separation_%s.tif" % label) for label in LABELS]
            saved = [r for r in records if r.startswith(" -> Файл-пластина сохранен: ")]
            self.assertEqual([" -> Файл-пластина сохранен: " + n for n in names], saved)

            self.assertEqual(sorted(["scan.tif"] + [os.path.basename(n) for n in names]),
                             sorted(os.listdir(job)))
            for label, name, pixels in zip(LABELS, names, want):
                with open(name, "rb") as f:
                    data = f.read()
                self.assertEqual(plate_layout(width, height, pixels), data, label)
                # libtiff, through ImageMagick, reads the plate back the same.
                self.assertEqual(pixels, gray_values(name), label)

    def test_lzw_odd_width_threshold_0(self):
        self.check_run(301, 203, "lzw", 0)

    def test_lzw_odd_width_threshold_20(self):
        self.check_run(301, 203, "lzw", 20)

    def test_uncompressed_threshold_0(self):
        self.check_run(120, 77, "none", 0)

    def test_uncompressed_threshold_20(self):
        self.check_run(120, 77, "none", 20)


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("PLATESEP is not set")
    unittest.main()
