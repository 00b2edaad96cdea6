"""platesep-direct reads CMYK Photoshop files (PSD and PSB) from their
merged composite: byte for byte the plates that platesep makes of the TIFF
ImageMagick 6 writes from the file (`convert 'scan.psd[0]' -compress lzw
scan.tif`), at -t 0 and -t 20, for files of ImageMagick and Ghostscript
(psdcmyk, psdcmyk16, a spot colour among the channels) and for files made
by hand in every compression, PSB among them, at sizes that are multiples
of nothing. ImageMagick 6 reads no ZIP composite ("CompressionNotSupported"):
the reference of a ZIP file is that of the raw file holding the same
planes. Every file is also decoded by a second reader, python3-psd-tools,
whose channels give the expected plates.

A 16-bit TIFF is not read by platesep (its channel files keep 16 bits), so
the reference for 16-bit files is platesep-direct's plates of ImageMagick's
TIFF, which the TIFF tests hold to ImageMagick's own split.

Refusals (other modes and depths, a blank composite) and damaged data (the
read-error line, the plates of the run before left as they were) too."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import psd_files  # noqa: E402
from direct_support import (CONVERT, LABELS, PlatesComparison, make_cmyk, plate_names, quote,  # noqa: E402
                            read_bytes, run_direct, run_platesep)
from e2e_common import expected_plates, ink_threshold, log_records, read_plate  # noqa: E402

WIDTH, HEIGHT = 61, 43
GS = shutil.which("gs", path="/usr/bin:/bin")
PYTHON = "/usr/bin/python3"


def have_psd_tools():
    return subprocess.run([PYTHON, "-c", "import psd_tools"], capture_output=True).returncode == 0


PSD_TOOLS_CHANNELS = r"""
import sys
from psd_tools.psd import PSD
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        psd = PSD.read(f)
    data = b"".join(bytes(c) for c in psd.image_data.get_data(psd.header, True)[:4])
    sys.stdout.buffer.write(len(data).to_bytes(8, "big") + data)
"""


def psd_tools_inks(paths):
    """For each file, its size and the four inks' plate values as psd-tools
    decodes the composite; one process for all of them."""
    data = subprocess.run([PYTHON, "-c", PSD_TOOLS_CHANNELS] + paths, capture_output=True,
                          check=True).stdout
    out, at = [], 0
    for path in paths:
        n = int.from_bytes(data[at:at + 8], "big")
        chunk = data[at + 8:at + 8 + n]
        at += 8 + n
        with open(path, "rb") as f:
            h = f.read(26)
        height, width = int.from_bytes(h[14:18], "big"), int.from_bytes(h[18:22], "big")
        if header(path) == 16:
            values = [(chunk[2 * i] << 8 | chunk[2 * i + 1]) // 257 for i in range(n // 2)]
        else:
            values = list(chunk)
        pixels = width * height
        assert len(values) == 4 * pixels, (path, len(values))
        out.append((width, height, [values[k * pixels:(k + 1) * pixels] for k in range(4)]))
    return out


def header(path):
    with open(path, "rb") as f:
        h = f.read(26)
    return int.from_bytes(h[22:24], "big")  # depth


# A PostScript page in CMYK with a spot colour (a Separation colour space),
# paper left bare in places, for Ghostscript's psdcmyk devices.
SPOT_PAGE = b"""%!PS
<< /PageSize [61 43] >> setpagedevice
0.2 0.5 0.1 0.05 setcmykcolor 0 0 40 43 rectfill
0 0 0 1 setcmykcolor 10 10 20 5 rectfill
0 0 1 0 setcmykcolor 42 2 15 8 rectfill
[/Separation (PANTONE 485 C) /DeviceCMYK {dup 0.9 mul exch 0.2 mul 0 0}] setcolorspace
0.7 setcolor 30 5 25 30 rectfill
1 0.8 0 0 setcmykcolor 45 20 10 20 rectfill
0 0.3 1 0 setcmykcolor 5 30 30 10 rectfill
showpage
"""


@unittest.skipUnless(os.path.exists(CONVERT), "needs ImageMagick's convert")
class DirectPsdTest(PlatesComparison, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.decoded = []  # (file, its plates by -t) for the second reader
        self.base = os.path.join(self.tmp, "base.tif")
        make_cmyk(self.base, WIDTH, HEIGHT)
        self.base16 = os.path.join(self.tmp, "base16.tif")
        make_cmyk(self.base16, WIDTH, HEIGHT, depth=16)
        self.other = os.path.join(self.tmp, "other.tif")
        subprocess.run([CONVERT, self.base, "-rotate", "180", self.other], check=True)

    def reference(self, psd, t, through_platesep=True):
        """platesep's plates of ImageMagick 6's TIFF of the composite; for a
        16-bit file, or without `through_platesep`, platesep-direct's."""
        job = self.fresh("reference")
        tif = os.path.join(job, "scan.tif")
        subprocess.run([CONVERT, psd + "[0]", "-compress", "lzw", tif], check=True)
        if header(psd) == 8 and through_platesep:
            status, _, err = run_platesep(["-t", t, tif], self.magick)
        else:
            status, _, err = run_direct(["-t", t, tif])
        self.assertEqual(0, status, err.decode())
        return [read_bytes(n) for n in plate_names(job)]

    def direct(self, psd, t, name="scan.psd"):
        job = self.fresh("direct")
        scan = os.path.join(job, name)
        shutil.copy(psd, scan)
        status, out, err = run_direct(["-t", t, scan])
        self.assertEqual((0, b""), (status, out), err.decode())
        return self.saved_plates(err, job)

    def tearDown(self):
        # The second reader looks at every file of the test at once.
        try:
            if self.decoded and have_psd_tools():
                job = self.fresh("second-reader")
                kept = []
                for i, (psd, plates) in enumerate(self.decoded):
                    path = os.path.join(job, "%d.psd" % i)
                    shutil.copy(psd, path)
                    kept.append((path, plates))
                for (path, plates), (width, height, inks) in zip(kept, psd_tools_inks([p for p, _ in kept])):
                    for t, got in plates.items():
                        want = expected_plates(*inks, ink_threshold(int(t)))
                        for label, w, plate in zip(LABELS, want, got):
                            out = os.path.join(job, label + ".tif")
                            with open(out, "wb") as f:
                                f.write(plate)
                            self.assertEqual((width, height, w), read_plate(out),
                                             "psd-tools disagrees on %s of %s at -t %s" % (label, path, t))
        finally:
            super().tearDown()

    def check(self, name, psd, reference_of=None, second_reader=True, references=None):
        """The plates of `psd` against the reference of `reference_of` (or of
        `psd`), at -t 0 and -t 20; `references` caches references by file."""
        plates = {}
        for t in ("0", "20"):
            with self.subTest(file=name, t=t):
                src = reference_of or psd
                key = (src, t)
                if references is not None and key in references:
                    want = references[key]
                else:
                    want = self.reference(src, t, through_platesep=references is None)
                    if references is not None:
                        references[key] = want
                got = self.direct(psd, t)
                self.assert_same_plates(want, got)
                plates[t] = got
        if second_reader:
            keep = os.path.join(self.fresh("kept-%d" % len(self.decoded)), "kept.psd")
            shutil.copy(psd, keep)
            self.decoded.append((keep, plates))

    def made(self, name):
        return os.path.join(self.fresh("made-" + name), name)

    def test_imagemagick_files(self):
        # psd-tools cannot read the layer records ImageMagick writes for a
        # second image ("b'mron' is not a valid BlendMode"): no second
        # reader for that file.
        cases = [
            ("8-bit, raw", [self.base, "-compress", "none"]),
            ("8-bit, RLE", [self.base, "-compress", "rle"]),
            ("16-bit, raw", [self.base16, "-compress", "none"]),
            ("16-bit, RLE", [self.base16, "-compress", "rle"]),
            ("8-bit, RLE, a second layer that differs from the composite",
             [self.base, self.other, "-compress", "rle"]),
            ("8-bit, an extra channel", [self.base, "-alpha", "set", "-channel", "A", "-fx", "0.6", "+channel",
                                         "-compress", "rle"]),
            ("16-bit, an extra channel, raw", [self.base16, "-alpha", "set", "-compress", "none"]),
        ]
        for name, args in cases:
            psd = self.made("im.psd")
            subprocess.run([CONVERT] + args + [psd], check=True)
            self.check("ImageMagick, " + name, psd, second_reader="second layer" not in name)

    @unittest.skipUnless(GS, "needs Ghostscript")
    def test_ghostscript_files_with_a_spot_colour(self):
        page = os.path.join(self.tmp, "spot.ps")
        with open(page, "wb") as f:
            f.write(SPOT_PAGE)
        for device in ("psdcmyk", "psdcmyk16"):
            psd = self.made(device + ".psd")
            subprocess.run([GS, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device, "-r72",
                            "-sOutputFile=" + psd, page], check=True)
            with open(psd, "rb") as f:
                self.assertEqual(5, int.from_bytes(f.read(14)[12:14], "big"), "no spot channel")
            self.check("Ghostscript " + device, psd)

    def test_hand_made_files_of_every_compression(self):
        # The reference here is platesep-direct's plates of ImageMagick's
        # TIFF, which the TIFF tests hold to platesep's.
        references = {}
        for depth in (8, 16):
            for psb, width, height, channels in ((False, 37, 23, 4), (True, 37, 23, 5),
                                                 (False, 1, 7, 5), (True, 129, 3, 6)):
                planes = psd_files.channel_planes(width, height, channels, depth, seed=width)
                raw = self.made("raw-%d-%d-%d-%d.psd" % (depth, psb, width, channels))
                with open(raw, "wb") as f:
                    f.write(psd_files.psd_file(width, height, planes, depth=depth, compression=0, psb=psb))
                for compression in (0, 1, 2, 3):
                    psd = self.made("hand.psd")
                    with open(psd, "wb") as f:
                        f.write(psd_files.psd_file(width, height, planes, depth=depth, compression=compression,
                                                   psb=psb, resources=psd_files.resolution_resource(300, 300)))
                    name = "%s %dx%d, %d bits, %d channels, compression %d" % (
                        "PSB" if psb else "PSD", width, height, depth, channels, compression)
                    # ImageMagick reads no ZIP composite; the raw file with
                    # the same planes stands in for every compression.
                    self.check(name, psd, reference_of=raw, references=references)

    def test_a_psd_is_told_by_its_content(self):
        psd = self.made("im.psd")
        subprocess.run([CONVERT, self.base, "-compress", "rle", psd], check=True)
        want = self.reference(psd, "0")
        self.assert_same_plates(want, self.direct(psd, "0", name="scan.tif"))

    def refusal(self, data, name="scan.psd"):
        job = self.fresh("refused")
        scan = os.path.join(job, name)
        with open(scan, "wb") as f:
            f.write(data)
        status, out, err = run_direct([scan])
        records = log_records(err)
        self.assertEqual(1, status, err.decode())
        self.assertEqual("Этап 1: Чтение CMYK-изображения...", records[-2])
        for n in plate_names(job):
            self.assertFalse(os.path.exists(n), n)
        return scan, records[-1]

    def test_refusals(self):
        tail = (". Из файлов Photoshop (PSD, PSB) platesep-direct читает только CMYK с 8 или 16 "
                "битами на канал; переведите изображение в CMYK или сохраните его как CMYK TIFF.")
        rgb = self.made("rgb.psd")
        subprocess.run([CONVERT, "-size", "8x8", "gradient:red-blue", "-compress", "rle", rgb], check=True)
        gray = self.made("gray.psd")
        subprocess.run([CONVERT, "-size", "8x8", "gradient:", "-colorspace", "gray", gray], check=True)
        planes32 = [bytes(4 * 6 * 2)] * 4
        raw = psd_files.psd_file(6, 2, compression=0)
        compression7 = raw[:38] + b"\x00\x07" + raw[40:]
        cases = [
            ("RGB", read_bytes(rgb), "это файл Photoshop в режиме RGB, а не CMYK"),
            ("gray", read_bytes(gray), "это файл Photoshop в градациях серого (Grayscale), а не CMYK"),
            ("Lab", psd_files.psd_file(6, 2, mode=9, channels=3), "это файл Photoshop в режиме Lab, а не CMYK"),
            ("duotone", psd_files.psd_file(6, 2, mode=8, channels=1),
             "это файл Photoshop в режиме дуплекса (Duotone), а не CMYK"),
            ("32 bits", psd_files.psd_file(6, 2, planes32, depth=32, compression=0),
             "это файл Photoshop CMYK с глубиной 32 бит на канал"),
            ("compression 7", compression7, "это файл Photoshop с неизвестным сжатием изображения (код 7)"),
        ]
        for name, data, what in cases:
            with self.subTest(name):
                scan, line = self.refusal(data)
                self.assertEqual("Файл %s: %s%s" % (quote(scan), what, tail), line)

    def test_a_file_without_a_merged_composite_is_refused(self):
        data = psd_files.psd_file(WIDTH, HEIGHT, resources=psd_files.version_resource(0))
        scan, line = self.refusal(data)
        self.assertEqual(
            "Файл %s: в файле Photoshop нет сведённого изображения (файл сохранён без «Максимальной "
            "совместимости»), пластины были бы пустыми. Сохраните файл в Photoshop с включённой "
            "«Максимальной совместимостью» (Maximize Compatibility) или выполните сведение слоёв "
            "(Flatten Image) и сохраните его снова." % quote(scan), line)

    def test_damaged_files_end_with_the_read_error_and_leave_the_plates(self):
        good = psd_files.psd_file(WIDTH, HEIGHT, compression=1)
        table_at = 26 + 4 + 4 + 4 + 2
        rle_table = bytearray(good)
        rle_table[table_at:table_at + 2] = b"\xff\xff"
        zipped = bytearray(psd_files.psd_file(WIDTH, HEIGHT, compression=3))
        zipped[table_at + 20:table_at + 60] = b"\xff" * 40
        cut = psd_files.psd_file(WIDTH, HEIGHT, compression=2)
        cut = cut[:len(cut) // 2]
        cases = [
            ("RLE row table", bytes(rle_table), "psd: invalid format: RLE row 0 of channel 0 is longer than its row "
                                                "can be coded", False),
            ("ZIP stream damaged", bytes(zipped), "flate: corrupt input before offset", True),
            ("ZIP stream cut short", cut, "unexpected EOF", False),
        ]
        for name, data, why, prefix in cases:
            with self.subTest(name):
                job = self.fresh("damaged")
                scan = os.path.join(job, "scan.psd")
                with open(scan, "wb") as f:
                    f.write(good)
                status, _, err = run_direct([scan])
                self.assertEqual(0, status, err.decode())
                before = [read_bytes(n) for n in plate_names(job)]
                with open(scan, "wb") as f:
                    f.write(data)
                status, _, err = run_direct([scan])
                self.assertEqual(1, status, err.decode())
                line = log_records(err)[-1]
                head = "Не удалось прочитать CMYK-изображение %s: " % quote(scan)
                if prefix:
                    self.assertTrue(line.startswith(head + why), line)
                else:
                    self.assertEqual(head + why, line)
                self.assertEqual(before, [read_bytes(n) for n in plate_names(job)])
                self.assertEqual(sorted(os.listdir(job)),
                                 sorted(["scan.psd"] + [os.path.basename(n) for n in plate_names(job)]))


if __name__ == "__main__":
    unittest.main()
