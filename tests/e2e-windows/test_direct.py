"""platesep-direct.exe under wine: for CMYK TIFF files of several layouts it
writes the same seven plates, byte for byte, as platesep.exe with the real
ImageMagick 7 for Windows; a ZSTD TIFF and a CMYK JPEG file, read through the
libraries cross-built for Windows, give the plates of the same pixels in an
LZW TIFF, and so do CMYK Photoshop files (ImageMagick 6's RLE PSD, a
16-bit ZIP PSB made by hand); it needs no magick on the PATH; a file it
does not take ends with its one line, the path in Windows form.

tools/test-windows sets PLATESEP_DIRECT to the built platesep-direct.exe
beside the variables wine_support describes."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.join(os.path.dirname(HERE), "e2e"))
from wine_support import (CONVERT, MAGICK_DIR, PROGRAM, TempDir, log_records, run,  # noqa: E402
                          win_path)
from direct_support import (LABELS, REFUSAL_TAIL, cmyk_samples, make_cmyk, quote,  # noqa: E402
                            separated_tiff, tiffcp, with_extra_samples)
from direct_support import plate_names as plates, read_bytes as read  # noqa: E402
import psd_files  # noqa: E402

DIRECT = os.environ.get("PLATESEP_DIRECT", "")
WIDTH, HEIGHT = 53, 37


def run_direct(args, cwd=None):
    """platesep-direct.exe under wine, with no magick on the Windows PATH."""
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    proc = subprocess.run(["wine", DIRECT] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


# name, tiffcp options (None: as ImageMagick writes it), extra samples, -t.
# Strips only: the ImageMagick 7.0.8 for Windows these tests run reads tiled
# CMYK files wrongly (its cyan of a tiled file differs from that of the same
# image in strips almost everywhere), so platesep.exe cannot serve as the
# reference there; tiles are compared on Linux, against ImageMagick 6.
LAYOUTS = [
    ("LZW as ImageMagick writes it", None, 0, "0"),
    ("big-endian planar strips, Deflate with predictor", "-B -p separate -r 7 -c zip:2", 0, "20"),
    ("PackBits strips", "-c packbits -r 5", 0, "10"),
    ("two extra samples, LZW with predictor", "-c lzw:2", 2, "20"),
]


@unittest.skipUnless(os.path.exists(CONVERT) and shutil.which("tiffcp"), "needs convert and tiffcp")
class DirectUnderWineTest(unittest.TestCase):
    def make(self, tmp, options, extra):
        made = os.path.join(tmp, "made.tif")
        make_cmyk(made, WIDTH, HEIGHT, compress="lzw")
        if extra:
            pixels = with_extra_samples(cmyk_samples(made, 8), extra)
            with open(made, "wb") as f:
                f.write(separated_tiff(WIDTH, HEIGHT, 4 + extra, extra=[0] * extra, pixels=pixels))
        if options is None:
            return made
        out = os.path.join(tmp, "laid out.tif")
        tiffcp(made, out, options)
        return out

    def test_same_plates_as_platesep_with_imagemagick_7(self):
        for name, options, extra, t in LAYOUTS:
            with self.subTest(layout=name), TempDir() as tmp:
                source = self.make(tmp, options, extra)
                results = []
                for program in ["platesep", "direct"]:
                    folder = os.path.join(tmp, program + " папка")
                    os.makedirs(folder)
                    scan = os.path.join(folder, "scan.tif")
                    shutil.copy(source, scan)
                    if program == "platesep":
                        status, out, err = run(["-t", t, win_path(scan)], winepath=win_path(MAGICK_DIR))
                    else:
                        status, out, err = run_direct(["-t", t, win_path(scan)])
                    self.assertEqual((0, b""), (status, out), err.decode("utf-8", "replace"))
                    records = log_records(err)
                    self.assertEqual([" -> Файл-пластина сохранен: " + win_path(p) for p in plates(folder)],
                                     [r for r in records if r.startswith(" -> Файл-пластина сохранен: ")])
                    self.assertCountEqual(["scan.tif"] + [os.path.basename(p) for p in plates(folder)],
                                          os.listdir(folder))
                    results.append([read(p) for p in plates(folder)])
                for label, want, got in zip(LABELS, *results):
                    self.assertEqual(want, got, label)
                # Yellow moved to every extra plate, so the comparison means something.
                for label, plate in zip(LABELS[4:], results[0][4:]):
                    self.assertNotEqual(b"\xff" * (WIDTH * HEIGHT), plate[8:8 + WIDTH * HEIGHT], label)

    def direct_plates(self, tmp, source, name):
        folder = os.path.join(tmp, os.path.splitext(name)[0] + " папка")
        os.makedirs(folder)
        scan = os.path.join(folder, name)
        shutil.copy(source, scan)
        status, out, err = run_direct(["-t", "20", win_path(scan)])
        self.assertEqual((0, b""), (status, out), err.decode("utf-8", "replace"))
        return [read(p) for p in plates(folder, os.path.splitext(name)[0])]

    def test_zstd_tiff_and_cmyk_jpeg_give_the_plates_of_the_same_pixels_in_lzw(self):
        with TempDir() as tmp:
            lzw = os.path.join(tmp, "lzw.tif")
            make_cmyk(lzw, WIDTH, HEIGHT, compress="lzw")
            zstd = os.path.join(tmp, "zstd.tif")
            tiffcp(lzw, zstd, "-c zstd:2 -r 8")
            self.assertEqual(self.direct_plates(tmp, lzw, "lzw.tif"), self.direct_plates(tmp, zstd, "zstd.tif"))
            # The JPEG's pixels as ImageMagick 6 reads them, in an LZW TIFF.
            jpg = os.path.join(tmp, "scan.jpg")
            subprocess.run([CONVERT, lzw, "-quality", "85", "-interlace", "plane", jpg], check=True)
            as_tiff = os.path.join(tmp, "from-jpeg.tif")
            subprocess.run([CONVERT, jpg, "-compress", "lzw", as_tiff], check=True)
            self.assertEqual(self.direct_plates(tmp, as_tiff, "from-jpeg.tif"),
                             self.direct_plates(tmp, jpg, "scan.jpg"))

    def test_photoshop_files_give_the_plates_of_imagemagicks_tiff_of_them(self):
        with TempDir() as tmp:
            lzw = os.path.join(tmp, "lzw.tif")
            make_cmyk(lzw, WIDTH, HEIGHT, compress="lzw")
            rle = os.path.join(tmp, "rle.psd")
            subprocess.run([CONVERT, lzw, "-compress", "rle", rle], check=True)
            planes = psd_files.channel_planes(WIDTH, HEIGHT, 5, 16)
            raw = os.path.join(tmp, "raw.psb")
            with open(raw, "wb") as f:
                f.write(psd_files.psd_file(WIDTH, HEIGHT, planes, depth=16, compression=0, psb=True))
            zipped = os.path.join(tmp, "zip.psb")
            with open(zipped, "wb") as f:
                f.write(psd_files.psd_file(WIDTH, HEIGHT, planes, depth=16, compression=3, psb=True))
            # ImageMagick 6 reads no ZIP composite: the raw file of the
            # same planes stands in for it.
            for psd, reference in ((rle, rle), (zipped, raw)):
                name = os.path.basename(psd)
                as_tiff = os.path.join(tmp, "from-%s.tif" % name)
                subprocess.run([CONVERT, reference + "[0]", "-compress", "lzw", as_tiff], check=True)
                self.assertEqual(self.direct_plates(tmp, as_tiff, os.path.basename(as_tiff)),
                                 self.direct_plates(tmp, psd, name), name)

    def test_a_png_is_refused_naming_the_file_in_windows_form(self):
        with TempDir() as tmp:
            png = os.path.join(tmp, "скан.png")
            subprocess.run([CONVERT, "-size", "4x4", "xc:red", png], check=True)
            status, out, err = run_direct([win_path(png)])
            self.assertEqual((1, b""), (status, out))
            self.assertEqual("Файл %s: это файл PNG, а не TIFF или JPEG.%s"
                             % (quote(win_path(png)), REFUSAL_TAIL), log_records(err)[-1])
            self.assertEqual(["скан.png"], os.listdir(tmp))


if __name__ == "__main__":
    if not PROGRAM or not DIRECT:
        sys.exit("PLATESEP and PLATESEP_DIRECT must be set")
    unittest.main()
