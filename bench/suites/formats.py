"""The formats beyond classic TIFF: platesep-direct on a JPEG-compressed
TIFF (tiffcp -c jpeg, strips of 16 rows) and on a CMYK JPEG file
(ImageMagick 6, quality 90) made from the same CMYK source, with wall time,
CPU time and peak RSS, against ImageMagick's split of the same file as
platesep runs it (the four tools/magick-im6 splits side by side), in the
same rounds."""

import os

from benchlib import (CONVERT, DATA, against_split_fixtures, against_split_measure, direct_against_split, log,
                      magick_env, made_once, run)

FORMAT_NAMES = {
    "jpeg-tiff": "JPEG-compressed TIFF (tiffcp -c jpeg:90, strips of 16 rows)",
    "jpg": "CMYK JPEG file (ImageMagick 6, quality 90, baseline)",
}

SUMMARY = "platesep-direct on a JPEG-compressed TIFF and a CMYK JPEG file against ImageMagick's split"
TARGETS = ["platesep-direct"]
SIZES = [12000]
RUNS = 3
INPUTS = FORMAT_NAMES
TITLE = "platesep-direct on the formats beyond classic TIFF, against ImageMagick's split of the same file"


def fixtures(opts):
    against_split_fixtures(opts, format_input)


def measure(opts, shared):
    return against_split_measure(opts, formats_set, TITLE, FORMAT_NAMES)


def format_input(size, kind):
    """The CMYK source of a size as a JPEG-compressed TIFF or a JPEG file."""
    source = os.path.join(DATA, f"cmyk-{size}.tif")
    path = os.path.join(DATA, f"cmyk-{size}-jpeg.tif" if kind == "jpeg-tiff" else f"cmyk-{size}.jpg")

    def make(part):
        if kind == "jpeg-tiff":
            run(["tiffcp", "-c", "jpeg:90", "-r", "16", source, part])
        else:
            run([CONVERT, source, "-quality", "90", "jpg:" + part], env=magick_env())

    return made_once(path, f"== fixture: {size}x{size} CMYK, {FORMAT_NAMES[kind]}", make)


def formats_set(size, kind, runs):
    log(f"== platesep-direct on a new format: {size} {kind}, {runs} runs")
    return direct_against_split("formats", size, kind, runs, "scan.jpg" if kind == "jpg" else "scan.tif",
                                format_input(size, kind))
