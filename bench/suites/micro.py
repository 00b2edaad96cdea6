"""The parts of platesep's hot path alone (platesep_bench, Google
Benchmark): decoding the four channel files (ours and libtiff), the yellow
redistribution, the first touch of fresh memory and plate writing, on the
fake-magick suite's fixtures. Run after `fake` in the same invocation, it
also sets the sum of the parts against that suite's whole runs."""

import json
import os

from benchlib import BUILD, COMPRESSION_NAMES, DATA, OUT, log, make_fixtures, run

SUMMARY = "platesep_bench: decode (ours, libtiff), redistribution, first touch, plate writing, each alone"
TARGETS = ["platesep_bench"]
SIZES = [2000, 6000, 12000]
RUNS = 3  # Google Benchmark's repetitions; their median is reported
INPUTS = COMPRESSION_NAMES


def fixtures(opts):
    for size in opts.sizes:
        make_fixtures(size, opts.inputs)


def measure(opts, shared):
    # Google Benchmark gives a median from two repetitions on.
    repetitions = max(opts.runs, 2)
    micro_times = micro(opts.sizes, opts.inputs, repetitions)
    return tables(micro_times, opts.sizes, opts.inputs, shared.get("fake", []), repetitions), True


def micro(sizes, compressions, repetitions):
    log("== platesep_bench (decode, redistribution, first touch, plate writing)")
    out = os.path.join(OUT, "micro.json")
    env = dict(os.environ)
    env["PLATESEP_BENCH_DATA"] = DATA
    env["PLATESEP_BENCH_SIZES"] = ",".join(str(s) for s in sizes)
    env["PLATESEP_BENCH_COMPRESSIONS"] = ",".join(compressions)
    env["PLATESEP_BENCH_TMP"] = os.path.join(OUT, "tmp")
    os.makedirs(env["PLATESEP_BENCH_TMP"], exist_ok=True)
    run([os.path.join(BUILD, "bench", "platesep_bench"), "--benchmark_out=" + out,
         "--benchmark_out_format=json", f"--benchmark_repetitions={repetitions}",
         "--benchmark_report_aggregates_only=true"], env=env)
    with open(out) as f:
        data = json.load(f)
    # name -> median real time in seconds
    result = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        result[b["run_name"].replace("/process_time/real_time", "")] = b["real_time"] * unit
    return result


def tables(micro_times, sizes, compressions, results, repetitions):
    lines = []
    lines += ["", f"### Parts alone (platesep_bench, median of {repetitions})", "",
              "| size | compression | decode 4 files: ours s | libtiff s | ours MB/s | libtiff MB/s | speed-up | target |",
              "|---|---|---|---|---|---|---|---|"]
    for size in sizes:
        for comp in compressions:
            ours = micro_times.get(f"decode/ours/{size}/{comp}")
            theirs = micro_times.get(f"decode/libtiff/{size}/{comp}")
            if ours is None or theirs is None:
                continue
            mb = 4 * size * size / 1e6
            target = {"lzw": ">= 1.5", "zip": ">= 1.3"}.get(comp, "")
            lines.append(f"| {size}² | {COMPRESSION_NAMES[comp]} | {ours:.3f} | {theirs:.3f} | "
                         f"{mb / ours:.0f} | {mb / theirs:.0f} | {theirs / ours:.2f} | {target} |")
    lines += ["", "Sum of the parts' limits: our decode of the four files (their rasters' first touch included)",
              "+ first touch of the three new plates (PixelBuffer) + page-cache writes of the seven plates,",
              "against the whole run's median wall time (target: within 1.3x).", "",
              "| size | compression | decode s | touch 3 plates s | write 7 plates s | sum s | whole run s | run / sum |",
              "|---|---|---|---|---|---|---|---|"]
    for r in results:
        size, comp = r["size"], r["comp"]
        dec = micro_times.get(f"decode/ours/{size}/{comp}")
        touch = micro_times.get(f"first_touch/pixelbuffer/{size}")
        write = micro_times.get(f"write_plates/{size}")
        if None in (dec, touch, write):
            continue
        total = dec + touch + write
        lines.append(f"| {size}² | {COMPRESSION_NAMES[comp]} | {dec:.3f} | {touch:.3f} | {write:.3f} | "
                     f"{total:.3f} | {r['ours']['wall']:.3f} | {r['ours']['wall'] / total:.2f} |")
    lines += ["", "All micro-benchmark medians (s):", ""]
    lines += [f"- {k}: {v:.4f}" for k, v in sorted(micro_times.items())]
    return lines
