"""CMYK Photoshop files: platesep-direct on a PSD that ImageMagick 6 writes
from the CMYK source (RLE, the composite and one layer, as Photoshop saves
with Maximize Compatibility), and on the same composite as a ZIP file
(one zlib stream over every channel, which each ink follows with an
inflater of its own), with wall time, CPU time and peak RSS, against
ImageMagick's own split of the PSD's composite (`scan.psd[0]`, the four
tools/magick-im6 splits side by side), in the same rounds."""

import os
import shutil
import statistics
import struct
import zlib

from benchlib import (BUILD, CONVERT, DATA, OUT, THRESHOLD_OPTION, log, magick_env, make_fixtures, run, suites,
                      synced_timed)


def split_run(scan, out_dir):
    """ImageMagick's split as the formats suite times it."""
    return suites()["formats"].split_run(scan, out_dir)

PSD_NAMES = {
    "rle": "PSD, RLE (ImageMagick 6, composite and a layer)",
    "zip": "PSD, ZIP (the same composite, one zlib stream)",
}

SUMMARY = "platesep-direct on CMYK PSD files (RLE, ZIP) against ImageMagick's split of the composite"
TARGETS = ["platesep-direct"]
SIZES = [12000]
RUNS = 3
INPUTS = PSD_NAMES


def fixtures(opts):
    for size in opts.sizes:
        make_fixtures(size, [])
        for kind in opts.inputs:
            psd_input(size, kind)


def measure(opts, shared):
    results = [psd_set(size, kind, opts.runs) for size in opts.sizes for kind in opts.inputs]
    return tables(results), True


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
    path = os.path.join(DATA, f"cmyk-{size}-{kind}.psd")
    if not os.path.exists(path):
        log(f"== fixture: {size}x{size} CMYK, {PSD_NAMES[kind]}")
        part = path + ".part"
        if kind == "rle":
            run([CONVERT, source, "-compress", "rle", "psd:" + part], env=magick_env())
        else:
            raw = os.path.join(DATA, f"cmyk-{size}-raw.psd.part")
            run([CONVERT, source, "-compress", "none", "psd:" + raw], env=magick_env())
            zip_from_raw(raw, part)
            os.remove(raw)
        os.replace(part, path)
    return path


def psd_set(size, kind, runs):
    direct = os.path.join(BUILD, "platesep-direct")
    log(f"== platesep-direct on a Photoshop file: {size} {kind}, {runs} runs")
    base = os.path.join(OUT, "psd", str(size), kind)
    d_dir, s_dir = os.path.join(base, "direct"), os.path.join(base, "split")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(d_dir)
    scan = os.path.join(d_dir, "scan.psd")
    os.link(psd_input(size, kind), scan)
    env = dict(os.environ)
    env["PATH"] = "/usr/bin:/bin"  # no magick needed, none offered
    directs, splits, ratios = [], [], []
    for i in range(runs + 1):
        d = synced_timed([direct, "-t", THRESHOLD_OPTION, scan], env, d_dir)
        # ImageMagick 6 reads no ZIP composite: its split is timed on the
        # RLE file of the same pixels.
        sp = split_run(psd_input(size, "rle") + "[0]", s_dir)
        if i == 0:
            continue
        directs.append(d)
        splits.append(sp)
        ratios.append(d[0] / sp[0])
    shutil.rmtree(base, ignore_errors=True)
    return {"size": size, "kind": kind, "runs": runs,
            "direct": {"wall": statistics.median(x[0] for x in directs),
                       "cpu": statistics.median(x[1] for x in directs),
                       "rss": max(x[2] for x in directs)},
            "split": {"wall": statistics.median(x[0] for x in splits), "rss": max(x[1] for x in splits)},
            "paired": statistics.median(ratios)}


def tables(results):
    if not results:
        return []
    lines = ["", "### platesep-direct on CMYK Photoshop files, against ImageMagick's split of the composite "
             "(median)", "",
             "| size | input | direct wall s | CPU s | peak RSS MiB | split wall s (4 side by side) | split peak RSS MiB (sum) | direct / split (paired) |",
             "|---|---|---|---|---|---|---|---|"]
    for r in results:
        lines.append(
            f"| {r['size']}² | {PSD_NAMES[r['kind']]} | {r['direct']['wall']:.3f} | {r['direct']['cpu']:.3f} | "
            f"{r['direct']['rss'] / 2**20:.0f} | {r['split']['wall']:.2f} | {r['split']['rss'] / 2**20:.0f} | "
            f"{r['paired']:.3f} |")
    return lines
