"""platesep-direct reads a scan a band of rows at a time: the same image
stored in any layout gives the same plates, whether its strips are a few
rows each, one strip as tall as the image (decompressed a band at a time),
one strip per ink, tiles, or 16-bit samples."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (DIRECT, LABELS, TIFFCP, TempDir, make_cmyk, plate_names,  # noqa: E402
                            read_bytes, run_direct, tiffcp)

# Rows of 4 * 2600 bytes: a band of about 8 MiB holds some 800 rows, so a
# strip of all 1900 rows is decompressed in three bands, the last one
# short; 1900 and 2600 are multiples of neither the strips nor the tiles.
WIDTH, HEIGHT = 2600, 1900

# name, tiffcp options (the reference is 16-row LZW strips with the
# predictor)
LAYOUTS = [
    ("one LZW strip", "-m 0 -c lzw:2 -r 100000"),
    ("one Deflate strip", "-m 0 -c zip:2 -r 100000"),
    ("one PackBits strip", "-m 0 -c packbits -r 100000"),
    ("one uncompressed strip", "-m 0 -c none -r 100000"),
    ("one LZW strip per ink", "-m 0 -c lzw:2 -p separate -r 100000"),
    ("strips of 7 rows per ink", "-c zip -p separate -r 7"),
    ("tiles of 256", "-c lzw:2 -t -w 256 -l 256"),
    ("strips of 1000 rows", "-m 0 -c lzw:2 -r 1000"),
]


class BandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = TempDir()
        cls.dir = cls._tmp.__enter__()
        cls.source = os.path.join(cls.dir, "source.tif")
        make_cmyk(cls.source, WIDTH, HEIGHT)
        cls.want = cls.plates_of("reference", "-c lzw:2 -r 16")

    @classmethod
    def tearDownClass(cls):
        cls._tmp.__exit__(None, None, None)

    @classmethod
    def plates_of(cls, name, options, source=None):
        job = os.path.join(cls.dir, name.replace(" ", "_"))
        os.makedirs(job)
        scan = os.path.join(job, "scan.tif")
        tiffcp(source or cls.source, scan, options)
        status, _, err = run_direct(["-t", "20", scan])
        assert status == 0, err.decode()
        return [read_bytes(p) for p in plate_names(job)]

    def test_every_layout_gives_the_plates_of_the_reference(self):
        for name, options in LAYOUTS:
            with self.subTest(layout=name):
                got = self.plates_of(name, options)
                for label, w, g in zip(LABELS, self.want, got):
                    self.assertTrue(w == g, "%s: plate %s differs" % (name, label))

    def test_16_bit_samples_in_one_strip_give_the_plates_of_the_same_16_bit_image_in_strips(self):
        deep = os.path.join(self.dir, "deep.tif")
        make_cmyk(deep, WIDTH, HEIGHT, depth=16)
        want = self.plates_of("deep reference", "-c lzw:2 -r 16", deep)
        got = self.plates_of("deep one strip", "-m 0 -c zip:2 -r 100000", deep)
        for label, w, g in zip(LABELS, want, got):
            self.assertTrue(w == g, "plate %s differs" % label)


if __name__ == "__main__":
    if not DIRECT or not TIFFCP:
        sys.exit("PLATESEP_DIRECT is not set, or tiffcp is missing")
    unittest.main()
