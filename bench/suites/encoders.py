"""The plate encoders alone (encoders_bench): the predictor, PackBits, LZW
and Deflate as compressed plates get them, and libdeflate's levels, in MB/s
of plate data per core and coded size, over the strips of the seven
uncompressed plates platesep-direct makes of the plate_compression suite's
scan-like CMYK input. Runs on one core: PLATESEP_BENCH_ENCODER_CPU (a
taskset list, default 10)."""

import os
import shutil
import subprocess
import sys

from benchlib import BUILD, OUT, log, run

# The input is plate_compression's, made by its generator.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plate_compression  # noqa: E402

SUMMARY = "encoders_bench: predictor, PackBits, LZW, Deflate levels in MB/s per core on plate strips"
TARGETS = ["encoders_bench", "platesep-direct"]
SIZES = [4000]
RUNS = 1
INPUTS = {"plates": "the seven plates of the scan-like CMYK input"}


def fixtures(opts):
    for size in opts.sizes:
        plate_compression.scan_input(size)


def plates_of(size):
    """The seven uncompressed plates of the size's input, made once per
    invocation by the built platesep-direct."""
    work = os.path.join(OUT, f"encoders-{size}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    scan = os.path.join(work, "scan.tif")
    shutil.copy(plate_compression.scan_input(size), scan)
    run([os.path.join(BUILD, "platesep-direct"), scan], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return work, plate_compression.plates(scan)


def measure(opts, shared):
    cpu = os.environ.get("PLATESEP_BENCH_ENCODER_CPU", "10")
    lines = []
    for size in opts.sizes:
        work, plates = plates_of(size)
        for r in range(opts.runs):
            log(f"== encoders_bench {size} round {r + 1} (taskset -c {cpu})")
            out = subprocess.run(["taskset", "-c", cpu, os.path.join(BUILD, "bench", "encoders_bench")]
                                 + plates, check=True, capture_output=True, text=True).stdout
            lines += ["", f"### Plate encoders, {size}x{size} plates, one core (taskset -c {cpu}), round {r + 1}",
                      "", "```", out.rstrip(), "```"]
        shutil.rmtree(work, ignore_errors=True)
    return lines, True
