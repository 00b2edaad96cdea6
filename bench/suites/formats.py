"""The formats beyond classic TIFF: platesep-direct on a JPEG-compressed
TIFF (tiffcp -c jpeg, strips of 16 rows) and on a CMYK JPEG file
(ImageMagick 6, quality 90) made from the same CMYK source, with wall time,
CPU time and peak RSS, against ImageMagick's split of the same file as
platesep runs it (the four tools/magick-im6 splits side by side), in the
same rounds."""

import os
import shutil
import statistics
import subprocess
import time

from benchlib import (BUILD, CHANNELS, CONVERT, DATA, OUT, ROOT, THRESHOLD_OPTION, TIME, fmt_mib, log,
                      magick_env, make_fixtures, run, synced_timed)

FORMAT_NAMES = {
    "jpeg-tiff": "JPEG-compressed TIFF (tiffcp -c jpeg:90, strips of 16 rows)",
    "jpg": "CMYK JPEG file (ImageMagick 6, quality 90, baseline)",
}

SUMMARY = "platesep-direct on a JPEG-compressed TIFF and a CMYK JPEG file against ImageMagick's split"
TARGETS = ["platesep-direct"]
SIZES = [12000]
RUNS = 3
INPUTS = FORMAT_NAMES


def fixtures(opts):
    for size in opts.sizes:
        make_fixtures(size, [])
        for kind in opts.inputs:
            format_input(size, kind)


def measure(opts, shared):
    results = [formats_set(size, kind, opts.runs) for size in opts.sizes for kind in opts.inputs]
    return tables(results), True


def format_input(size, kind):
    """The CMYK source of a size as a JPEG-compressed TIFF or a JPEG file."""
    source = os.path.join(DATA, f"cmyk-{size}.tif")
    path = os.path.join(DATA, f"cmyk-{size}-jpeg.tif" if kind == "jpeg-tiff" else f"cmyk-{size}.jpg")
    if not os.path.exists(path):
        log(f"== fixture: {size}x{size} CMYK, {FORMAT_NAMES[kind]}")
        part = path + ".part"
        if kind == "jpeg-tiff":
            run(["tiffcp", "-c", "jpeg:90", "-r", "16", source, part])
        else:
            run([CONVERT, source, "-quality", "90", "jpg:" + part], env=magick_env())
        os.replace(part, path)
    return path


def split_run(scan, out_dir):
    """ImageMagick's split of `scan` as platesep runs it: the four
    tools/magick-im6 runs side by side. Returns (wall s, the four processes'
    peak RSS added up, in bytes)."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    wrapper = os.path.join(ROOT, "tools", "magick-im6")
    start = time.time()
    procs = []
    for suffix, name in CHANNELS:
        stats = os.path.join(out_dir, f"time-{suffix}.txt")
        cmd = [TIME, "-o", stats, "-f", "%M", wrapper, scan, "-channel", name, "-separate", "-negate",
               os.path.join(out_dir, f"ch_{suffix}.tif")]
        procs.append((subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), stats))
    for proc, _ in procs:
        _, err = proc.communicate()
        if proc.returncode != 0:
            raise SystemExit(f"split failed: {err.decode(errors='replace')}")
    wall = time.time() - start
    rss = 0
    for _, stats in procs:
        with open(stats) as f:
            rss += int(f.read().split()[-1]) * 1024
    return wall, rss


def formats_set(size, kind, runs):
    direct = os.path.join(BUILD, "platesep-direct")
    log(f"== platesep-direct on a new format: {size} {kind}, {runs} runs")
    base = os.path.join(OUT, "formats", str(size), kind)
    d_dir, s_dir = os.path.join(base, "direct"), os.path.join(base, "split")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(d_dir)
    scan = os.path.join(d_dir, "scan.jpg" if kind == "jpg" else "scan.tif")
    os.link(format_input(size, kind), scan)
    env = dict(os.environ)
    env["PATH"] = "/usr/bin:/bin"  # no magick needed, none offered
    directs, splits, ratios = [], [], []
    for i in range(runs + 1):
        d = synced_timed([direct, "-t", THRESHOLD_OPTION, scan], env, d_dir)
        sp = split_run(scan, s_dir)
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


def tables(formats_results):
    if not formats_results:
        return []
    lines = ["", "### platesep-direct on the formats beyond classic TIFF, against ImageMagick's split of the "
             "same file (median)", "",
             "| size | input | direct wall s | CPU s | peak RSS MiB | split wall s (4 side by side) | split peak RSS MiB (sum) | direct / split (paired) |",
             "|---|---|---|---|---|---|---|---|"]
    for r in formats_results:
        lines.append(
            f"| {r['size']}² | {FORMAT_NAMES[r['kind']]} | {r['direct']['wall']:.3f} | {r['direct']['cpu']:.3f} | "
            f"{fmt_mib(r['direct']['rss'])} | {r['split']['wall']:.2f} | {fmt_mib(r['split']['rss'])} | "
            f"{r['paired']:.3f} |")
    return lines
