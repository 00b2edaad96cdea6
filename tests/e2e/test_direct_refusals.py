"""Inputs platesep-direct does not take: each ends the run with status 1 and
one log line that names the file and says what it is, before any plate file
is created or changed."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (CONVERT, DIRECT, REFUSAL_TAIL, TempDir, log_records,  # noqa: E402
                            make_cmyk, quote, read_bytes, run_direct, separated_tiff, tiff_file)


def im(*args):
    """A maker that runs ImageMagick with `args`, the output path last."""
    def make(tmp, path):
        subprocess.run([CONVERT] + list(args) + [path], check=True)
    return make


def jpeg(tmp, path):
    # A JPEG file under a .tif name.
    subprocess.run([CONVERT, "-size", "8x8", "xc:red", "jpg:" + path], check=True)


def data(content):
    def make(tmp, path):
        with open(path, "wb") as f:
            f.write(content)
    return make


def cmyk_then(*args):
    """A small CMYK image, then ImageMagick's `args` on it."""
    def make(tmp, path):
        base = os.path.join(tmp, "base.tif")
        make_cmyk(base, 40, 30)
        subprocess.run([CONVERT, base] + list(args) + [path], check=True)
    return make


def truncated(tmp, path):
    # ImageMagick writes the directory after the pixels: cut in half, the file
    # points at a directory beyond its end.
    base = os.path.join(tmp, "base.tif")
    make_cmyk(base, 40, 30, compress="lzw")
    content = read_bytes(base)
    data(content[:len(content) // 2])(tmp, path)


def photometric(value, samples=3):
    return data(tiff_file({256: (3, [4]), 257: (3, [2]), 258: (3, [8] * samples), 259: (3, [1]),
                           262: (3, [value]), 273: (4, ["DATA"]), 277: (3, [samples]),
                           279: (4, [8 * samples])}, bytes(8 * samples)))


def refused(what):
    return lambda path: 'Файл %s: %s.%s' % (quote(path), what, REFUSAL_TAIL)


def unreadable(why):
    return lambda path: "Не удалось прочитать CMYK-изображение %s: %s" % (quote(path), why)


# name, file name, maker, expected log line for the path
CASES = [
    ("PNG", "scan.png", im("-size", "8x8", "xc:red"), refused("это не TIFF")),
    ("JPEG", "scan.tif", jpeg, refused("это не TIFF")),
    ("empty file", "scan.tif", data(b""), refused("это не TIFF")),
    ("BigTIFF", "scan.tif", data(b"II+\x00\x08\x00\x00\x00" + bytes(16)), refused("это BigTIFF")),
    ("RGB TIFF", "scan.tif", im("-size", "8x8", "gradient:red-blue", "-type", "TrueColor", "-depth", "8"),
     refused("это изображение RGB, а не CMYK")),
    ("16-bit RGB TIFF", "scan.tif", im("-size", "8x8", "gradient:red-blue", "-type", "TrueColor",
                                       "-depth", "16"), refused("это изображение RGB, а не CMYK")),
    ("gray TIFF", "scan.tif", im("-size", "8x8", "gradient:", "-type", "Grayscale", "-depth", "8"),
     refused("это изображение в градациях серого, а не CMYK")),
    ("palette TIFF", "scan.tif", im("-size", "8x8", "gradient:red-blue", "-type", "Palette"),
     refused("это изображение с палитрой, а не CMYK")),
    ("YCbCr TIFF", "scan.tif", photometric(6), refused("это изображение YCbCr, а не CMYK")),
    ("CIELab TIFF", "scan.tif", photometric(8), refused("это изображение Lab, а не CMYK")),
    ("other colour model", "scan.tif", photometric(32844, 1),
     refused("это изображение в цветовой модели с кодом 32844, а не CMYK")),
    ("JPEG-compressed CMYK TIFF", "scan.tif", cmyk_then("-compress", "jpeg"),
     refused("это CMYK TIFF со сжатием JPEG")),
    ("old-style JPEG CMYK TIFF", "scan.tif", data(separated_tiff(4, 2, 4, compression=6)),
     refused("это CMYK TIFF со сжатием JPEG")),
    ("LZMA CMYK TIFF", "scan.tif", data(separated_tiff(4, 2, 4, compression=34925)),
     refused("это CMYK TIFF с неподдерживаемым сжатием (код 34925)")),
    ("1-bit CMYK", "scan.tif", data(separated_tiff(4, 2, 4, bits=1)),
     refused("это CMYK TIFF с глубиной 1 бит на канал")),
    ("4-bit CMYK", "scan.tif", data(separated_tiff(4, 2, 4, bits=4)),
     refused("это CMYK TIFF с глубиной 4 бит на канал")),
    ("32-bit CMYK", "scan.tif", data(separated_tiff(4, 2, 4, bits=32)),
     refused("это CMYK TIFF с глубиной 32 бит на канал")),
    ("floating-point CMYK", "scan.tif", data(separated_tiff(4, 2, 4, bits=32, sample_format=3)),
     refused("это CMYK TIFF с отсчётами в формате с плавающей точкой")),
    ("16-bit floating-point CMYK", "scan.tif", data(separated_tiff(4, 2, 4, bits=16, sample_format=3)),
     refused("это CMYK TIFF с отсчётами в формате с плавающей точкой")),
    ("multi-ink TIFF, InkSet not CMYK", "scan.tif", data(separated_tiff(4, 2, 4, ink_set=2)),
     refused("это многокрасочный TIFF (набор красок не CMYK)")),
    ("five ink samples, none declared extra", "scan.tif", data(separated_tiff(4, 2, 5)),
     refused("это многокрасочный TIFF (красок: 5, а не 4)")),
    ("six samples, one declared extra", "scan.tif", data(separated_tiff(4, 2, 6, extra=[2])),
     refused("это многокрасочный TIFF (красок: 5, а не 4)")),
    ("three ink samples", "scan.tif", data(separated_tiff(4, 2, 3)),
     refused("это многокрасочный TIFF (красок: 3, а не 4)")),
    ("truncated CMYK TIFF", "scan.tif", truncated, unreadable("EOF")),
    ("strip beyond the end of the file", "scan.tif",
     data(tiff_file({256: (3, [4]), 257: (3, [2]), 258: (3, [8] * 4), 259: (3, [1]), 262: (3, [5]),
                     273: (4, ["DATA"]), 277: (3, [4]), 279: (4, [1 << 20])}, bytes(32))),
     unreadable("EOF")),
    ("damaged Deflate data", "scan.tif", data(separated_tiff(4, 2, 4, compression=8, pixels=bytes(32))),
     unreadable("zlib: invalid header")),
    ("too few strip offsets", "scan.tif",
     data(tiff_file({256: (3, [4]), 257: (3, [4]), 258: (3, [8] * 4), 259: (3, [1]), 262: (3, [5]),
                     273: (4, ["DATA"]), 277: (3, [4]), 278: (3, [1]), 279: (4, [16])}, bytes(64))),
     unreadable("tiff: invalid format: inconsistent header")),
    ("CMYK TIFF claiming 70000 x 100", "scan.tif", data(separated_tiff(70000, 100, 4, pixels=bytes(64))),
     unreadable("размер изображения 70000x100 превышает предел формата пластин 65535x65535")),
    ("CMYK TIFF claiming 100 x 70000", "scan.tif", data(separated_tiff(100, 70000, 4, pixels=bytes(64))),
     unreadable("размер изображения 100x70000 превышает предел формата пластин 65535x65535")),
]


@unittest.skipUnless(os.path.exists(CONVERT), "needs ImageMagick's " + CONVERT)
class DirectRefusalTest(unittest.TestCase):
    def test_refused_inputs_end_with_one_line_and_touch_no_plate(self):
        for name, file_name, make, line in CASES:
            with self.subTest(case=name), TempDir() as tmp:
                job = os.path.join(tmp, "job")
                os.makedirs(job)
                inp = os.path.join(job, file_name)
                make(tmp, inp)
                # A plate of an earlier run stays as it was.
                base = os.path.splitext(file_name)[0]
                old_plate = os.path.join(job, base + "_separation_Y.tif")
                with open(old_plate, "wb") as f:
                    f.write(b"an earlier plate")
                before = sorted(os.listdir(job))

                status, out, err = run_direct([inp])
                self.assertEqual((1, b""), (status, out), err.decode())
                records = log_records(err)
                self.assertEqual(["Входной файл: " + inp, "Порог (0-20): 0",
                                  "Этап 1: Чтение CMYK-изображения...", line(inp)], records)
                self.assertEqual(before, sorted(os.listdir(job)))
                self.assertEqual(b"an earlier plate", read_bytes(old_plate))

    def test_a_missing_file_cannot_be_opened(self):
        with TempDir() as tmp:
            inp = os.path.join(tmp, 'no "such".tif')
            status, out, err = run_direct([inp])
            self.assertEqual((1, b""), (status, out))
            self.assertEqual("Не удалось открыть файл %s: open %s: No such file or directory"
                             % (quote(inp), inp), log_records(err)[-1])
            self.assertEqual([], os.listdir(tmp))


if __name__ == "__main__":
    if not DIRECT:
        sys.exit("PLATESEP_DIRECT is not set")
    unittest.main()
