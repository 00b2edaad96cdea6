"""What the benchmark suites share: the fixtures, the fake and the timing
`magick`, running a program under GNU time, comparing plates, the machine
line, and bench/run's command line, which runs suites chosen by name.

A suite is a file bench/suites/NAME.py with:
  SUMMARY       one line for `bench/run --list`
  TARGETS       the build-bench/ targets it runs
  SIZES, RUNS   its default sizes and measured runs per set
  INPUTS        the kinds of input it knows (name: description), the first
                DEFAULT_INPUTS of them (or all) unless --inputs names others
  fixtures(opts)            makes its inputs (kept in bench/data/)
  measure(opts, shared)     runs it; returns (markdown lines, plates identical)
opts holds the common options with the suite's defaults filled in (sizes,
runs, inputs, baseline, keep_plates); `shared` is one dict for the whole
invocation, where a suite may leave results that a later one reports beside
its own (the fake-magick runs' wall times for `direct` and `micro`).
"""

import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
DATA = os.path.join(ROOT, "bench", "data")
OUT = os.path.join(ROOT, "bench", "out")
CONVERT = "/usr/bin/convert"
TIME = "/usr/bin/time"
THRESHOLD_OPTION = "20"  # -t 20: a value of 204 or more counts as no ink
THRESHOLD_BYTE = "204"
CHANNELS = [("C", "cyan"), ("M", "magenta"), ("Y", "yellow"), ("K", "black")]
LABELS = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
COMPRESSIONS = {
    "lzw": ["-compress", "lzw", "-define", "tiff:predictor=2"],
    "zip": ["-compress", "zip"],
    "none": ["-compress", "none"],
}
COMPRESSION_NAMES = {"lzw": "LZW + predictor", "zip": "Deflate", "none": "uncompressed"}

POLICY = """<policymap>
  <!-- Fixtures up to 12000x12000 CMYK: a 16-bit pixel cache of about 1.2 GB. -->
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
"""

# The fake `magick`: platesep runs it as
#   magick INPUT -channel NAME -separate -negate OUTPUT
# and it links the prepared channel file of that name to OUTPUT. The set
# directory comes from the environment, so one script serves every set.
# Records when each real split starts and ends, then runs the IM6 wrapper.
TIMING_MAGICK = """#!/bin/sh
echo "start $(date +%s.%N)" >> "$PLATESEP_BENCH_TIMES"
"$PLATESEP_BENCH_WRAPPER" "$@"
status=$?
echo "end $(date +%s.%N)" >> "$PLATESEP_BENCH_TIMES"
exit $status
"""

FAKE_MAGICK = """#!/bin/sh
case "$3" in
  cyan) c=C ;; magenta) c=M ;; yellow) c=Y ;; black) c=K ;;
  *) echo "fake magick: unknown channel $3" >&2; exit 1 ;;
esac
ln -f "$PLATESEP_BENCH_SET/ch_$c.tif" "$6" 2>/dev/null || cp "$PLATESEP_BENCH_SET/ch_$c.tif" "$6"
"""


def log(msg):
    print(msg, file=sys.stderr, flush=True)


ONE_CORE = ["taskset", "-c", "0"]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def build(targets):
    log("== build (Release, -DPLATESEP_BENCH=ON) in build-bench/")
    run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DPLATESEP_BENCH=ON", "-DPLATESEP_TESTS=OFF"], stdout=subprocess.DEVNULL)
    if targets:
        run(["cmake", "--build", BUILD, "--target"] + sorted(targets))


def magick_env():
    policy_dir = os.path.join(DATA, "policy")
    os.makedirs(policy_dir, exist_ok=True)
    with open(os.path.join(policy_dir, "policy.xml"), "w") as f:
        f.write(POLICY)
    env = dict(os.environ)
    env["MAGICK_CONFIGURE_PATH"] = policy_dir
    return env


def make_fixtures(size, compressions):
    env = magick_env()
    source = os.path.join(DATA, f"cmyk-{size}.tif")
    if not os.path.exists(source):
        log(f"== fixture: {size}x{size} CMYK source (once; the 12000 one takes a few minutes)")
        # Plasma at a quarter of the size, enlarged, with Gaussian grain at
        # full size: smooth tones with the noise of a scan, so the
        # compressors see realistic data. -level leaves about a fifth of each
        # channel without ink, so every branch of the yellow rule is taken.
        small = max(size // 4, 16)
        tmp = source + ".part.tif"
        run([CONVERT, "-size", f"{small}x{small}",
             "(", "-seed", "11", "plasma:fractal", "-separate", ")",
             "(", "-seed", "12", "plasma:fractal", "-colorspace", "gray", ")",
             "-auto-level", "-resize", f"{size}x{size}!",
             "-attenuate", "0.5", "+noise", "Gaussian", "-level", "20%,100%",
             "-depth", "8", "-set", "colorspace", "CMYK", "-combine",
             "-compress", "none", tmp], env=env)
        os.replace(tmp, source)
    for comp in compressions:
        set_dir = os.path.join(DATA, str(size), comp)
        os.makedirs(set_dir, exist_ok=True)
        for suffix, name in CHANNELS:
            out = os.path.join(set_dir, f"ch_{suffix}.tif")
            if os.path.exists(out):
                continue
            log(f"== fixture: {size} {comp} {name}")
            tmp = out + ".part.tif"
            # The arguments platesep passes, with the IM6 wrapper's "+channel".
            run([CONVERT, source, "-channel", name, "-separate", "+channel", "-negate"]
                + COMPRESSIONS[comp] + [tmp], env=env)
            os.replace(tmp, out)


CMYK_COMPRESSIONS = {"lzw": ["-c", "lzw:2"], "zip": ["-c", "zip"], "none": ["-c", "none"]}


def made_once(path, message, make):
    """`path`, made the first time by make(part), which writes the file
    `part` beside it, then moved into place whole, so that an interrupted
    run leaves no half fixture behind; `message` is logged when it is made."""
    if not os.path.exists(path):
        log(message)
        part = path + ".part"
        make(part)
        os.replace(part, path)
    return path


def cmyk_input(size, comp):
    """The CMYK source of a size as a TIFF of the given compression (tiffcp)."""
    source = os.path.join(DATA, f"cmyk-{size}.tif")
    return made_once(os.path.join(DATA, f"cmyk-{size}-{comp}.tif"), f"== fixture: {size}x{size} CMYK, {comp}",
                     lambda part: run(["tiffcp"] + CMYK_COMPRESSIONS[comp] + [source, part]))


def magick_script_dir(name, script):
    """bench/out/NAME, holding `script` as an executable `magick`."""
    d = os.path.join(OUT, name)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "magick")
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)
    return d


def fake_magick_dir():
    return magick_script_dir("fakebin", FAKE_MAGICK)


def timed(cmd, env, out_dir):
    """Runs cmd under /usr/bin/time; returns (wall s, cpu s, max RSS bytes, stdout)."""
    stats = os.path.join(out_dir, "time.txt")
    proc = subprocess.run([TIME, "-o", stats, "-f", "%e %U %S %M"] + cmd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"failed: {' '.join(cmd)}\n{proc.stdout}{proc.stderr}")
    with open(stats) as f:
        wall, user, sys_, rss = f.read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss) * 1024, proc.stdout


def same_files(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True

def plates_identical(dir_a, dir_b):
    return all(same_files(os.path.join(dir_a, f"scan_separation_{l}.tif"),
                          os.path.join(dir_b, f"scan_separation_{l}.tif")) for l in LABELS)


def real_magick_env(times_file):
    d = magick_script_dir("realbin", TIMING_MAGICK)
    env = dict(os.environ)
    env["PATH"] = d + os.pathsep + env.get("PATH", "")
    env["PLATESEP_BENCH_WRAPPER"] = os.path.join(ROOT, "tools", "magick-im6")
    env["PLATESEP_BENCH_TIMES"] = times_file
    return env


def real_run(size, comp, out_dir):
    """One platesep run with the real ImageMagick on the CMYK source; returns
    (wall, cpu, rss, seconds from the first split's start to the last one's end)."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    scan = os.path.join(out_dir, "scan.tif")
    os.link(cmyk_input(size, comp), scan)
    times_file = os.path.join(out_dir, "splits.txt")
    r = timed([os.path.join(BUILD, "platesep"), "-t", THRESHOLD_OPTION, scan],
              real_magick_env(times_file), out_dir)
    with open(times_file) as f:
        marks = [l.split() for l in f]
    starts = [float(t) for k, t in marks if k == "start"]
    ends = [float(t) for k, t in marks if k == "end"]
    return r[0], r[1], r[2], max(ends) - min(starts)

STREAM_GRAIN = "8"  # +-8 levels of grain: LZW and Deflate compress it about as they do scans
STREAM_KINDS = {
    # name: tiffcp options (None: the uncompressed file itself)
    "lzw": ["-c", "lzw:2"],
    "zip": ["-c", "zip:2"],
    "none": None,
    "lzw16": ["-c", "lzw:2", "-r", "16"],
    # libtiff refuses a strip of more than 256 MiB unless told otherwise.
    "onestrip": ["-m", "0", "-c", "lzw:2", "-r", "1000000"],
}
STREAM_NAMES = {"lzw": "LZW + predictor", "zip": "Deflate + predictor", "none": "uncompressed",
                "lzw16": "LZW + predictor, 16-row strips", "onestrip": "LZW + predictor, one strip"}


def stream_kinds(size, sizes):
    kinds = ["lzw", "zip", "none", "onestrip"]
    if size == max(sizes):
        kinds.insert(3, "lzw16")
    return kinds


def stream_input(size, kind):
    """The scan-like CMYK input of a size and kind, made once in bench/data/stream/."""
    d = os.path.join(DATA, "stream", str(size))
    os.makedirs(d, exist_ok=True)
    # Strips of about 1 MB, as ImageMagick writes them.
    rows = str(max(1, (1 << 20) // (4 * size)))
    raw = made_once(os.path.join(d, "raw.tif"), f"== stream fixture: {size}x{size} raw CMYK",
                    lambda part: run([os.path.join(BUILD, "bench", "make_scan"), "CMYK", part, str(size), rows,
                                      STREAM_GRAIN]))
    options = STREAM_KINDS[kind]
    if options is None:
        return raw
    return made_once(os.path.join(d, kind + ".tif"), f"== stream fixture: {size}x{size} {kind}",
                     lambda part: run(["tiffcp"] + options + [raw, part]))


def stream_channels(size):
    """The same image's four uncompressed channel files, as ImageMagick's split writes them."""
    d = os.path.join(DATA, "stream", str(size))
    base = os.path.join(d, "ch")
    if not os.path.exists(base + "_K.tif"):
        log(f"== stream fixture: {size}x{size} channel files")
        run([os.path.join(BUILD, "bench", "make_scan"), "CHANNELS", base, str(size), STREAM_GRAIN])
    return d

def parse_floor(text):
    k, v = text.strip().split("=")
    return float(v)


def synced_timed(cmd, env, out_dir):
    """timed() after a sync, so that no run pays for the dirty pages of the
    run before it: the plates of one run are gigabytes that the system
    writes back while the next one runs, and would throttle its writes."""
    subprocess.run(["sync"], check=True)
    return timed(cmd, env, out_dir)

def machine():
    def read(path):
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""
    model = next((l.split(":", 1)[1].strip() for l in read("/proc/cpuinfo").splitlines()
                  if l.startswith("model name")), "unknown")
    mem = next((l.split(":", 1)[1].strip() for l in read("/proc/meminfo").splitlines()
                if l.startswith("MemTotal")), "unknown")
    thp = read("/sys/kernel/mm/transparent_hugepage/enabled").strip()
    load = read("/proc/loadavg").split()[:3]
    return f"{os.cpu_count()} CPUs ({model}), MemTotal {mem}, THP enabled: {thp}, load average {' '.join(load)}"


def fmt_mib(b):
    return f"{b / 2**20:.0f}"


# ---- platesep-direct against ImageMagick's split of the same file ------------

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


def direct_against_split(folder, size, kind, runs, scan_name, scan_source, split_scan=None):
    """platesep-direct -t THRESHOLD_OPTION on `scan_source` (linked as
    `scan_name` into a fresh bench/out/FOLDER/SIZE/KIND/direct) against
    ImageMagick's split of `split_scan` (default: that scan), one of each a
    round, `runs` rounds after one unmeasured. Returns the medians of
    direct's wall and CPU time, its peak RSS, the split's wall time and
    peak RSS, and the median of the rounds' wall time ratios."""
    direct = os.path.join(BUILD, "platesep-direct")
    base = os.path.join(OUT, folder, str(size), kind)
    d_dir, s_dir = os.path.join(base, "direct"), os.path.join(base, "split")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(d_dir)
    scan = os.path.join(d_dir, scan_name)
    os.link(scan_source, scan)
    env = dict(os.environ)
    env["PATH"] = "/usr/bin:/bin"  # no magick needed, none offered
    directs, splits, ratios = [], [], []
    for i in range(runs + 1):
        d = synced_timed([direct, "-t", THRESHOLD_OPTION, scan], env, d_dir)
        sp = split_run(split_scan or scan, s_dir)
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


def against_split_fixtures(opts, input_for):
    """The fixtures of a suite of direct_against_split runs: the CMYK source
    of each size and input_for(size, kind) of each kind."""
    for size in opts.sizes:
        make_fixtures(size, [])
        for kind in opts.inputs:
            input_for(size, kind)


def against_split_measure(opts, one_set, title, names):
    """A suite's measure() over one_set(size, kind, runs) for each size and
    kind, which returns direct_against_split's results: their table, and
    no plates to compare."""
    results = [one_set(size, kind, opts.runs) for size in opts.sizes for kind in opts.inputs]
    return direct_against_split_table(title, names, results), True


def direct_against_split_table(title, names, results):
    """The markdown table of direct_against_split's results under the
    heading `title`, each input named by names[kind]."""
    if not results:
        return []
    lines = ["", f"### {title} (median)", "",
             "| size | input | direct wall s | CPU s | peak RSS MiB | split wall s (4 side by side) | split peak RSS MiB (sum) | direct / split (paired) |",
             "|---|---|---|---|---|---|---|---|"]
    for r in results:
        lines.append(
            f"| {r['size']}² | {names[r['kind']]} | {r['direct']['wall']:.3f} | {r['direct']['cpu']:.3f} | "
            f"{fmt_mib(r['direct']['rss'])} | {r['split']['wall']:.2f} | {fmt_mib(r['split']['rss'])} | "
            f"{r['paired']:.3f} |")
    return lines


# ---- suites and the command line --------------------------------------------

SUITES_DIR = os.path.join(ROOT, "bench", "suites")
# What `bench/run all` runs, in this order.
ALL = ["fake", "real", "direct", "micro", "stream", "formats"]


def suites():
    """name -> module, for every bench/suites/*.py."""
    found = {}
    for entry in sorted(os.listdir(SUITES_DIR)):
        if not entry.endswith(".py") or entry.startswith("_"):
            continue
        name = entry[:-3]
        located = importlib.util.spec_from_file_location("bench_suite_" + name, os.path.join(SUITES_DIR, entry))
        module = importlib.util.module_from_spec(located)
        located.loader.exec_module(module)
        module.NAME = name
        found[name] = module
    return found


def baseline_program(opts, program):
    """The earlier build's `program` (platesep or platesep-direct) given by
    --baseline, or "" without one."""
    if not opts.baseline:
        return ""
    path = os.path.join(opts.baseline, program)
    if not os.access(path, os.X_OK):
        raise SystemExit(f"--baseline {opts.baseline}: no {program} there")
    return path


def suite_options(args, suite):
    inputs = list(getattr(suite, "INPUTS", {}))
    chosen = args.inputs.split(",") if args.inputs else inputs[:getattr(suite, "DEFAULT_INPUTS", len(inputs))]
    unknown = [i for i in chosen if i not in inputs]
    if unknown:
        raise SystemExit(f"{suite.NAME}: unknown input {','.join(unknown)} (it knows {','.join(inputs) or 'none'})")
    return types.SimpleNamespace(
        sizes=[int(s) for s in args.sizes.split(",") if s] if args.sizes else list(suite.SIZES),
        runs=args.runs or suite.RUNS, inputs=chosen, inputs_given=bool(args.inputs),
        keep_plates=args.keep_plates,
        baseline=os.path.abspath(args.baseline) if args.baseline else "")


def list_text(found):
    width = max(len(n) for n in found)
    lines = []
    for name, s in found.items():
        lines.append(f"  {name:<{width}}  {s.SUMMARY}")
        inputs = ", ".join(getattr(s, "INPUTS", {}))
        runs = f"{s.RUNS} runs" if s.RUNS else "7 runs, 5 at 12000 and above"
        lines.append(f"  {'':<{width}}  sizes {','.join(map(str, s.SIZES))}, {runs}"
                     + (f"; inputs {inputs}" if inputs else ""))
    return "\n".join(lines)


def main(argv):
    found = suites()
    ap = argparse.ArgumentParser(
        prog="bench/run", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Runs the benchmark suites named, in the order given, and writes their tables "
                    "(markdown) to bench/out/results.md. `all` is " + " ".join(ALL) + ".",
        epilog="suites:\n" + list_text(found))
    ap.add_argument("suite", nargs="*", help="suites to run (see --list)")
    ap.add_argument("--list", action="store_true", help="list the suites and exit")
    ap.add_argument("--sizes", default="", help="image sides, comma-separated (default: each suite's own)")
    ap.add_argument("--runs", type=int, default=0, help="measured runs per set (default: each suite's own)")
    ap.add_argument("--inputs", default="", help="kinds of input, comma-separated (default: each suite's own)")
    ap.add_argument("--baseline", default="",
                    help="a build folder of an earlier tree (its platesep and platesep-direct), "
                         "run in the same rounds by the suites that compare")
    ap.add_argument("--keep-plates", action="store_true", help="keep the plates in bench/out/")
    ap.add_argument("--skip-build", action="store_true", help="use build-bench/ as it is")
    ap.add_argument("--fixtures-only", action="store_true", help="only make the suites' fixtures")
    args = ap.parse_args(argv)
    if args.list:
        print(list_text(found))
        return 0
    names = []
    for name in args.suite:
        names += ALL if name == "all" else [name]
    if not names:
        ap.print_usage(sys.stderr)
        print("suites:\n" + list_text(found), file=sys.stderr)
        return 2
    unknown = [n for n in names if n not in found]
    if unknown:
        ap.error(f"unknown suite {', '.join(unknown)} (bench/run --list)")
    chosen = [(found[n], suite_options(args, found[n])) for n in names]

    # The benchmark's own packages (libbenchmark-dev, GNU time) on top of the build's.
    subprocess.run([os.path.join(ROOT, "tools", "setup"), "--bench"], check=True)
    start_machine = machine()
    os.makedirs(DATA, exist_ok=True)
    os.makedirs(OUT, exist_ok=True)
    # Built for --fixtures-only too: some fixtures are made by the bench's
    # own programs (make_scan).
    if not args.skip_build:
        build(set().union(*(s.TARGETS for s, _ in chosen)))
    for suite, opts in chosen:
        suite.fixtures(opts)
    if args.fixtures_only:
        return 0

    shared = {}
    lines = [f"Machine at the start: {start_machine}"]
    identical = True
    for suite, opts in chosen:
        suite_lines, same = suite.measure(opts, shared)
        lines += suite_lines
        identical = identical and same
    lines[1:1] = [f"Machine at the end: {machine()}", f"Date: {time.strftime('%Y-%m-%d %H:%M')}", ""]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(OUT, "results.md"), "w") as f:
        f.write(text)
    print(text)
    if not identical:
        log("plates differ between programs that must agree")
        return 1
    return 0
