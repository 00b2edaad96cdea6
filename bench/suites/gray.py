"""platesep's own work on channel files (fake magick), now and with the
earlier platesep of --baseline, in the same rounds: the channel files of the
stream suite's image, compressed as ImageMagick writes them (strips of about
1 MB, the predictor). What the streaming decoders cost the channel reader."""

import os
import shutil
import statistics

from benchlib import (BUILD, COMPRESSION_NAMES, OUT, THRESHOLD_OPTION, baseline_program, fake_magick_dir,
                      log, plates_identical, run, stream_channels, synced_timed)

SUMMARY = "platesep on scan-like channel files against an earlier platesep (needs --baseline)"
TARGETS = ["platesep", "make_scan"]
SIZES = [6000, 12000]
RUNS = 3
INPUTS = COMPRESSION_NAMES


def fixtures(opts):
    for size in opts.sizes:
        for comp in opts.inputs:
            gray_set_dir(size, comp)


def measure(opts, shared):
    baseline = baseline_program(opts, "platesep")
    if not baseline:
        raise SystemExit("gray: compares with an earlier platesep: give --baseline")
    results = [gray_set(size, comp, opts.runs, baseline) for size in opts.sizes for comp in opts.inputs]
    return tables(results, baseline), all(r["identical"] for r in results)


def gray_set_dir(size, comp):
    """The same image's channel files compressed as ImageMagick writes them
    (strips of about 1 MB, the predictor), made with tiffcp once."""
    d = stream_channels(size)
    out = os.path.join(d, "gray-" + comp)
    os.makedirs(out, exist_ok=True)
    for c in "CMYK":
        path = os.path.join(out, f"ch_{c}.tif")
        if os.path.exists(path):
            continue
        src = os.path.join(d, f"ch_{c}.tif")
        if comp == "none":
            os.link(src, path)
        else:
            run(["tiffcp", "-c", f"{comp}:2", "-r", str(max(1, (1 << 20) // size)), src, path + ".part"])
            os.replace(path + ".part", path)
    return out


def gray_set(size, comp, runs, baseline):
    """platesep's own work on channel files (fake magick), now and with an
    earlier platesep: what the streaming decoders cost the channel reader."""
    log(f"== platesep on channel files: {size} {comp}, {runs} runs")
    env = dict(os.environ)
    env["PATH"] = fake_magick_dir() + os.pathsep + "/usr/bin:/bin"
    env["PLATESEP_BENCH_SET"] = gray_set_dir(size, comp)
    top = os.path.join(OUT, "gray", str(size), comp)
    dirs = {k: os.path.join(top, k) for k in ("now", "baseline")}
    for d in dirs.values():
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        open(os.path.join(d, "scan.tif"), "wb").close()
    rows = []
    for i in range(runs + 1):
        now = synced_timed([os.path.join(BUILD, "platesep"), "-t", THRESHOLD_OPTION,
                            os.path.join(dirs["now"], "scan.tif")], env, dirs["now"])
        old = synced_timed([baseline, "-t", THRESHOLD_OPTION, os.path.join(dirs["baseline"], "scan.tif")],
                           env, dirs["baseline"])
        if i > 0:
            rows.append((now, old))
    identical = plates_identical(dirs["now"], dirs["baseline"])
    shutil.rmtree(top, ignore_errors=True)
    return {"size": size, "comp": comp, "identical": identical,
            "now": statistics.median(r[0][0] for r in rows), "old": statistics.median(r[1][0] for r in rows),
            "now_cpu": statistics.median(r[0][1] for r in rows), "old_cpu": statistics.median(r[1][1] for r in rows),
            "paired": statistics.median(r[0][0] / r[1][0] for r in rows)}


def tables(gray_results, baseline):
    if not gray_results:
        return []
    lines = ["", f"### platesep's own work on channel files, now and with {baseline} (median; fake magick)", "",
             "| size | channel files | wall s now | earlier | now / earlier (paired) | CPU s now | earlier | plates identical |",
             "|---|---|---|---|---|---|---|---|"]
    for r in gray_results:
        lines.append(f"| {r['size']}² | {COMPRESSION_NAMES[r['comp']]} | {r['now']:.3f} | {r['old']:.3f} | "
                     f"{r['paired']:.2f} | {r['now_cpu']:.3f} | {r['old_cpu']:.3f} | "
                     f"{'yes' if r['identical'] else 'NO'} |")
    return lines
