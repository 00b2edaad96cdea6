#!/usr/bin/env python3
"""Compressed plates against uncompressed ones: platesep-direct on one
scan-like CMYK input (uncompressed TIFF, read from the page cache) with
--compress none, lzw, deflate and packbits, in alternating rounds, with wall
time, CPU time (user + system) and the bytes of the seven plates written to
this machine's disk. The plates of every kind are checked to decode to the
uncompressed plates' pixels (tiffcp -c none).

    python3 bench/suites/plate_compression.py [--sizes 12000] [--runs 3]
        [--cores 11-12,10-14] [--program build/platesep-direct]

Runs under each `taskset -c` core set in turn. A suite of bench/run as well
(SUMMARY, fixtures, measure)."""

import argparse
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(ROOT, "bench", "data")
OUT = os.path.join(ROOT, "bench", "out")
SYSTEM_PYTHON = "/usr/bin/python3"
KINDS = ["none", "lzw", "deflate", "packbits"]
LABELS = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]

SUMMARY = "platesep-direct writing uncompressed plates against LZW, Deflate and PackBits ones"
TARGETS = ["platesep-direct"]
SIZES = [12000]
RUNS = 3
INPUTS = {k: k for k in KINDS}


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def scan_input(size):
    """A size x size CMYK TIFF, uncompressed, like a scan: smooth tones
    with grain in each ink, paper where the inks leave off, so the yellow
    plates are mostly paper as in a job."""
    path = os.path.join(DATA, f"plates-cmyk-{size}.tif")
    if os.path.exists(path):
        return path
    os.makedirs(DATA, exist_ok=True)
    log(f"== fixture: {size}x{size} CMYK scan")
    part = path + ".part"
    subprocess.run([SYSTEM_PYTHON, "-c", r"""
import sys, numpy, tifffile
n = int(sys.argv[2])
rng = numpy.random.default_rng(5)
y, x = numpy.mgrid[0:n:64, 0:n:64] / n
def tone(fx, fy, phase):
    t = (numpy.sin(fx * x * 6.3 + phase) * numpy.cos(fy * y * 6.3 - phase) + 1) * 0.5
    return numpy.kron(t, numpy.ones((64, 64)))[:n, :n]
out = numpy.empty((n, n, 4), numpy.uint8)
for i, (fx, fy, cut) in enumerate([(1.5, 2.0, 0.35), (2.5, 1.0, 0.45), (1.0, 3.0, 0.3), (3.0, 2.5, 0.55)]):
    t = tone(fx, fy, i)
    grain = rng.integers(0, 9, size=(n, n), dtype=numpy.uint8)
    ink = numpy.clip(t * 255, 0, 255).astype(numpy.uint8)
    ink = numpy.where(t < cut, 0, ink + grain)
    out[:, :, i] = ink
tifffile.imwrite(sys.argv[1], out, photometric='separated', rowsperstrip=64)
""", part, str(size)], check=True)
    os.replace(part, path)
    return path


def timed_run(program, kind, scan, cores):
    """One run; (wall s, CPU s, bytes of the plates)."""
    cmd = ["taskset", "-c", cores, program, "--compress", kind, scan]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed: {proc.stderr.decode(errors='replace')}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    # Until the plates are on the disk, not only in the page cache.
    for p in plates(scan):
        fd = os.open(p, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    synced = time.monotonic() - start
    return wall, cpu, sum(os.path.getsize(p) for p in plates(scan)), synced


def plates(scan):
    base = os.path.splitext(scan)[0]
    return [f"{base}_separation_{label}.tif" for label in LABELS]


def plain_pixels(plate, work, size):
    """The plate's pixels as libtiff decodes them: tiffcp writes them
    uncompressed in one strip, read where its StripOffsets points."""
    plain = os.path.join(work, "plain.tif")
    subprocess.run(["tiffcp", "-c", "none", "-r", str(size), plate, plain], check=True)
    with open(plain, "rb") as f:
        data = f.read()
    os.remove(plain)
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        tag, typ, _, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if tag == 273:
            return data[value:value + size * size]
    raise SystemExit(f"{plate}: no strip after tiffcp")


def measure_set(program, size, runs, cores, kinds):
    work = os.path.join(OUT, f"plates-{size}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    scan = os.path.join(work, "scan.tif")
    shutil.copy(scan_input(size), scan)
    # Into the page cache, as a scan that was just copied in.
    with open(scan, "rb") as f:
        while f.read(1 << 24):
            pass
    results = {k: [] for k in kinds}
    for r in range(runs):
        for kind in kinds:
            results[kind].append(timed_run(program, kind, scan, cores))
            log(f"   {cores} {kind} round {r + 1}: {results[kind][-1][0]:.2f} s")
    # Every kind decodes to the uncompressed plates' pixels: tiffcp writes
    # them uncompressed, and the pixel bytes are compared.
    timed_run(program, "none", scan, cores)
    reference = []
    for p in plates(scan):
        with open(p, "rb") as f:
            reference.append(f.read()[8:8 + size * size])
    for kind in kinds[1:]:
        timed_run(program, kind, scan, cores)
        for want, plate in zip(reference, plates(scan)):
            if plain_pixels(plate, work, size) != want:
                raise SystemExit(f"{kind}: {plate} does not decode to the uncompressed pixels")
    shutil.rmtree(work, ignore_errors=True)
    return results


def table(size, cores, results):
    base_wall = statistics.median(r[0] for r in results["none"])
    lines = [f"### {size}x{size}, taskset -c {cores}", "",
             "| plates | wall s (median) | vs none | wall s until on disk (fsync) | vs none | CPU s (median) |"
             " bytes written | vs none |",
             "|---|---|---|---|---|---|---|---|"]
    base_bytes = results["none"][0][2]
    base_synced = statistics.median(r[3] for r in results["none"])
    for kind, rs in results.items():
        wall = statistics.median(r[0] for r in rs)
        synced = statistics.median(r[3] for r in rs)
        cpu = statistics.median(r[1] for r in rs)
        written = rs[0][2]
        lines.append(f"| {kind} | {wall:.2f} | {wall / base_wall:.2f}x | {synced:.2f} |"
                     f" {synced / base_synced:.2f}x | {cpu:.2f} | {written:,} | {written / base_bytes:.2f} |")
    return "\n".join(lines) + "\n"


def fixtures(opts):
    for size in opts.sizes:
        scan_input(size)


def measure(opts, shared):
    program = os.path.join(ROOT, "build-bench", "platesep-direct")
    # The machine's cores, as the target is stated for them: those of
    # PLATESEP_BENCH_CPUS (a taskset list, as for the cores suite), else
    # every core.
    cores = (getattr(opts, "cores", None) or os.environ.get("PLATESEP_BENCH_CPUS")
             or f"0-{os.cpu_count() - 1}")
    text = ""
    for size in opts.sizes:
        text += table(size, cores, measure_set(program, size, opts.runs, cores,
                                               list(getattr(opts, "inputs", KINDS))))
    # bench/run takes the suite's markdown as a list of lines.
    return text.splitlines(), True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="12000")
    parser.add_argument("--runs", type=int, default=RUNS)
    parser.add_argument("--cores", default="11-12,10-14")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "platesep-direct"))
    args = parser.parse_args()
    text = "## Plate compression\n\n"
    for size in [int(s) for s in args.sizes.split(",")]:
        for cores in args.cores.split(","):
            text += table(size, cores, measure_set(args.program, size, args.runs, cores, KINDS)) + "\n"
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "plate_compression.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
