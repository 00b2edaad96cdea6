"""platesep-direct as a stream: scan-like CMYK inputs made by make_scan (LZW
with predictor, Deflate with predictor, uncompressed; at the largest size
also 16-row LZW strips, and at each size one file stored as a single LZW
strip), with wall time, CPU time and peak RSS, over the plates of the round
before and into an empty folder, against the earlier platesep-direct of
--baseline in the same rounds, and against two floors measured in the same
rounds: decoding the input once with the project's own decoders on both
cores, and writing 7·W·H bytes with plain write calls (direct_floors). For
uncompressed input also platesep's own work on the same image's
uncompressed channel files (fake magick). Plates are compared byte for byte
with the earlier program's and with platesep's."""

import os
import shutil
import statistics

from benchlib import (BUILD, OUT, STREAM_NAMES, THRESHOLD_OPTION, baseline_program,
                      fake_magick_dir, fmt_mib, log, parse_floor, plates_identical, stream_channels,
                      stream_input, synced_timed)

SUMMARY = "platesep-direct as a stream against its floors (--baseline: earlier platesep-direct)"
TARGETS = ["platesep", "platesep-direct", "direct_floors", "make_scan"]
SIZES = [6000, 12000, 20000]
RUNS = 3
INPUTS = STREAM_NAMES


def kinds(opts, size):
    """The inputs at one size: those named, or by default every kind but the
    16-row strips, which only the largest size has."""
    if opts.inputs_given:
        return opts.inputs
    return [k for k in opts.inputs if k != "lzw16" or size == max(opts.sizes)]


def fixtures(opts):
    for size in opts.sizes:
        for kind in kinds(opts, size):
            stream_input(size, kind)
        stream_channels(size)


def measure(opts, shared):
    baseline = baseline_program(opts, "platesep-direct")
    results = [stream_set(size, kind, opts.runs, baseline) for size in opts.sizes for kind in kinds(opts, size)]
    return tables(results, baseline), all(r["identical"] for r in results)


def stream_set(size, kind, runs, baseline):
    direct = os.path.join(BUILD, "platesep-direct")
    floors = os.path.join(BUILD, "bench", "direct_floors")
    log(f"== platesep-direct stream: {size} {kind}, {runs} runs")
    top = os.path.join(OUT, "stream", str(size), kind)
    now_dir, base_dir, own_dir, floor_dir, fresh_dir, over_dir, base_fresh_dir = (
        os.path.join(top, n) for n in ("now", "baseline", "own", "floor", "fresh", "over", "baseline-fresh"))
    for d in (now_dir, base_dir, own_dir, floor_dir, fresh_dir, over_dir, base_fresh_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    source = stream_input(size, kind)
    for d in (now_dir, base_dir, fresh_dir, base_fresh_dir):
        os.link(source, os.path.join(d, "scan.tif"))
    env = dict(os.environ)
    env["PATH"] = "/usr/bin:/bin"
    own_env = None
    if kind == "none":
        own_env = dict(os.environ)
        own_env["PATH"] = fake_magick_dir() + os.pathsep + "/usr/bin:/bin"
        own_env["PLATESEP_BENCH_SET"] = stream_channels(size)
        open(os.path.join(own_dir, "scan.tif"), "wb").close()
    rows = []
    for i in range(runs + 1):
        row = {"now": synced_timed([direct, "-t", THRESHOLD_OPTION, os.path.join(now_dir, "scan.tif")], env, now_dir)}
        if baseline:
            row["baseline"] = synced_timed([baseline, "-t", THRESHOLD_OPTION, os.path.join(base_dir, "scan.tif")],
                                    env, base_dir)
        row["decode"] = parse_floor(synced_timed([floors, "decode", source], env, floor_dir)[3])
        row["write"] = parse_floor(synced_timed([floors, "write", floor_dir, str(size), str(size)], env, floor_dir)[3])
        row["write_over"] = parse_floor(synced_timed([floors, "write-over", over_dir, str(size), str(size)],
                                                     env, over_dir)[3])
        # The same run into a folder without earlier plates: nothing to free
        # when they are put in place (removed before the sync, untimed).
        for program, d, key in ((direct, fresh_dir, "fresh"), (baseline, base_fresh_dir, "baseline_fresh")):
            if not program:
                continue
            for name in os.listdir(d):
                if name != "scan.tif":
                    os.remove(os.path.join(d, name))
            row[key] = synced_timed([program, "-t", THRESHOLD_OPTION, os.path.join(d, "scan.tif")], env, d)
        if own_env:
            row["own"] = synced_timed([os.path.join(BUILD, "platesep"), "-t", THRESHOLD_OPTION,
                                os.path.join(own_dir, "scan.tif")], own_env, own_dir)
        if i > 0:
            rows.append(row)
    identical = True
    if baseline:
        identical = plates_identical(now_dir, base_dir)
    if own_env:
        identical = identical and plates_identical(now_dir, own_dir)
    identical = identical and plates_identical(now_dir, fresh_dir)
    if baseline:
        identical = identical and plates_identical(now_dir, base_fresh_dir)
    shutil.rmtree(top, ignore_errors=True)

    def med(key, i=None):
        return statistics.median(r[key][i] if i is not None else r[key] for r in rows)

    return {
        "size": size, "kind": kind, "runs": runs, "identical": identical,
        "now": {"wall": med("now", 0), "cpu": med("now", 1), "rss": max(r["now"][2] for r in rows)},
        "baseline": ({"wall": med("baseline", 0), "cpu": med("baseline", 1),
                      "rss": max(r["baseline"][2] for r in rows),
                      "paired": statistics.median(r["now"][0] / r["baseline"][0] for r in rows)}
                     if baseline else None),
        "own": {"wall": med("own", 0), "paired": statistics.median(r["now"][0] / r["own"][0] for r in rows)}
        if own_env else None,
        # A floor is what the machine can do at best: the fastest round.
        "decode": min(r["decode"] for r in rows), "write": min(r["write"] for r in rows),
        "write_over": min(r["write_over"] for r in rows),
        "floor_paired": statistics.median(r["now"][0] / (r["decode"] + r["write"]) for r in rows),
        "over_paired": statistics.median(r["now"][0] / (r["decode"] + r["write_over"]) for r in rows),
        "fresh": med("fresh", 0),
        "fresh_paired": statistics.median(r["fresh"][0] / (r["decode"] + r["write"]) for r in rows),
        "fresh_baseline": ({"wall": med("baseline_fresh", 0),
                            "paired": statistics.median(r["fresh"][0] / r["baseline_fresh"][0] for r in rows)}
                           if baseline else None),
        "fastest": min(r["now"][0] for r in rows),
        "fastest_baseline": min(r["baseline"][0] for r in rows) if baseline else None,
    }


def tables(stream_results, baseline):
    if not stream_results:
        return []
    lines = ["", "### platesep-direct as a stream (median; scan-like inputs by make_scan)", "",
             f"Earlier program: {baseline or '(none)'}. Floors in the same rounds (the fastest round): decoding the "
             "input once on both cores with the project's decoders, and writing 7·W·H bytes with plain write calls, "
             "into new files and over the 7 files of the round before. Both programs run over their plates of the "
             "round before, as an operator's second run does; \"empty folder\" is the same run without earlier "
             "plates. Every run starts after a sync.", "",
             "| size | input | wall s | fastest | CPU s | peak RSS MiB | earlier wall s | fastest | earlier CPU s | "
             "earlier RSS MiB | "
             "now / earlier (paired) | decode floor s | write floor s | over earlier s | "
             "now / (decode + write) (paired) | now / (decode + write over earlier) (paired) | "
             "empty folder wall s | empty folder / (decode + write) (paired) | earlier empty folder wall s | "
             "empty folder now / earlier (paired) | platesep own work s | now / own | plates identical |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in stream_results:
        b, o, bf = r["baseline"], r["own"], r["fresh_baseline"]
        lines.append(
            f"| {r['size']}² | {STREAM_NAMES[r['kind']]} | {r['now']['wall']:.3f} | {r['fastest']:.3f} | "
            f"{r['now']['cpu']:.3f} | {fmt_mib(r['now']['rss'])} | "
            + (f"{b['wall']:.3f} | {r['fastest_baseline']:.3f} | {b['cpu']:.3f} | {fmt_mib(b['rss'])} | "
               f"{b['paired']:.2f} | " if b else "– | – | – | – | – | ")
            + f"{r['decode']:.3f} | {r['write']:.3f} | {r['write_over']:.3f} | {r['floor_paired']:.2f} | "
            + f"{r['over_paired']:.2f} | {r['fresh']:.3f} | {r['fresh_paired']:.2f} | "
            + (f"{bf['wall']:.3f} | {bf['paired']:.2f} | " if bf else "– | – | ")
            + (f"{o['wall']:.3f} | {o['paired']:.2f} | " if o else "– | – | ")
            + f"{'yes' if r['identical'] else 'NO'} |")
    lines += ["", "Targets: peak RSS at 20000² with 16-row LZW strips <= 256 MiB; at 12000² now / (decode + write) "
              "<= 1 for every input and now / earlier <= 0.6 for LZW and Deflate; uncompressed now / own <= 1; "
              "nothing slower than the earlier program."]
    return lines
