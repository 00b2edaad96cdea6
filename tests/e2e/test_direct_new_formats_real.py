"""platesep-direct makes the same seven plates as platesep with the real
ImageMagick for the files print shops receive beyond classic TIFF: BigTIFF,
JPEG-compressed TIFF (strips and tiles), ZSTD and LZMA TIFF, and CMYK JPEG
files, from every producer at hand (libtiff's tiffcp, libvips, ImageMagick,
GraphicsMagick, Pillow), baseline and progressive, Adobe-inverted and YCCK
among them; byte for byte, at -t 0 and -t 20.

The reference for a TIFF file is platesep's plates of that same file. Two
kinds of file need a stand-in that ImageMagick reads: a JPEG file
(platesep's channel files keep the input's extension and are read as TIFF,
so platesep cannot take one), whose reference is platesep's plates of the
TIFF that ImageMagick 6 writes from it (`convert scan.jpg -compress lzw
scan.tif`); and a JPEG-compressed tiled TIFF, which ImageMagick 6 refuses
("Can not read scanlines from a tiled image"), whose reference is
platesep's plates of libtiff's uncompressed copy of it (libtiff decodes
JPEG strips to the values ImageMagick gives, measured)."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (CONVERT, LABELS, TIFFCP, PlatesComparison,  # noqa: E402
                            make_cmyk, plate_names, read_bytes, run_direct, run_platesep, tiffcp)

WIDTH, HEIGHT = 61, 43

VIPS = shutil.which("vips", path="/usr/bin:/bin")
GM = shutil.which("gm", path="/usr/bin:/bin")
PYTHON = "/usr/bin/python3"

def have_pillow():
    return subprocess.run([PYTHON, "-c", "import PIL"], capture_output=True).returncode == 0


def pillow_save(src, dst, options):
    subprocess.run([PYTHON, "-c", "import sys; from PIL import Image; "
                    "Image.open(sys.argv[1]).save(sys.argv[2], %s)" % options, src, dst], check=True)


def vips(*args):
    subprocess.run([VIPS] + list(args), check=True)


# TIFF files: name, how to make out of the base, whether the reference goes
# through libtiff's uncompressed copy.
def tiff_inputs():
    cases = [
        ("BigTIFF, LZW with predictor (tiffcp)", lambda b, o: tiffcp(b, o, "-8 -c lzw:2 -r 7"), False),
        ("BigTIFF, planar, big-endian (tiffcp)", lambda b, o: tiffcp(b, o, "-8 -B -p separate -c zip"), False),
        ("BigTIFF, tiles (tiffcp)", lambda b, o: tiffcp(b, o, "-8 -t -w 16 -l 16 -c packbits"), False),
        ("JPEG strips (tiffcp)", lambda b, o: tiffcp(b, o, "-c jpeg -r 16"), False),
        ("JPEG, quality 50, one strip (tiffcp)", lambda b, o: tiffcp(b, o, "-c jpeg:50 -r 48"), False),
        ("JPEG tiles (tiffcp)", lambda b, o: tiffcp(b, o, "-c jpeg -t -w 32 -l 16"), True),
        ("JPEG, planar (tiffcp)", lambda b, o: tiffcp(b, o, "-c jpeg -p separate -r 8"), False),
        ("JPEG (ImageMagick)", lambda b, o: subprocess.run([CONVERT, b, "-compress", "jpeg", o], check=True), False),
        ("ZSTD with predictor (tiffcp)", lambda b, o: tiffcp(b, o, "-c zstd:2 -r 8"), False),
        ("ZSTD tiles, BigTIFF (tiffcp)", lambda b, o: tiffcp(b, o, "-8 -c zstd -t -w 32 -l 32"), False),
        ("LZMA with predictor (tiffcp)", lambda b, o: tiffcp(b, o, "-c lzma:2 -r 5"), False),
        ("LZMA tiles, planar (tiffcp)", lambda b, o: tiffcp(b, o, "-c lzma -p separate -t -w 16 -l 32"), False),
    ]
    if VIPS:
        cases += [
            ("JPEG (libvips)", lambda b, o: vips("tiffsave", b, o, "--compression", "jpeg"), False),
            ("JPEG tiles, BigTIFF (libvips)", lambda b, o: vips("tiffsave", b, o, "--compression", "jpeg",
                                                                 "--tile", "--tile-width", "16",
                                                                 "--tile-height", "16", "--bigtiff"), True),
            ("ZSTD (libvips)", lambda b, o: vips("tiffsave", b, o, "--compression", "zstd"), False),
            ("ZSTD tiles, BigTIFF (libvips)", lambda b, o: vips("tiffsave", b, o, "--compression", "zstd",
                                                                 "--tile", "--bigtiff"), False),
            ("BigTIFF, uncompressed (libvips)", lambda b, o: vips("tiffsave", b, o, "--bigtiff"), False),
        ]
    if have_pillow():
        cases += [
            ("JPEG (Pillow)", lambda b, o: pillow_save(b, o, "compression='jpeg'"), False),
            ("ZSTD (Pillow)", lambda b, o: pillow_save(b, o, "compression='zstd'"), False),
            ("LZMA (Pillow)", lambda b, o: pillow_save(b, o, "compression='lzma'"), False),
        ]
    return cases


# JPEG files: name, how to make out of the base.
def jpeg_inputs():
    cases = [
        ("baseline (ImageMagick)", lambda b, o: subprocess.run([CONVERT, b, "-quality", "90", o], check=True)),
        ("progressive (ImageMagick)",
         lambda b, o: subprocess.run([CONVERT, b, "-quality", "80", "-interlace", "plane", o], check=True)),
    ]
    if GM:
        cases += [
            ("baseline (GraphicsMagick)", lambda b, o: subprocess.run([GM, "convert", b, o], check=True)),
            ("progressive (GraphicsMagick)",
             lambda b, o: subprocess.run([GM, "convert", b, "-interlace", "line", o], check=True)),
        ]
    if have_pillow():
        cases += [
            ("Adobe-inverted (Pillow)", lambda b, o: pillow_save(b, o, "quality=90")),
            ("progressive, Adobe-inverted (Pillow)", lambda b, o: pillow_save(b, o, "quality=70, progressive=True")),
        ]
    if VIPS:
        cases += [
            ("baseline (libvips)", lambda b, o: vips("jpegsave", b, o, "--Q", "85")),
            ("progressive (libvips)", lambda b, o: vips("jpegsave", b, o, "--interlace")),
        ]
    return cases


@unittest.skipUnless(os.path.exists(CONVERT) and TIFFCP, "needs ImageMagick's convert and tiffcp")
class DirectNewFormatsRealTest(PlatesComparison, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.base = os.path.join(self.tmp, "base.tif")
        make_cmyk(self.base, WIDTH, HEIGHT)

    def platesep_plates(self, inp, t):
        job = self.fresh("platesep")
        shutil.copy(inp, os.path.join(job, "scan.tif"))
        status, _, err = run_platesep(["-t", t, os.path.join(job, "scan.tif")], self.magick)
        self.assertEqual(0, status, err.decode())
        return [read_bytes(n) for n in plate_names(job)]

    def direct_plates(self, inp, name, t):
        job = self.fresh("direct")
        scan = os.path.join(job, name)
        shutil.copy(inp, scan)
        status, out, err = run_direct(["-t", t, scan])
        self.assertEqual((0, b""), (status, out), err.decode())
        return self.saved_plates(err, job)

    def assert_rules_fire(self, plates):
        # Lossy coding must leave yellow on every extra plate, or the
        # comparison shows little.
        for label, plate in zip(LABELS[4:], plates[4:]):
            self.assertTrue(any(v != 255 for v in plate[8:]), "no yellow on " + label)

    def test_tiff_files_give_platesep_plates(self):
        for name, make, through_libtiff in tiff_inputs():
            work = self.fresh("work")
            made = os.path.join(work, "made.tif")
            make(self.base, made)
            reference = made
            if through_libtiff:
                reference = os.path.join(work, "plain.tif")
                tiffcp(made, reference, "-c none")
            for t in ("0", "20"):
                with self.subTest(file=name, t=t):
                    want = self.platesep_plates(reference, t)
                    self.assert_rules_fire(want)
                    self.assert_same_plates(want, self.direct_plates(made, "scan.tif", t))

    def test_jpeg_files_give_the_plates_of_imagemagicks_tiff(self):
        for name, make in jpeg_inputs():
            work = self.fresh("work")
            made = os.path.join(work, "made.jpg")
            make(self.base, made)
            reference = os.path.join(work, "by-im6.tif")
            subprocess.run([CONVERT, made, "-compress", "lzw", reference], check=True)
            for t in ("0", "20"):
                with self.subTest(file=name, t=t):
                    want = self.platesep_plates(reference, t)
                    self.assert_rules_fire(want)
                    # By content, whatever the name says.
                    for scan in ("scan.jpg", "scan.tif"):
                        self.assert_same_plates(want, self.direct_plates(made, scan, t))


if __name__ == "__main__":
    unittest.main()
