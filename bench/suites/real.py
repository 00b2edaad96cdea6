"""Whole platesep runs with the real ImageMagick 6 (through
tools/magick-im6) on the CMYK source itself, as LZW, with the time split
between the four `magick` runs and platesep's own work (a shim records when
each split starts and ends)."""

import os
import shutil
import statistics

from benchlib import OUT, cmyk_input, fmt_mib, log, make_fixtures, real_run

SUMMARY = "platesep with the real ImageMagick 6: the four splits against platesep's own work"
TARGETS = ["platesep"]
SIZES = [2000, 6000]
RUNS = 3


def fixtures(opts):
    for size in opts.sizes:
        make_fixtures(size, [])
        cmyk_input(size, "lzw")


def measure(opts, shared):
    return tables([real_set(size, opts.runs) for size in opts.sizes]), True


def real_set(size, runs):
    log(f"== whole run with real ImageMagick: {size}, {runs} runs")
    rows = [real_run(size, "lzw", os.path.join(OUT, "real", str(size))) for _ in range(runs)]
    shutil.rmtree(os.path.join(OUT, "real", str(size)), ignore_errors=True)
    return {"size": size, "runs": runs,
            "wall": statistics.median(r[0] for r in rows),
            "cpu": statistics.median(r[1] for r in rows),
            "rss": max(r[2] for r in rows),
            "splits": statistics.median(r[3] for r in rows),
            "own": statistics.median(r[0] - r[3] for r in rows)}


def tables(real_results):
    lines = []
    if real_results:
        lines += ["", "### Whole run with the real ImageMagick 6 (tools/magick-im6), LZW CMYK input (median)", "",
                  "| size | wall s | CPU s | peak RSS MiB (platesep) | four splits s | platesep's own work s | own share |",
                  "|---|---|---|---|---|---|---|"]
        for r in real_results:
            lines.append(f"| {r['size']}² | {r['wall']:.2f} | {r['cpu']:.2f} | {fmt_mib(r['rss'])} | "
                         f"{r['splits']:.2f} | {r['own']:.2f} | {r['own'] / r['wall']:.0%} |")
    return lines
