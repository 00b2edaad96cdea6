"""platesep-direct's plate options: --resolution keep|N takes the scan's
resolution from files that real producers write (ImageMagick, libvips,
tifffile, JPEG files with JFIF or EXIF), --compress codes plates that libtiff
and ImageMagick decode to the uncompressed plates' pixels, plates past 65535
pixels a side, the line that tells of extra channels left out, and option
errors."""
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import LABELS, TIFFCP, plate_names, run_direct, separated_tiff, tiff_file  # noqa: E402
from e2e_support import CONVERT, DIRECT_USAGE, TempDir, log_records, make_cmyk  # noqa: E402

# The system's Python, where Debian's python3-tifffile and numpy live.
SYSTEM_PYTHON = "/usr/bin/python3"
NO_RESOLUTION = "Предупреждение: в файле не указано разрешение; пластинам задано 72 dpi"
ASPECT_ONLY = ("Предупреждение: в файле указано только соотношение сторон пикселя, без разрешения; "
               "пластинам задано 72 dpi")


def tag_values(path, tags=(256, 257, 259, 278, 282, 283, 296, 317)):
    """The values of `tags` in the first directory of a little-endian TIFF
    or BigTIFF plate: RATIONALs as (numerator, denominator)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"II", path
    big = struct.unpack_from("<H", data, 2)[0] == 43
    if big:
        ifd = struct.unpack_from("<Q", data, 8)[0]
        count = struct.unpack_from("<Q", data, ifd)[0]
        at, size, value_at = ifd + 8, 20, 12
    else:
        ifd = struct.unpack_from("<I", data, 4)[0]
        count = struct.unpack_from("<H", data, ifd)[0]
        at, size, value_at = ifd + 2, 12, 8
    out = {"big": big}
    for i in range(count):
        e = at + i * size
        tag, typ = struct.unpack_from("<HH", data, e)
        if tag not in tags:
            continue
        if typ == 5:
            off = e + value_at if big else struct.unpack_from("<I", data, e + value_at)[0]
            out[tag] = struct.unpack_from("<II", data, off)
        elif typ == 3:
            out[tag] = struct.unpack_from("<H", data, e + value_at)[0]
        else:
            out[tag] = struct.unpack_from("<I", data, e + value_at)[0]
    return out


def gray_pixels(path):
    return subprocess.run([CONVERT, path, "-depth", "8", "gray:-"], check=True,
                          capture_output=True).stdout


def libtiff_pixels(path, work):
    """A plate's pixels as libtiff decodes them: tiffcp writes them
    uncompressed in one strip, read from where StripOffsets points."""
    plain = os.path.join(work, "libtiff-plain.tif")
    tags = tag_values(path)
    subprocess.run([TIFFCP, "-c", "none", "-r", str(tags[257]), path, plain], check=True)
    with open(plain, "rb") as f:
        data = f.read()
    offset = tag_values(plain, (273,))[273]
    return data[offset:offset + tags[256] * tags[257]]


def jpeg_segments(data):
    """The segments of a JPEG file before its scan: (marker, payload)."""
    out, i = [], 2
    while data[i] == 0xFF and data[i + 1] != 0xDA:
        n = struct.unpack_from(">H", data, i + 2)[0]
        out.append((data[i + 1], data[i + 4:i + 2 + n]))
        i += 2 + n
    return out, data[i:]


def jpeg_with(data, segments):
    """`data` with its segments before the scan replaced by `segments`, each
    (marker, payload)."""
    _, rest = jpeg_segments(data)
    return b"\xff\xd8" + b"".join(bytes([0xFF, m]) + struct.pack(">H", len(p) + 2) + p
                                  for m, p in segments) + rest


def exif_segment(x, y, unit):
    """An APP1 Exif payload whose first directory states the resolution."""
    # The values after the header, the 3 entries and the next offset.
    entries = [(282, 5, 1, 50), (283, 5, 1, 58), (296, 3, 1, unit)]
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, typ, n, v in entries:
        tiff += struct.pack("<HHII", tag, typ, n, v)
    tiff += struct.pack("<I", 0) + struct.pack("<IIII", x[0], x[1], y[0], y[1])
    return b"Exif\x00\x00" + tiff


def jfif_segment(units, x, y):
    return b"JFIF\x00\x01\x01" + bytes([units]) + struct.pack(">HH", x, y) + b"\x00\x00"


class PlateOptionsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def job(self, name):
        job = os.path.join(self.dir, name)
        os.makedirs(job, exist_ok=True)
        return job

    def run_ok(self, args, inp):
        status, out, err = run_direct(list(args) + [inp])
        self.assertEqual(0, status, err.decode())
        return log_records(err)

    def test_resolution_keep_takes_what_each_producer_wrote(self):
        base = os.path.join(self.dir, "base.tif")
        make_cmyk(base, 41, 23)
        jpeg = os.path.join(self.dir, "base.jpg")
        subprocess.run([CONVERT, base, "-density", "300", "-units", "PixelsPerInch", "-quality", "95",
                        jpeg], check=True)
        with open(jpeg, "rb") as f:
            jpeg_data = f.read()
        segments, _ = jpeg_segments(jpeg_data)
        others = [s for s in segments if s[0] != 0xE0]

        def magick(extra):
            return lambda path: subprocess.run([CONVERT, base] + extra + [path], check=True)

        def vips(path):
            # libvips states resolution in pixels per millimetre.
            subprocess.run(["vips", "copy", base, path + "[resunit=inch]", "--xres", "11.811023622",
                            "--yres", "5.905511811"], check=True)

        def tifffile(path):
            subprocess.run([SYSTEM_PYTHON, "-c",
                            "import sys, numpy, tifffile\n"
                            "a = numpy.zeros((23, 41, 4), numpy.uint8); a[:, :, 1] = 90\n"
                            "tifffile.imwrite(sys.argv[1], a, photometric='separated',"
                            " resolution=(1200, 600), resolutionunit='CENTIMETER')\n", path],
                           check=True)

        def raw(data):
            def write(path):
                with open(path, "wb") as f:
                    f.write(data)
            return write

        cases = [
            ("ImageMagick 300 dpi", "scan.tif",
             magick(["-density", "300", "-units", "PixelsPerInch"]), ((300, 1), (300, 1), 2)),
            ("ImageMagick 118 per cm", "scan.tif",
             magick(["-density", "118", "-units", "PixelsPerCentimeter"]), ((118, 1), (118, 1), 3)),
            ("libvips 300 x 150 dpi", "scan.tif", vips, ((300, 1), (150, 1), 2)),
            ("tifffile 1200 x 600 per cm", "scan.tif", tifffile, ((1200, 1), (600, 1), 3)),
            ("JPEG with a JFIF density", "scan.jpg", raw(jpeg_data), ((300, 1), (300, 1), 2)),
            ("JPEG with only EXIF", "scan.jpg",
             raw(jpeg_with(jpeg_data, [(0xE1, exif_segment((240, 1), (480, 2), 3))] + others)),
             ((240, 1), (480, 2), 3)),
            # Both: the JFIF header wins; when it states only an aspect
            # ratio, EXIF gives the resolution.
            ("JPEG with JFIF and EXIF", "scan.jpg",
             raw(jpeg_with(jpeg_data, [(0xE0, jfif_segment(1, 300, 300)),
                                      (0xE1, exif_segment((72, 1), (72, 1), 2))] + others)),
             ((300, 1), (300, 1), 2)),
            ("JPEG with a JFIF aspect ratio and EXIF", "scan.jpg",
             raw(jpeg_with(jpeg_data, [(0xE0, jfif_segment(0, 1, 1)),
                                      (0xE1, exif_segment((600, 1), (600, 1), 2))] + others)),
             ((600, 1), (600, 1), 2)),
        ]
        for name, file_name, make, (x, y, unit) in cases:
            with self.subTest(case=name):
                job = self.job(name.replace(" ", "_"))
                inp = os.path.join(job, file_name)
                make(inp)
                records = self.run_ok(["--resolution", "keep"], inp)
                self.assertFalse([r for r in records if r.startswith("Предупреждение")], records)
                for plate in plate_names(job):
                    tags = tag_values(plate)
                    self.assertEqual((x, y, unit), (tags[282], tags[283], tags[296]), plate)

    def test_resolution_keep_without_one_gives_72_dpi_and_says_so(self):
        pixels = bytes(range(4 * 6 * 5))
        cases = [
            ("none stated", separated_tiff(6, 5, 4, pixels=pixels), NO_RESOLUTION),
            ("aspect ratio only", tiff_file({256: (3, [6]), 257: (3, [5]), 258: (3, [8] * 4), 259: (3, [1]),
                                             262: (3, [5]), 273: (4, ["DATA"]), 277: (3, [4]),
                                             278: (3, [5]), 279: (4, [len(pixels)]), 282: (5, [2]),
                                             283: (5, [1]), 296: (3, [1])}, pixels), ASPECT_ONLY),
        ]
        for name, data, warning in cases:
            with self.subTest(case=name):
                job = self.job(name.replace(" ", "_"))
                inp = os.path.join(job, "scan.tif")
                with open(inp, "wb") as f:
                    f.write(data)
                records = self.run_ok(["--resolution=keep"], inp)
                self.assertEqual(["Входной файл: " + inp, "Порог (0-20): 0",
                                  "Этап 1: Чтение CMYK-изображения...", warning,
                                  "Этап 2: Перераспределение желтого канала..."], records[:5])
                for plate in plate_names(job):
                    tags = tag_values(plate)
                    self.assertEqual(((72, 1), (72, 1), 2), (tags[282], tags[283], tags[296]))

    def test_resolution_n_and_compression_with_t(self):
        job = self.job("n")
        inp = os.path.join(job, "scan.tif")
        make_cmyk(inp, 37, 19, extra=["-density", "300"])
        self.run_ok(["-t", "20", "--compress", "deflate", "-resolution", "600"], inp)
        for plate in plate_names(job):
            tags = tag_values(plate)
            self.assertEqual(((600, 1), (600, 1), 2, 8, 2),
                             (tags[282], tags[283], tags[296], tags[259], tags[317]))

    def test_every_compression_decodes_to_the_uncompressed_plates(self):
        # 21 rows a strip at this width: the plates end in a short strip.
        job = self.job("compress")
        inp = os.path.join(job, "scan.tif")
        make_cmyk(inp, 3001, 50)
        self.run_ok(["-t", "10"], inp)
        reference = {}
        for label, plate in zip(LABELS, plate_names(job)):
            reference[label] = gray_pixels(plate)
            self.assertEqual(3001 * 50, len(reference[label]))
        for kind, code in [("lzw", 5), ("deflate", 8), ("packbits", 32773), ("none", 1)]:
            with self.subTest(kind=kind):
                self.run_ok(["-t", "10", "--compress", kind], inp)
                for label, plate in zip(LABELS, plate_names(job)):
                    tags = tag_values(plate)
                    self.assertEqual(code, tags[259])
                    self.assertEqual(2 if kind in ("lzw", "deflate") else None, tags.get(317))
                    if kind != "none":
                        self.assertEqual(21, tags[278])
                    self.assertEqual(reference[label], gray_pixels(plate), label)
                    self.assertEqual(reference[label], libtiff_pixels(plate, self.dir), label)
        # Compressed, the mostly blank Y-angle plates are far smaller.
        sizes = [os.path.getsize(p) for p in plate_names(job)]
        self.run_ok(["-t", "10", "--compress", "deflate"], inp)
        self.assertLess(os.path.getsize(plate_names(job)[6]), sizes[6] // 4)

    def test_a_scan_wider_than_65535_gives_plates_libtiff_reads(self):
        job = self.job("wide")
        inp = os.path.join(job, "scan.tif")
        subprocess.run([SYSTEM_PYTHON, "-c",
                        "import sys, numpy, tifffile\n"
                        "a = numpy.zeros((300, 70000, 4), numpy.uint8)\n"
                        "a[:, :, 0] = numpy.arange(70000, dtype=numpy.uint32) % 251\n"
                        "a[100:, :, 2] = 200\n"
                        "tifffile.imwrite(sys.argv[1], a, photometric='separated', bigtiff=True,"
                        " rowsperstrip=16)\n", inp], check=True)
        for args in ([], ["--compress", "lzw"]):
            with self.subTest(args=args):
                self.run_ok(args, inp)
                for plate in plate_names(job):
                    tags = tag_values(plate)
                    self.assertEqual((70000, 300, False), (tags[256], tags[257], tags["big"]))
                    info = subprocess.run(["tiffinfo", "-D", plate], capture_output=True)
                    self.assertEqual(0, info.returncode, info.stderr)
                    self.assertNotIn(b"rror", info.stderr)
                # ImageMagick's policy here takes no side past 16K: libtiff
                # decodes the plate.
                c = libtiff_pixels(plate_names(job)[0], self.dir)
                self.assertEqual(70000 * 300, len(c))
                self.assertEqual(bytes(255 - (x % 251) for x in range(70000)), c[:70000])

    def test_extra_channels_left_out_are_named_in_one_line(self):
        pixels6 = bytes((i * 7) & 0xFF for i in range(6 * 3 * 2))

        def with_tags(extra_tags, extra):
            entries = {256: (3, [3]), 257: (3, [2]), 258: (3, [8] * (4 + len(extra))), 259: (3, [1]),
                       262: (3, [5]), 273: (4, ["DATA"]), 277: (3, [4 + len(extra)]), 278: (3, [2]),
                       279: (4, [3 * 2 * (4 + len(extra))]), 338: (3, extra)}
            entries.update(extra_tags)
            return tiff_file(entries, bytes((i * 7) & 0xFF for i in range(3 * 2 * (4 + len(extra)))))

        ink_names = b"Cyan\x00Magenta\x00Yellow\x00Black\x00PANTONE 185 C\x00Lack\x00"

        def photoshop(names):
            data = b""
            for n in names:
                u = n.encode("utf-16-be")
                data += struct.pack(">I", len(n)) + u
            block = b"8BIM" + struct.pack(">H", 1045) + b"\x00\x00" + struct.pack(">I", len(data)) + data
            return block + b"\x00" * (len(block) & 1)

        ps = photoshop(["Лак", "Белила"])
        cases = [
            ("InkNames", with_tags({333: (2, list(ink_names))}, [0, 0]),
             'Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 2): '
             '"PANTONE 185 C", "Lack"'),
            ("Photoshop's channel names", with_tags({34377: (1, list(ps))}, [0, 0]),
             'Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 2): '
             '"Лак", "Белила"'),
            ("no names", separated_tiff(3, 2, 7, extra=[0, 0, 0]),
             "Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 3)"),
            ("an alpha and a spot channel", separated_tiff(3, 2, 6, extra=[2, 0], pixels=pixels6),
             "Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 1)"),
            ("an alpha alone", separated_tiff(3, 2, 5, extra=[2]), None),
        ]
        for name, data, line in cases:
            with self.subTest(case=name):
                job = self.job(name.replace(" ", "_").replace("'", ""))
                inp = os.path.join(job, "scan.tif")
                with open(inp, "wb") as f:
                    f.write(data)
                records = self.run_ok([], inp)
                want = ["Этап 1: Чтение CMYK-изображения..."] + ([line] if line else []) + [
                    "Этап 2: Перераспределение желтого канала..."]
                self.assertEqual(want, records[2:3 + len(want) - 1])
                self.assertEqual(7, len(plate_names(job)))

    def test_option_errors_end_with_the_usage_text(self):
        prog = "platesep-direct"
        want = {
            "resolution": "want keep or a whole number of dpi from 1 to 100000",
            "compress": "want none, lzw, deflate or packbits",
        }
        cases = [
            (["--resolution", "0", "in.tif"], "resolution", "0"),
            (["--resolution", "100001", "in.tif"], "resolution", "100001"),
            (["--resolution=300dpi", "in.tif"], "resolution", "300dpi"),
            (["-resolution", "-5", "in.tif"], "resolution", "-5"),
            (["--resolution", "Keep", "in.tif"], "resolution", "Keep"),
            (["--compress", "zip", "in.tif"], "compress", "zip"),
            (["-t", "5", "--compress=LZW", "in.tif"], "compress", "LZW"),
        ]
        for args, option, value in cases:
            with self.subTest(args=args):
                status, out, err = run_direct(args, argv0=prog)
                message = 'invalid value "%s" for flag -%s: %s\n' % (value, option, want[option])
                self.assertEqual((2, b"", (message + DIRECT_USAGE % prog).encode()), (status, out, err))
        status, out, err = run_direct(["--compress"], argv0=prog)
        self.assertEqual((2, ("flag needs an argument: -compress\n" + DIRECT_USAGE % prog).encode()),
                         (status, err))


if __name__ == "__main__":
    unittest.main()
