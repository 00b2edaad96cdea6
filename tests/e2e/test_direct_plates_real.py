"""platesep-direct makes the same seven plates as platesep with the real
ImageMagick (on ImageMagick 6 systems through the project's wrapper, put on
PATH as `magick`), byte for byte, for every CMYK TIFF layout it accepts; and
from 16-bit samples the plates that ImageMagick's 8-bit channel values
give."""

import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (CONVERT, DIRECT, LABELS, PROGRAM, TIFFCP, PlatesComparison,  # noqa: E402
                            cmyk_samples, make_cmyk, planar16, plate_names,
                            read_bytes, run_direct, run_platesep, separated_tiff, set_short_tag,
                            tiffcp, with_extra_samples)

WIDTH, HEIGHT = 61, 43
VIPS = shutil.which("vips", path="/usr/bin:/usr/local/bin:/bin")


def source_cmyk(tmp, path):
    # LZW with the predictor, as ImageMagick writes CMYK TIFF files.
    make_cmyk(path, WIDTH, HEIGHT, compress="lzw")


def source_alpha(tmp, path):
    # An unassociated alpha sample that varies over the image: ImageMagick's
    # split ignores it, and so must the direct reader.
    base = os.path.join(tmp, "base.tif")
    make_cmyk(base, WIDTH, HEIGHT)
    subprocess.run([CONVERT, base, "(", "-size", "%dx%d" % (WIDTH, HEIGHT), "gradient:white-gray(30%)",
                    ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-depth", "8",
                    "-compress", "none", path], check=True)


def source_extra2(tmp, path):
    # Two unspecified extra samples after the inks, as Photoshop keeps spot
    # channels; ImageMagick 6 ignores them in the split.
    base = os.path.join(tmp, "base.tif")
    make_cmyk(base, WIDTH, HEIGHT)
    pixels = with_extra_samples(cmyk_samples(base, 8), 2)
    with open(path, "wb") as f:
        f.write(separated_tiff(WIDTH, HEIGHT, 6, extra=[0, 0], pixels=pixels))


def alpha_ramp(x, y):
    """An alpha over the image: 0 in the first column, full at the right,
    lowered in the rows below the middle."""
    a = (x * 255) // (WIDTH - 1)
    return a if y < HEIGHT // 2 else a * 3 // 4


def source_premultiplied(tmp, path, extra=(1,), predictor=None, compression=1):
    # Inks with a premultiplied (associated) alpha after them, as Photoshop
    # and libvips write them: ImageMagick divides each ink by its alpha when
    # it reads the file (ink at alpha 0 and ink above its alpha become full
    # ink), and so must the direct reader. A second extra sample, when
    # declared, holds other values: the alpha is always the first.
    base = os.path.join(tmp, "base.tif")
    make_cmyk(base, WIDTH, HEIGHT)
    cmyk = cmyk_samples(base, 8)
    out = bytearray()
    for i in range(WIDTH * HEIGHT):
        a = alpha_ramp(i % WIDTH, i // WIDTH)
        # Premultiplied, except in every seventh column, where the stored ink
        # is left above its alpha.
        inks = cmyk[4 * i:4 * i + 4]
        if i % 7:
            inks = bytes(v * a // 255 for v in inks)
        out += inks + bytes([a]) + bytes((i * 5) & 0xFF for _ in extra[1:])
    with open(path, "wb") as f:
        f.write(separated_tiff(WIDTH, HEIGHT, 4 + len(extra), extra=list(extra), pixels=bytes(out),
                               predictor=predictor, compression=compression))


def source_premultiplied_second(tmp, path):
    # ExtraSamples 0, 1: the inks are premultiplied, by the first extra
    # sample.
    source_premultiplied(tmp, path, extra=(0, 1))


def source_im_associated(tmp, path):
    # ImageMagick's own premultiplied CMYK file.
    base = os.path.join(tmp, "base.tif")
    make_cmyk(base, WIDTH, HEIGHT)
    subprocess.run([CONVERT, base, "(", "-size", "%dx%d" % (WIDTH, HEIGHT), "gradient:white-black",
                    ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                    "-define", "tiff:alpha=associated", "-depth", "8", "-compress", "lzw", path], check=True)


def source_vips_premultiplied(tmp, path):
    # libvips with --premultiply, an alpha that runs from 0 to 255.
    if not VIPS:
        raise unittest.SkipTest("needs libvips' vips")
    base = os.path.join(tmp, "base.tif")
    make_cmyk(base, WIDTH, HEIGHT)
    alpha = os.path.join(tmp, "alpha.v")
    joined = os.path.join(tmp, "joined.v")
    subprocess.run([VIPS, "grey", alpha, str(WIDTH), str(HEIGHT), "--uchar"], check=True)
    subprocess.run([VIPS, "bandjoin", base + " " + alpha, joined], check=True)
    subprocess.run([VIPS, "tiffsave", joined, path, "--premultiply"], check=True)


def source_predictor_tag(predictor, compression):
    # A Predictor tag on data that was never differenced: libtiff, and so
    # ImageMagick, applies no predictor to uncompressed or PackBits data.
    def make(tmp, path):
        base = os.path.join(tmp, "base.tif")
        make_cmyk(base, WIDTH, HEIGHT)
        with open(path, "wb") as f:
            f.write(separated_tiff(WIDTH, HEIGHT, 4, pixels=cmyk_samples(base, 8), predictor=predictor,
                                   compression=compression))
    return make


def source_pages(tmp, path):
    # Two pages: only the first is separated by either program.
    first = os.path.join(tmp, "first.tif")
    second = os.path.join(tmp, "second.tif")
    make_cmyk(first, WIDTH, HEIGHT)
    subprocess.run([CONVERT, "-size", "30x20", "xc:cmyk(10%,90%,0%,30%)", "-depth", "8", second],
                   check=True)
    subprocess.run([CONVERT, first, second, "-adjoin", "-compress", "lzw", path], check=True)


# name, source, tiffcp options (None: the file as made), Compression value to
# patch in, -t
LAYOUTS = [
    ("as ImageMagick writes it", source_cmyk, None, None, "0"),
    ("uncompressed, strips of 5 rows", source_cmyk, "-c none -r 5", None, "20"),
    ("LZW", source_cmyk, "-c lzw -r 7", None, "0"),
    ("LZW with predictor", source_cmyk, "-c lzw:2", None, "20"),
    ("Deflate", source_cmyk, "-c zip -r 3", None, "10"),
    ("Deflate with predictor", source_cmyk, "-c zip:2", None, "0"),
    ("Deflate, old code, with predictor", source_cmyk, "-c zip:2 -r 9", 32946, "20"),
    ("Deflate, old code", source_cmyk, "-c zip", 32946, "0"),
    ("PackBits", source_cmyk, "-c packbits -r 4", None, "20"),
    ("big-endian, uncompressed", source_cmyk, "-B -c none", None, "0"),
    ("big-endian, LZW with predictor", source_cmyk, "-B -c lzw:2 -r 6", None, "20"),
    ("planar, uncompressed", source_cmyk, "-p separate -c none -r 8", None, "0"),
    ("planar, big-endian, LZW with predictor", source_cmyk, "-p separate -B -c lzw:2", None, "20"),
    ("planar, PackBits", source_cmyk, "-p separate -c packbits -r 11", None, "10"),
    ("tiles, uncompressed", source_cmyk, "-t -w 16 -l 16 -c none", None, "0"),
    ("tiles, Deflate with predictor", source_cmyk, "-t -w 32 -l 16 -c zip:2", None, "20"),
    ("tiles, big-endian, PackBits", source_cmyk, "-t -w 16 -l 32 -B -c packbits", None, "0"),
    ("tiles, planar, LZW with predictor", source_cmyk, "-t -w 16 -l 16 -p separate -c lzw:2", None, "20"),
    ("alpha sample, uncompressed", source_alpha, None, None, "0"),
    ("alpha sample, LZW with predictor", source_alpha, "-c lzw:2", None, "20"),
    ("alpha sample, planar tiles", source_alpha, "-t -w 16 -l 16 -p separate -c zip", None, "0"),
    ("two extra samples, uncompressed", source_extra2, None, None, "20"),
    ("two extra samples, Deflate with predictor, big-endian", source_extra2, "-c zip:2 -B", None, "0"),
    ("two extra samples, planar", source_extra2, "-p separate -c lzw", None, "20"),
    ("two pages", source_pages, None, None, "0"),
    ("two pages, tiles", source_pages, "-t -w 16 -l 16 -c packbits", None, "20"),
    ("FillOrder 2, uncompressed", source_cmyk, "-f lsb2msb -c none -r 5", None, "0"),
    ("FillOrder 2, LZW with predictor", source_cmyk, "-f lsb2msb -c lzw:2", None, "20"),
    ("FillOrder 2, Deflate, planar tiles", source_cmyk, "-f lsb2msb -c zip -t -w 16 -l 16 -p separate", None, "0"),
    ("FillOrder 2, PackBits, big-endian", source_cmyk, "-f lsb2msb -c packbits -B -r 9", None, "20"),
    ("Predictor 2 tag on uncompressed data", source_predictor_tag(2, 1), None, None, "0"),
    ("Predictor 2 tag on PackBits data", source_predictor_tag(2, 32773), None, None, "20"),
    ("Predictor 3 tag on uncompressed data", source_predictor_tag(3, 1), None, None, "20"),
    ("premultiplied alpha, uncompressed", source_premultiplied, None, None, "0"),
    ("premultiplied alpha, LZW with predictor", source_premultiplied, "-c lzw:2 -r 8", None, "20"),
    ("premultiplied alpha, planar, Deflate with predictor", source_premultiplied, "-p separate -c zip:2",
     None, "0"),
    ("premultiplied alpha, planar tiles, PackBits", source_premultiplied,
     "-t -w 16 -l 16 -p separate -c packbits", None, "20"),
    ("premultiplied alpha, big-endian tiles, LZW", source_premultiplied, "-B -t -w 32 -l 16 -c lzw", None, "0"),
    ("premultiplied alpha second of two extra samples", source_premultiplied_second, None, None, "20"),
    ("premultiplied alpha as ImageMagick writes it", source_im_associated, None, None, "0"),
    ("premultiplied alpha as libvips writes it", source_vips_premultiplied, None, None, "20"),
    ("premultiplied alpha as libvips writes it, planar LZW", source_vips_premultiplied,
     "-p separate -c lzw:2", None, "0"),
]

# 16-bit layouts, made from an uncompressed 16-bit file: tiffcp options,
# after the file is first made planar in the given byte order where they
# begin with "planar-".
LAYOUTS_16 = [
    ("uncompressed", None),
    ("LZW with predictor", "-c lzw:2"),
    ("big-endian, planar, Deflate with predictor", "planar-big -B -c zip:2"),
    ("big-endian, planar, uncompressed", "planar-big"),
    ("planar, LZW with predictor", "planar-little -c lzw:2"),
    ("big-endian tiles, PackBits", "-B -t -w 16 -l 16 -c packbits"),
    ("tiles, LZW with predictor", "-t -w 32 -l 16 -c lzw:2"),
]

# A magick that writes its result at depth 8: what the plate value of a
# 16-bit sample is defined by.
DEPTH8_MAGICK = r'''
import os, sys
args = sys.argv[1:]
real = os.environ["DEPTH8_REAL_MAGICK"]
os.execv(real, [real] + args[:-1] + ["-depth", "8", args[-1]])
'''


@unittest.skipUnless(os.path.exists(CONVERT) and TIFFCP, "needs ImageMagick's convert and tiffcp")
class DirectPlatesRealTest(PlatesComparison, unittest.TestCase):
    def make_layout(self, source, options, compression):
        work = self.fresh("work")
        made = os.path.join(work, "made.tif")
        source(work, made)
        if options is None:
            out = made
        else:
            out = os.path.join(work, "scan.tif")
            tiffcp(made, out, options)
        if compression is not None:
            set_short_tag(out, 259, compression)
        return out

    def make_layout16(self, made, options):
        if options is None:
            return made
        work = os.path.dirname(made)
        if options.startswith("planar-"):
            words = options.split(None, 1)
            planar = os.path.join(work, "planar16.tif")
            planar16(made, planar, words[0] == "planar-big")
            if len(words) == 1:
                return planar
            made, options = planar, words[1]
        out = os.path.join(work, "scan16.tif")
        tiffcp(made, out, options)
        return out

    def platesep_plates(self, inp, t, magick=None):
        job = self.fresh("platesep")
        shutil.copy(inp, os.path.join(job, "scan.tif"))
        status, _, err = run_platesep(["-t", t, os.path.join(job, "scan.tif")], magick or self.magick)
        self.assertEqual(0, status, err.decode())
        return [read_bytes(n) for n in plate_names(job)]

    def direct_plates(self, inp, t):
        job = self.fresh("direct")
        scan = os.path.join(job, "scan.tif")
        shutil.copy(inp, scan)
        status, out, err = run_direct(["-t", t, scan])
        self.assertEqual((0, b""), (status, out), err.decode())
        # Nothing but the input and the plates: no channel files.
        self.assertCountEqual(["scan.tif"] + [os.path.basename(n) for n in plate_names(job)],
                              os.listdir(job))
        return self.saved_plates(err, job)

    def test_every_8_bit_layout_gives_platesep_plates(self):
        for name, source, options, compression, t in LAYOUTS:
            with self.subTest(layout=name, t=t):
                inp = self.make_layout(source, options, compression)
                want = self.platesep_plates(inp, t)
                # The input must exercise every rule, or the comparison shows little.
                for label, plate in zip(LABELS[2:], want[2:]):
                    self.assertTrue(any(v != 255 for v in plate[8:8 + WIDTH * HEIGHT]),
                                    "no yellow on " + label)
                self.assert_same_plates(want, self.direct_plates(inp, t))

    def test_16_bit_samples_from_8_bit_values_give_the_plates_of_the_8_bit_image(self):
        # Samples that are 257 times an 8-bit value: the image converted to
        # 8 bits by ImageMagick holds exactly that value, and platesep's plates
        # of it are what platesep-direct makes of the 16-bit file.
        work = self.fresh("work16")
        made8 = os.path.join(work, "made8.tif")
        made16 = os.path.join(work, "made16.tif")
        back8 = os.path.join(work, "back8.tif")
        make_cmyk(made8, WIDTH, HEIGHT)
        subprocess.run([CONVERT, made8, "-depth", "16", made16], check=True)
        subprocess.run([CONVERT, made16, "-depth", "8", back8], check=True)
        for t in ["0", "20"]:
            want = self.platesep_plates(back8, t)
            for name, options in LAYOUTS_16:
                with self.subTest(layout=name, t=t):
                    inp = self.make_layout16(made16, options)
                    self.assert_same_plates(want, self.direct_plates(inp, t))

    def depth8_magick(self):
        d = os.path.join(self.tmp, "depth8-bin")
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, "magick")
        with open(path, "w") as f:
            f.write("#!" + sys.executable + "\n" + DEPTH8_MAGICK)
        os.chmod(path, 0o755)
        os.environ["DEPTH8_REAL_MAGICK"] = os.path.join(self.magick, "magick")
        return d

    def test_16_bit_samples_give_the_8_bit_values_of_the_negated_channel(self):
        # Full-range 16-bit samples: each plate value is what ImageMagick
        # writes at depth 8 for the negated channel.
        work = self.fresh("work16")
        made = os.path.join(work, "full16.tif")
        make_cmyk(made, WIDTH, HEIGHT, depth=16)
        magick8 = self.depth8_magick()
        for name, options in LAYOUTS_16:
            with self.subTest(layout=name):
                inp = self.make_layout16(made, options)
                want = self.platesep_plates(inp, "20", magick=magick8)
                self.assert_same_plates(want, self.direct_plates(inp, "20"))

    def test_16_bit_premultiplied_inks_give_the_8_bit_values_of_the_divided_channel(self):
        work = self.fresh("work16")
        made = os.path.join(work, "full16.tif")
        make_cmyk(made, WIDTH, HEIGHT, depth=16)
        cmyk = struct.unpack("<%dH" % (4 * WIDTH * HEIGHT), subprocess.run(
            [CONVERT, made, "-depth", "16", "-endian", "LSB", "cmyk:-"], check=True,
            capture_output=True).stdout)
        samples = []
        for i in range(WIDTH * HEIGHT):
            # 0 in the first column; odd values elsewhere, so that the
            # division rounds.
            a = alpha_ramp(i % WIDTH, i // WIDTH) * 257 - (i % 5) * 3 if i % WIDTH else 0
            inks = cmyk[4 * i:4 * i + 4]
            samples += inks if i % 7 == 0 else [v * a // 65535 for v in inks]
            samples.append(a)
        magick8 = self.depth8_magick()
        for name, big, planar, options in [("uncompressed", False, False, None),
                                           ("big-endian, planar", True, True, None),
                                           ("LZW with predictor", False, False, "-c lzw:2"),
                                           ("tiles, Deflate", False, False, "-t -w 16 -l 16 -c zip")]:
            with self.subTest(layout=name):
                inp = os.path.join(work, "alpha16.tif")
                with open(inp, "wb") as f:
                    f.write(separated_tiff(WIDTH, HEIGHT, 5, bits=16, extra=[1], big=big, planar=planar,
                                           pixels=struct.pack(("<" if not big else ">") + "%dH" % len(samples),
                                                              *samples)))
                if options is not None:
                    copied = os.path.join(work, "alpha16-copy.tif")
                    tiffcp(inp, copied, options)
                    inp = copied
                want = self.platesep_plates(inp, "20", magick=magick8)
                self.assert_same_plates(want, self.direct_plates(inp, "20"))

    def test_every_16_bit_value_and_its_edges(self):
        # Cyan runs through all 65536 values; magenta runs backwards.
        raw = b"".join(struct.pack("<HHHH", v, 65535 - v, (v * 7) & 0xFFFF, (v * 13) & 0xFFFF)
                       for v in range(65536))
        work = self.fresh("ramp")
        inp = os.path.join(work, "ramp.tif")
        with open(inp, "wb") as f:
            f.write(separated_tiff(256, 256, 4, bits=16, pixels=raw))
        want = self.platesep_plates(inp, "0", magick=self.depth8_magick())
        got = self.direct_plates(inp, "0")
        self.assert_same_plates(want, got)
        cyan = got[0][8:8 + 65536]
        edges = {0: 255, 1: 254, 256: 254, 257: 254, 258: 253, 514: 253, 515: 252,
                 32767: 127, 32768: 127, 32896: 127, 32897: 126, 33153: 126, 33154: 125,
                 65278: 1, 65279: 0, 65534: 0, 65535: 0}
        self.assertEqual(edges, {v: cyan[v] for v in edges})


if __name__ == "__main__":
    if not PROGRAM or not DIRECT:
        sys.exit("PLATESEP and PLATESEP_DIRECT must be set")
    unittest.main()
