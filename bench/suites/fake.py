"""platesep's own work, timed whole: the run with a fake `magick` that
hard-links the prepared channel files (made by ImageMagick 6 from the CMYK
source, split exactly as platesep's own `magick` runs split it, as LZW with
predictor, Deflate and uncompressed) to the output paths, so that only
platesep is timed, against the libtiff-based comparator (libtiff_hotpath)
on the same files, alternately, and platesep's code phase by phase
(platesep_phases) beside the comparator's phases. Each round also runs
platesep on one core (taskset -c 0), and with --baseline the earlier
platesep on two cores and on one. Checks that all wrote byte-identical
plates."""

import os
import shutil
import statistics

from benchlib import (BUILD, CHANNELS, COMPRESSION_NAMES, DATA, LABELS, ONE_CORE, OUT, THRESHOLD_BYTE,
                      THRESHOLD_OPTION, baseline_program, fake_magick_dir, fmt_mib, log, make_fixtures,
                      same_files, timed)

SUMMARY = "platesep with a fake magick against the libtiff comparator, phase by phase (--baseline: earlier platesep)"
TARGETS = ["platesep", "libtiff_hotpath", "platesep_phases"]
SIZES = [2000, 6000, 12000]
RUNS = 0  # 7, and 5 at 12000 and above
INPUTS = COMPRESSION_NAMES


def fixtures(opts):
    for size in opts.sizes:
        make_fixtures(size, opts.inputs)


def measure(opts, shared):
    baseline = baseline_program(opts, "platesep")
    results = []
    for size in opts.sizes:
        for comp in opts.inputs:
            runs = opts.runs or (5 if size >= 12000 else 7)
            log(f"== whole run: {size} {comp}, {runs} runs each")
            results.append(bench_set(size, comp, runs, opts.keep_plates, baseline))
    # For the suites that report beside platesep's own work.
    shared["fake"] = results
    return tables(results, baseline), all(r["identical"] for r in results)


def bench_set(size, comp, runs, keep, baseline):
    set_dir = os.path.join(DATA, str(size), comp)
    ours_dir = os.path.join(OUT, str(size), comp, "platesep")
    theirs_dir = os.path.join(OUT, str(size), comp, "libtiff")
    for d in (ours_dir, theirs_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    scan = os.path.join(ours_dir, "scan.tif")
    open(scan, "wb").close()  # never read: the fake magick ignores it

    env = dict(os.environ)
    env["PATH"] = fake_magick_dir() + os.pathsep + env.get("PATH", "")
    env["PLATESEP_BENCH_SET"] = set_dir
    platesep = os.path.join(BUILD, "platesep")
    comparator = os.path.join(BUILD, "bench", "libtiff_hotpath")
    channel_files = [os.path.join(set_dir, f"ch_{s}.tif") for s, _ in CHANNELS]

    phases_tool = os.path.join(BUILD, "bench", "platesep_phases")
    phases_dir = os.path.join(OUT, str(size), comp, "phases")
    os.makedirs(phases_dir, exist_ok=True)

    def parse(text):
        return {k: float(v) for k, v in (p.split("=") for p in text.split())}

    baseline_dir = os.path.join(OUT, str(size), comp, "baseline")
    os.makedirs(baseline_dir, exist_ok=True)
    base_scan = os.path.join(baseline_dir, "scan.tif")
    open(base_scan, "wb").close()

    ours, theirs, phases, our_phases = [], [], [], []
    one_core, base2, base1 = [], [], []
    # One unmeasured round first: the first touch of memory the system has
    # just taken back is much slower on virtual machines, whoever comes first.
    for i in range(runs + 1):
        o = timed([platesep, "-t", THRESHOLD_OPTION, scan], env, ours_dir)
        t = timed([comparator, THRESHOLD_BYTE] + channel_files + [os.path.join(theirs_dir, "scan")],
                  env, theirs_dir)
        q = timed([phases_tool, THRESHOLD_BYTE] + channel_files + [os.path.join(phases_dir, "scan")],
                  env, phases_dir)
        o1 = timed(ONE_CORE + [platesep, "-t", THRESHOLD_OPTION, scan], env, ours_dir)
        if baseline:
            b2 = timed([baseline, "-t", THRESHOLD_OPTION, base_scan], env, baseline_dir)
            b1 = timed(ONE_CORE + [baseline, "-t", THRESHOLD_OPTION, base_scan], env, baseline_dir)
        if i == 0:
            continue
        one_core.append(o1)
        if baseline:
            base2.append(b2)
            base1.append(b1)
        ours.append(o)
        theirs.append(t)
        phases.append(parse(t[3]))
        our_phases.append(parse(q[3]))

    identical = all(
        same_files(os.path.join(ours_dir, f"scan_separation_{l}.tif"),
                   os.path.join(theirs_dir, f"scan_separation_{l}.tif")) for l in LABELS)
    if baseline:
        identical = identical and all(
            same_files(os.path.join(ours_dir, f"scan_separation_{l}.tif"),
                       os.path.join(baseline_dir, f"scan_separation_{l}.tif")) for l in LABELS)
    if not keep:
        shutil.rmtree(os.path.join(OUT, str(size), comp), ignore_errors=True)

    def med(rows, i):
        return statistics.median(r[i] for r in rows)

    return {
        "size": size, "comp": comp, "runs": runs,
        # Runs of the two programs alternate, and the machine's speed drifts
        # (neighbours, memory the host must back again): the ratio of each
        # round, then their median, is steadier than a ratio of medians.
        "paired": statistics.median(o[0] / t[0] for o, t in zip(ours, theirs)),
        "ours": {"wall": med(ours, 0), "cpu": med(ours, 1), "rss": max(r[2] for r in ours),
                 "min": min(r[0] for r in ours)},
        "one_core": {"wall": med(one_core, 0), "cpu": med(one_core, 1)},
        "baseline": ({"wall": med(base2, 0), "cpu": med(base2, 1), "rss": max(r[2] for r in base2),
                      "min": min(r[0] for r in base2),
                      "one_core": med(base1, 0),
                      "paired": statistics.median(o[0] / b[0] for o, b in zip(ours, base2)),
                      "paired_one_core": statistics.median(o[0] / b[0] for o, b in zip(one_core, base1))}
                     if baseline else None),
        "libtiff": {"wall": med(theirs, 0), "cpu": med(theirs, 1), "rss": max(r[2] for r in theirs)},
        "libtiff_phases": {k: statistics.median(p[k] for p in phases) for k in phases[0]},
        "our_phases": {k: statistics.median(p[k] for p in our_phases) for k in our_phases[0]},
        "identical": identical,
    }


def tables(results, baseline):
    lines = []
    lines += ["### Whole run with a fake `magick` (median wall time; platesep vs the libtiff comparator)", "",
              "| size | compression | platesep wall s | CPU s | one core wall s | peak RSS MiB | RSS limit 4·W·H+64 MiB | libtiff wall s | CPU s | peak RSS MiB | ratio (paired) | target | plates identical |",
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        n = r["size"] ** 2
        limit = 4 * n + 64 * 2**20
        ratio = r["paired"]
        target = "<= 0.35" if r["size"] >= 6000 else ""
        lines.append(
            f"| {r['size']}² | {COMPRESSION_NAMES[r['comp']]} | {r['ours']['wall']:.3f} | {r['ours']['cpu']:.3f} | "
            f"{r['one_core']['wall']:.3f} | "
            f"{fmt_mib(r['ours']['rss'])} | {fmt_mib(limit)} | {r['libtiff']['wall']:.3f} | {r['libtiff']['cpu']:.3f} | "
            f"{fmt_mib(r['libtiff']['rss'])} | {ratio:.2f} | {target} | {'yes' if r['identical'] else 'NO'} |")
    if any(r["baseline"] for r in results):
        lines += ["", f"### Against the baseline binary ({baseline}), same rounds", "",
                  "| size | compression | wall s now | baseline | ratio (paired) | fastest run s now | baseline | CPU s now | baseline | one core wall s now | baseline | ratio (paired) | peak RSS MiB now | baseline |",
                  "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for r in results:
            b = r["baseline"]
            lines.append(
                f"| {r['size']}² | {COMPRESSION_NAMES[r['comp']]} | {r['ours']['wall']:.3f} | {b['wall']:.3f} | {b['paired']:.2f} | "
                f"{r['ours']['min']:.3f} | {b['min']:.3f} | "
                f"{r['ours']['cpu']:.3f} | {b['cpu']:.3f} | {r['one_core']['wall']:.3f} | {b['one_core']:.3f} | "
                f"{b['paired_one_core']:.2f} | {fmt_mib(r['ours']['rss'])} | {fmt_mib(b['rss'])} |")
    lines += ["", "### Phases in the same rounds (median s; platesep_phases runs platesep's code, libtiff_hotpath the comparator)", "",
              "| size | compression | decode ours | libtiff | redistribute ours | libtiff | write ours | libtiff |",
              "|---|---|---|---|---|---|---|---|"]
    for r in results:
        o, t = r["our_phases"], r["libtiff_phases"]
        lines.append(f"| {r['size']}² | {COMPRESSION_NAMES[r['comp']]} | {o['decode']:.3f} | {t['decode']:.3f} | "
                     f"{o['redistribute']:.3f} | {t['redistribute']:.3f} | {o['write']:.3f} | {t['write']:.3f} |")
    return lines
