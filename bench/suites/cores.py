"""platesep-direct on 1, 2, 4 and all of the cores given (taskset), over the
plates of the round before and into an empty folder, against its floors
measured on the same cores in the same rounds: decoding the input once
(direct_floors decode, every core given; for a JPEG file, which is one
stream, direct_floors bands), and writing 7·W·H bytes into new files and
over the files of the round before (direct_floors write, write-over).

The cores are those of PLATESEP_BENCH_CPUS (a taskset list such as 10-14;
default every core of the machine): "all" is the whole list, 1, 2 and 4 its
last cores; PLATESEP_BENCH_COUNTS (such as 2,all) keeps only those counts. Before every timed command the system's dirty pages are
written back (sync) and the bench waits until no process holds removed
files of the run's folders any more, so that no command pays for freeing
the earlier plates of another. Inputs: the stream suite's scan-like files
(LZW and Deflate with predictor, uncompressed, one LZW strip) and a CMYK
JPEG file without restart markers (ImageMagick 6, quality 90) made from the
uncompressed one. Plates are compared byte for byte between the two
folders and across core counts (each set's folders are removed once it is
measured), and with --baseline against those of the
earlier platesep-direct, which is timed in the same rounds over its own
earlier plates."""

import os
import shutil
import statistics
import subprocess
import time

from benchlib import (BUILD, CONVERT, OUT, STREAM_NAMES, THRESHOLD_OPTION, baseline_program, fmt_mib,
                      log, magick_env, parse_floor, plates_identical, run, stream_input, synced_timed,
                      timed)

INPUT_NAMES = dict(STREAM_NAMES)
INPUT_NAMES.pop("lzw16", None)
INPUT_NAMES["jpeg"] = "CMYK JPEG file, no restart markers"

SUMMARY = "platesep-direct over earlier plates and into an empty folder on 1, 2, 4 and all cores, against its floors"
TARGETS = ["platesep-direct", "direct_floors", "make_scan"]
SIZES = [6000, 12000, 20000]
RUNS = 3
INPUTS = INPUT_NAMES
# One-stream inputs only at this size unless named.
ONE_STREAM_SIZE = 12000


def cpu_list():
    listed = os.environ.get("PLATESEP_BENCH_CPUS", "")
    if not listed:
        return list(range(os.cpu_count()))
    cpus = []
    for part in listed.split(","):
        a, _, b = part.partition("-")
        cpus += list(range(int(a), int(b or a) + 1))
    return cpus


def core_sets():
    cpus = cpu_list()
    sets = [(str(n), cpus[-n:]) for n in (1, 2, 4) if n < len(cpus)]
    sets.append((f"all ({len(cpus)})", cpus))
    counts = os.environ.get("PLATESEP_BENCH_COUNTS", "")
    if counts:
        wanted = counts.split(",")
        sets = [s for s in sets if s[0].split()[0] in wanted]
    return sets


def kinds(opts, size):
    if opts.inputs_given:
        return opts.inputs
    return [k for k in opts.inputs if k not in ("onestrip", "jpeg") or size == ONE_STREAM_SIZE]


def jpeg_input(size):
    path = os.path.join(os.path.dirname(stream_input(size, "none")), "cmyk.jpg")
    if not os.path.exists(path):
        log(f"== cores fixture: {size}x{size} CMYK JPEG")
        run([CONVERT, stream_input(size, "none"), "-quality", "90", "jpg:" + path + ".part"], env=magick_env())
        os.replace(path + ".part", path)
    return path


def input_file(size, kind):
    return jpeg_input(size) if kind == "jpeg" else stream_input(size, kind)


def fixtures(opts):
    for size in opts.sizes:
        for kind in kinds(opts, size):
            input_file(size, kind)


def held_removed(top):
    """Whether any process holds a removed file under `top` (the earlier
    plates a run handed to its helper)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        fd_dir = f"/proc/{pid}/fd"
        try:
            fds = os.listdir(fd_dir)
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith(top) and target.endswith(" (deleted)"):
                return True
    return False


def settled(top):
    """Waits until the earlier plates handed to a helper are let go, then
    writes everything back: the sync also commits the freed blocks, whose
    discards the file system sends at that commit."""
    for _ in range(3000):
        if not held_removed(top):
            break
        time.sleep(0.01)
    else:
        log(f"removed files under {top} still held after 30 s")
    subprocess.run(["sync"], check=True)


def pinned(cpus, cmd):
    return ["taskset", "-c", ",".join(map(str, cpus))] + cmd


def cores_set(size, kind, cores_name, cpus, runs, baseline):
    direct = os.path.join(BUILD, "platesep-direct")
    floors = os.path.join(BUILD, "bench", "direct_floors")
    log(f"== cores: {size} {kind} on {cores_name} cores ({','.join(map(str, cpus))}), {runs} runs")
    top = os.path.join(OUT, "cores", str(size), kind, cores_name.split()[0])
    over_dir, fresh_dir, floor_dir, write_over_dir, base_dir = (
        os.path.join(top, n) for n in ("over", "fresh", "floor", "write-over", "baseline"))
    for d in (over_dir, fresh_dir, floor_dir, write_over_dir, base_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    source = input_file(size, kind)
    scan_name = "scan.jpg" if kind == "jpeg" else "scan.tif"
    for d in (over_dir, fresh_dir, base_dir):
        os.link(source, os.path.join(d, scan_name))
    env = dict(os.environ)
    env["PATH"] = "/usr/bin:/bin"
    decode_mode = "bands" if kind == "jpeg" else "decode"

    def timed_here(cmd, out_dir):
        settled(top)
        return timed(pinned(cpus, cmd), env, out_dir)

    rows = []
    for i in range(runs + 1):
        row = {"over": timed_here([direct, "-t", THRESHOLD_OPTION, os.path.join(over_dir, scan_name)], over_dir)}
        # The same run into a folder without earlier plates (removed
        # untimed, and let go of, before the clock starts).
        for name in os.listdir(fresh_dir):
            if name != scan_name:
                os.remove(os.path.join(fresh_dir, name))
        row["fresh"] = timed_here([direct, "-t", THRESHOLD_OPTION, os.path.join(fresh_dir, scan_name)], fresh_dir)
        if baseline:
            row["baseline"] = timed_here([baseline, "-t", THRESHOLD_OPTION, os.path.join(base_dir, scan_name)],
                                         base_dir)
        row["decode"] = parse_floor(timed_here([floors, decode_mode, source], floor_dir)[3])
        row["write"] = parse_floor(timed_here([floors, "write", floor_dir, str(size), str(size)], floor_dir)[3])
        row["write_over"] = parse_floor(timed_here([floors, "write-over", write_over_dir, str(size), str(size)],
                                                   write_over_dir)[3])
        if i > 0:  # the first round has no earlier plates to write over
            rows.append(row)
    identical = plates_identical(over_dir, fresh_dir)
    if baseline:
        identical = identical and plates_identical(over_dir, base_dir)
    # The plates of every core count agree with those of the first one
    # measured, kept until the size and input are done; the rest go at once
    # (a set of folders holds several gigabytes at 12000²).
    reference = os.path.join(OUT, "cores", str(size), kind, "reference")
    if not os.path.isdir(reference):
        os.makedirs(reference)
        for name in os.listdir(over_dir):
            if name.startswith("scan_separation_"):
                os.link(os.path.join(over_dir, name), os.path.join(reference, name))
    identical = identical and plates_identical(over_dir, reference)
    shutil.rmtree(top, ignore_errors=True)

    def med(key, i=0):
        return statistics.median(r[key][i] for r in rows)

    megapixels = size * size / 1e6
    result = {
        "size": size, "kind": kind, "cores": cores_name, "runs": runs, "identical": identical,
        "over": med("over"), "fresh": med("fresh"),
        "over_cpu": med("over", 1), "rss": max(max(r["over"][2], r["fresh"][2]) for r in rows),
        "over_fresh": statistics.median(r["over"][0] / r["fresh"][0] for r in rows),
        "decode": min(r["decode"] for r in rows), "write": min(r["write"] for r in rows),
        "write_over": min(r["write_over"] for r in rows),
        "fresh_floor": statistics.median(r["fresh"][0] / max(r["decode"], r["write"]) for r in rows),
        "over_floor": statistics.median(r["over"][0] / max(r["decode"], r["write_over"]) for r in rows),
        "us_per_mp": med("fresh") / megapixels * 1e6,
        # The earlier program over its own earlier plates, against this one
        # into an empty folder in the same rounds.
        "baseline": med("baseline") if baseline else None,
        "baseline_fresh": statistics.median(r["baseline"][0] / r["fresh"][0] for r in rows) if baseline else None,
    }
    return result


def measure(opts, shared):
    baseline = baseline_program(opts, "platesep-direct")
    results = []
    for size in opts.sizes:
        for kind in kinds(opts, size):
            for cores_name, cpus in core_sets():
                results.append(cores_set(size, kind, cores_name, cpus, opts.runs, baseline))
                # Each row as it comes, so that an interrupted round keeps what it measured.
                log(tables(results, bool(baseline))[-1])
            shutil.rmtree(os.path.join(OUT, "cores", str(size), kind), ignore_errors=True)
    return tables(results, bool(baseline)), all(r["identical"] for r in results)


def tables(results, baseline):
    cpus = ",".join(map(str, cpu_list()))
    lines = ["", f"### platesep-direct on 1, 2, 4 and all cores (taskset within {cpus}): over the earlier plates "
             "and into an empty folder, against the floors (median wall s; floors the fastest round; "
             "ratios the median of paired rounds)", "",
             "| size | input | cores | over earlier s | empty folder s | over / empty | decode floor s | "
             "write floor s | write-over floor s | empty / larger floor | over / larger floor (write-over) | "
             "µs per MP (empty) | CPU s (over) | peak RSS MiB | plates identical |"
             + (" earlier program over earlier s | earlier over / this empty |" if baseline else ""),
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|" + ("---|---|" if baseline else "")]
    for r in results:
        lines.append(
            f"| {r['size']}² | {INPUT_NAMES[r['kind']]} | {r['cores']} | {r['over']:.3f} | {r['fresh']:.3f} | "
            f"{r['over_fresh']:.2f} | {r['decode']:.3f} | {r['write']:.3f} | {r['write_over']:.3f} | "
            f"{r['fresh_floor']:.2f} | {r['over_floor']:.2f} | {r['us_per_mp']:.0f} | {r['over_cpu']:.2f} | "
            f"{fmt_mib(r['rss'])} | {'yes' if r['identical'] else 'NO'} |"
            + (f" {r['baseline']:.3f} | {r['baseline_fresh']:.2f} |" if baseline else ""))
    return lines
