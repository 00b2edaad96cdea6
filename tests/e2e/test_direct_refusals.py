"""Inputs platesep-direct does not take: each ends the run with status 1 and
one log line that names the file and says what it is, before any plate file
is created or changed."""

import os
import random
import resource
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (CONVERT, DIRECT, REFUSAL_TAIL, TIFFCP, TempDir, first_ifd_entries,  # noqa: E402
                            log_records, make_cmyk, quote, read_bytes, run_direct, separated_tiff, set_short_tag,
                            tiff_file, tiffcp)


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


def tiffcp_then(options, predictor=None):
    """A small CMYK image copied by tiffcp with `options`; then, when given,
    its Predictor changed in place."""
    def make(tmp, path):
        base = os.path.join(tmp, "base.tif")
        make_cmyk(base, 40, 30)
        tiffcp(base, path, options)
        if predictor is not None:
            set_short_tag(path, 317, predictor)
    return make


def cut_in_data(maker):
    """What `maker` writes, with the data of its one strip ending halfway:
    StripByteCounts halved in place."""
    def make(tmp, path):
        maker(tmp, path)
        content = bytearray(read_bytes(path))
        order, entries = first_ifd_entries(content)
        [(at, typ, count)] = [(at, typ, count) for at, tag, typ, count in entries if tag == 279]
        assert count == 1 and typ in (3, 4), (typ, count)
        form = order + ("H" if typ == 3 else "I")
        struct.pack_into(form, content, at + 8, struct.unpack_from(form, content, at + 8)[0] // 2)
        with open(path, "wb") as f:
            f.write(bytes(content))
    return make


def cut_file(maker, keep=0.6):
    """What `maker` writes, cut short."""
    def make(tmp, path):
        maker(tmp, path)
        content = read_bytes(path)
        with open(path, "wb") as f:
            f.write(content[:int(len(content) * keep)])
    return make


def jpeg_scan_damaged(tmp, path):
    """A CMYK JPEG file whose entropy-coded data holds a marker that has no
    place there."""
    cmyk_then("-quality", "90")(tmp, path)
    content = bytearray(read_bytes(path))
    sos = content.index(b"\xff\xda")
    at = sos + (len(content) - sos) // 2
    content[at:at + 2] = b"\xff\xd8"
    with open(path, "wb") as f:
        f.write(bytes(content))


def progressive_jpeg_claiming(width, height):
    """A progressive CMYK JPEG file whose frame header claims width x height
    pixels: libjpeg would hold 8 bytes a pixel of it before any data is read."""
    def make(tmp, path):
        cmyk_then("-quality", "80", "-interlace", "plane")(tmp, path)
        content = bytearray(read_bytes(path))
        sof = content.index(b"\xff\xc2")
        struct.pack_into(">HH", content, sof + 5, height, width)
        with open(path, "wb") as f:
            f.write(bytes(content))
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


def compressed(what):
    return refused("это CMYK TIFF %s; из сжатий читаются LZW, Deflate, PackBits, ZSTD, LZMA и JPEG "
                   "(8 бит на канал), а также несжатые данные" % what)


def unreadable(why):
    return lambda path: "Не удалось прочитать CMYK-изображение %s: %s" % (quote(path), why)


# name, file name, maker, expected log line for the path
CASES = [
    ("PNG", "scan.png", im("-size", "8x8", "xc:red"), refused("это файл PNG, а не TIFF или JPEG")),
    ("RGB JPEG under a .tif name", "scan.tif", jpeg, refused("это изображение RGB, а не CMYK")),
    ("gray JPEG", "scan.jpg", im("-size", "8x8", "gradient:", "-type", "Grayscale"),
     refused("это изображение в градациях серого, а не CMYK")),
    ("GIF", "scan.gif", im("-size", "8x8", "xc:red"), refused("это файл GIF, а не TIFF или JPEG")),
    ("BMP", "scan.bmp", im("-size", "8x8", "xc:red"), refused("это файл BMP, а не TIFF или JPEG")),
    ("WebP", "scan.webp", im("-size", "8x8", "xc:red"), refused("это файл WebP, а не TIFF или JPEG")),
    ("PDF", "scan.pdf", data(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"),
     refused("это файл PDF, а не TIFF или JPEG")),
    ("text", "scan.tif", data(b"scan of the week\n"), refused("это не TIFF и не JPEG")),
    ("empty file", "scan.tif", data(b""), refused("это не TIFF и не JPEG")),
    ("BigTIFF with its directory beyond the end", "scan.tif",
     data(b"II+\x00\x08\x00\x00\x00" + (1 << 40).to_bytes(8, "little")), unreadable("EOF")),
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
    ("JPEG-compressed 16-bit CMYK TIFF", "scan.tif", data(separated_tiff(4, 2, 4, bits=16, compression=7)),
     compressed("со сжатием JPEG (код 7)")),
    ("old-style JPEG CMYK TIFF", "scan.tif", data(separated_tiff(4, 2, 4, compression=6)),
     compressed("со сжатием JPEG старого образца (код 6)")),
    ("ZSTD with the floating-point predictor", "scan.tif", tiffcp_then("-c zstd:2", predictor=3),
     refused("это CMYK TIFF с предиктором для чисел с плавающей точкой (Predictor 3)")),
    ("WebP CMYK TIFF", "scan.tif", data(separated_tiff(4, 2, 4, compression=50001)),
     compressed("со сжатием WebP (код 50001)")),
    ("CCITT Group 4 CMYK TIFF", "scan.tif", data(separated_tiff(4, 2, 4, compression=4)),
     compressed("со сжатием CCITT Group 4 (код 4)")),
    ("JPEG 2000 CMYK TIFF", "scan.tif", data(separated_tiff(4, 2, 4, compression=34712)),
     compressed("со сжатием JPEG 2000 (код 34712)")),
    ("unknown compression", "scan.tif", data(separated_tiff(4, 2, 4, compression=65000)),
     compressed("с неизвестным сжатием (код 65000)")),
    ("LZW with the floating-point predictor", "scan.tif", tiffcp_then("-c lzw:2", predictor=3),
     refused("это CMYK TIFF с предиктором для чисел с плавающей точкой (Predictor 3)")),
    ("Deflate with Predictor 0", "scan.tif", tiffcp_then("-c zip:2", predictor=0),
     refused("это CMYK TIFF с неизвестным предиктором (Predictor 0)")),
    ("LZW with Predictor 5", "scan.tif", tiffcp_then("-c lzw:2 -B", predictor=5),
     refused("это CMYK TIFF с неизвестным предиктором (Predictor 5)")),
    ("61 extra samples", "scan.tif", data(separated_tiff(4, 2, 65, extra=[0] * 61)),
     refused("это CMYK TIFF со слишком многими дополнительными каналами (каналов: 61, допускается не больше 60)")),
    ("65531 16-bit extra samples on 4000 x 2", "scan.tif",
     data(separated_tiff(4000, 2, 65535, bits=16, extra=[0] * 65531, pixels=bytes(64))),
     refused("это CMYK TIFF со слишком многими дополнительными каналами (каналов: 65531, "
             "допускается не больше 60)")),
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
    ("damaged ZSTD data", "scan.tif", data(separated_tiff(4, 2, 4, compression=50000, pixels=bytes(32))),
     unreadable("zstd: Unknown frame descriptor")),
    ("ZSTD data cut short", "scan.tif", cut_in_data(tiffcp_then("-c zstd")), unreadable("unexpected EOF")),
    ("damaged LZMA data", "scan.tif", data(separated_tiff(4, 2, 4, compression=34925, pixels=bytes(32))),
     unreadable("lzma: File format not recognized")),
    ("LZMA data cut short", "scan.tif", cut_in_data(tiffcp_then("-c lzma")), unreadable("unexpected EOF")),
    ("damaged JPEG data in a TIFF", "scan.tif", data(separated_tiff(4, 2, 4, compression=7, pixels=bytes(32))),
     unreadable("jpeg: Not a JPEG file: starts with 0x00 0x00")),
    ("JPEG data in a TIFF cut short", "scan.tif", cut_in_data(tiffcp_then("-c jpeg -r 32")),
     unreadable("unexpected EOF")),
    ("damaged CMYK JPEG file", "scan.jpg", jpeg_scan_damaged,
     unreadable("jpeg: Corrupt JPEG data: premature end of data segment")),
    ("progressive CMYK JPEG of 60000 x 60000", "scan.jpg", progressive_jpeg_claiming(60000, 60000),
     unreadable("jpeg: image needs more memory than the limit of 2048 MiB")),
    # A JPEG's header holds at most 65535, within the plates' limit; libjpeg
    # takes at most 65500.
    ("CMYK JPEG claiming 65535 x 100", "scan.jpg", progressive_jpeg_claiming(65535, 100),
     unreadable("jpeg: Maximum supported image dimension is 65500 pixels")),
    ("CMYK JPEG file cut short", "scan.jpg", cut_file(cmyk_then("-quality", "90")),
     unreadable("unexpected EOF")),
    ("too few strip offsets", "scan.tif",
     data(tiff_file({256: (3, [4]), 257: (3, [4]), 258: (3, [8] * 4), 259: (3, [1]), 262: (3, [5]),
                     273: (4, ["DATA"]), 277: (3, [4]), 278: (3, [1]), 279: (4, [16])}, bytes(64))),
     unreadable("tiff: invalid format: inconsistent header")),
    ("width 0", "scan.tif", data(separated_tiff(0, 2, 4, pixels=bytes(8))),
     unreadable("tiff: invalid format: image width is 0")),
    ("height 0", "scan.tif", data(separated_tiff(4, 0, 4, pixels=bytes(8))),
     unreadable("tiff: invalid format: image height is 0")),
    # Plates take sides past 65535 (as LONGs); such a file is refused only
    # for the pixels it lacks.
    ("CMYK TIFF claiming 70000 x 100", "scan.tif", data(separated_tiff(70000, 100, 4, pixels=bytes(64))),
     unreadable("tiff: invalid format: not enough pixel data")),
    ("CMYK TIFF claiming 100 x 70000", "scan.tif", data(separated_tiff(100, 70000, 4, pixels=bytes(64))),
     unreadable("tiff: invalid format: not enough pixel data")),
]


@unittest.skipUnless(os.path.exists(CONVERT) and TIFFCP, "needs ImageMagick's " + CONVERT + " and tiffcp")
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

    def test_memory_the_run_cannot_get_ends_it_with_the_fatal_line(self):
        # Tiles 16 pixels wide and 8192 tall across a 60000-pixel width: a
        # band is a whole row of tiles (thousands side by side are not
        # decoded a band at a time each), 8192 rows of four inks, 2 GB for
        # the two bands in flight. All tiles share 1 MiB of LZW data. In a
        # process that may not take 2 GiB the bands cannot be had: the run
        # ends with its line, status 1, and no plate touched.
        width, height, tile = 60000, 8192, 16
        strip = random.Random(5).randbytes(1 << 20)
        tiles = (width + tile - 1) // tile
        content = tiff_file({256: (3, [width]), 257: (3, [height]), 258: (3, [8] * 4), 259: (3, [5]),
                             262: (3, [5]), 277: (3, [4]), 322: (3, [tile]), 323: (3, [height]),
                             324: (4, ["DATA"] * tiles), 325: (4, [len(strip)] * tiles)}, strip)

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

        with TempDir() as tmp:
            inp = os.path.join(tmp, "scan.tif")
            with open(inp, "wb") as f:
                f.write(content)
            proc = subprocess.run([DIRECT, inp], env={"PATH": "/nonexistent-platesep-dir"},
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                  preexec_fn=limit_memory)
            self.assertEqual((1, b""), (proc.returncode, proc.stdout), proc.stderr.decode())
            self.assertEqual(["Входной файл: " + inp, "Порог (0-20): 0", "Этап 1: Чтение CMYK-изображения...",
                              "Не удалось прочитать CMYK-изображение %s: out of memory" % quote(inp)],
                             log_records(proc.stderr))
            self.assertEqual(["scan.tif"], os.listdir(tmp))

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
