"""CMYK Photoshop files: platesep-direct on a PSD that ImageMagick 6 writes
from the CMYK source (RLE, the composite and one layer, as Photoshop saves
with Maximize Compatibility), and on the same composite as a ZIP file
(one zlib stream over every channel, which each ink follows with an
inflater of its own), with wall time, CPU time and peak RSS, against
ImageMagick's own split of the PSD's composite (`scan.psd[0]`, the four
tools/magick-im6 splits side by side), in the same rounds."""

import os
import struct
import zlib

from benchlib import (CONVERT, DATA, against_split_fixtures, against_split_measure, direct_against_split, log,
                      magick_env, made_once, run)

PSD_NAMES = {
    "rle": "PSD, RLE (ImageMagick 6, composite and a layer)",
    "zip": "PSD, ZIP (the same composite, one zlib stream)",
}

SUMMARY = "platesep-direct on CMYK PSD files (RLE, ZIP) against ImageMagick's split of the composite"
TARGETS = ["platesep-direct"]
SIZES = [12000]
RUNS = 3
INPUTS = PSD_NAMES
TITLE = "platesep-direct on CMYK Photoshop files, against ImageMagick's split of the composite"


def fixtures(opts):
    against_split_fixtures(opts, psd_input)


def measure(opts, shared):
    return against_split_measure(opts, psd_set, TITLE, PSD_NAMES)


def zip_from_raw(raw_path, out_path):
    """The composite of an uncompressed PSD written again as one zlib
    stream, a piece at a time."""
    with open(raw_path, "rb") as f, open(out_path, "wb") as out:
        head = f.read(26)
        out.write(head)
        for _ in range(2):  # colour mode data, resources
            n = struct.unpack(">I", f.read(4))[0]
            out.write(struct.pack(">I", n) + f.read(n))
        n = struct.unpack(">I", f.read(4))[0]
        f.seek(n, 1)
        out.write(struct.pack(">I", 0))  # no layers
        assert f.read(2) == b"\x00\x00"
        out.write(struct.pack(">H", 2))
        z = zlib.compressobj(6)
        while True:
            piece = f.read(1 << 22)
            if not piece:
                break
            out.write(z.compress(piece))
        out.write(z.flush())


def psd_input(size, kind):
    source = os.path.join(DATA, f"cmyk-{size}.tif")

    def make(part):
        if kind == "rle":
            run([CONVERT, source, "-compress", "rle", "psd:" + part], env=magick_env())
        else:
            raw = os.path.join(DATA, f"cmyk-{size}-raw.psd.part")
            run([CONVERT, source, "-compress", "none", "psd:" + raw], env=magick_env())
            zip_from_raw(raw, part)
            os.remove(raw)

    return made_once(os.path.join(DATA, f"cmyk-{size}-{kind}.psd"),
                     f"== fixture: {size}x{size} CMYK, {PSD_NAMES[kind]}", make)


def psd_set(size, kind, runs):
    log(f"== platesep-direct on a Photoshop file: {size} {kind}, {runs} runs")
    # ImageMagick 6 reads no ZIP composite: its split is timed on the RLE
    # file of the same pixels.
    return direct_against_split("psd", size, kind, runs, "scan.psd", psd_input(size, kind),
                                split_scan=psd_input(size, "rle") + "[0]")
