"""platesep-direct on the CMYK source (LZW, Deflate, uncompressed) against
platesep with the real ImageMagick on the same file; run after `fake` in the
same invocation, also against platesep's own work on that file's channel
files. Checks that both programs wrote byte-identical plates."""

import os
import shutil
import statistics

from benchlib import (BUILD, COMPRESSION_NAMES, OUT, THRESHOLD_OPTION, cmyk_input, fmt_mib, log,
                      make_fixtures, plates_identical, real_run, timed)

SUMMARY = "platesep-direct against platesep with the real ImageMagick on one CMYK file (after fake: also own work)"
TARGETS = ["platesep", "platesep-direct"]
SIZES = [2000, 6000, 12000]
RUNS = 3
INPUTS = COMPRESSION_NAMES


def fixtures(opts):
    for size in opts.sizes:
        make_fixtures(size, [])
        for comp in opts.inputs:
            cmyk_input(size, comp)


def measure(opts, shared):
    own = {(r["size"], r["comp"]): r["ours"]["wall"] for r in shared.get("fake", [])}
    results = [direct_set(size, comp, opts.runs, own.get((size, comp)))
               for size in opts.sizes for comp in opts.inputs]
    return tables(results), all(r["identical"] for r in results)



def direct_set(size, comp, runs, own_hot_path):
    """platesep-direct against platesep with the real ImageMagick on one CMYK file."""
    direct = os.path.join(BUILD, "platesep-direct")
    log(f"== platesep-direct: {size} {comp}, {runs} runs")
    d_dir = os.path.join(OUT, "direct", str(size), comp, "direct")
    r_dir = os.path.join(OUT, "direct", str(size), comp, "real")
    shutil.rmtree(d_dir, ignore_errors=True)
    os.makedirs(d_dir)
    scan = os.path.join(d_dir, "scan.tif")
    os.link(cmyk_input(size, comp), scan)
    env = dict(os.environ)
    env["PATH"] = "/usr/bin:/bin"  # no magick needed, none offered
    directs, reals, ratios = [], [], []
    for i in range(runs + 1):
        d = timed([direct, "-t", THRESHOLD_OPTION, scan], env, d_dir)
        r = real_run(size, comp, r_dir)
        if i == 0:
            continue
        directs.append(d)
        reals.append(r)
        ratios.append(d[0] / r[0])
    identical = plates_identical(d_dir, r_dir)
    shutil.rmtree(os.path.join(OUT, "direct", str(size), comp), ignore_errors=True)
    return {"size": size, "comp": comp, "runs": runs,
            "direct": {"wall": statistics.median(x[0] for x in directs),
                       "cpu": statistics.median(x[1] for x in directs),
                       "rss": max(x[2] for x in directs)},
            "real": {"wall": statistics.median(x[0] for x in reals)},
            "paired": statistics.median(ratios),
            "own": own_hot_path,
            "identical": identical}


def tables(direct_results):
    lines = []
    if direct_results:
        lines += ["", "### platesep-direct on the CMYK file against platesep with the real ImageMagick (median)", "",
                  "| size | CMYK compression | direct wall s | CPU s | peak RSS MiB | RSS limit 4·W·H+64 MiB | platesep (real magick) wall s | ratio (paired) | target | platesep own work on the channel files s | direct / own | target | plates identical |",
                  "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for r in direct_results:
            n = r["size"] ** 2
            own = r["own"]
            own_text = f"{own:.3f} | {r['direct']['wall'] / own:.2f}" if own else "– | –"
            lines.append(
                f"| {r['size']}² | {COMPRESSION_NAMES[r['comp']]} | {r['direct']['wall']:.3f} | {r['direct']['cpu']:.3f} | "
                f"{fmt_mib(r['direct']['rss'])} | {fmt_mib(4 * n + 64 * 2**20)} | {r['real']['wall']:.2f} | "
                f"{r['paired']:.3f} | {'<= 0.1' if r['size'] >= 6000 else ''} | {own_text} | <= 1.5 | "
                f"{'yes' if r['identical'] else 'NO'} |")
    return lines
