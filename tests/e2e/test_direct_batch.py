"""End-to-end tests of platesep-direct as a batch tool for hot folders:
several inputs in one call, options anywhere before "--", an output folder
and its name clashes, the JSON report with the plates' ink coverage (checked
against numpy), the number of threads a run starts, the progress line on a
terminal, -q and --version."""

import json
import os
import pty
import re
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (CONVERT, DIRECT, LABELS, TempDir, log_records, make_cmyk,  # noqa: E402
                            plate_names, quote, read_bytes, run_direct, separated_tiff)
from e2e_support import SOURCE, read_plate  # noqa: E402

# numpy lives with the system's Python, which the test may not run under.
SYSTEM_PYTHON = "/usr/bin/python3"
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 32

NUMPY_COVERAGE = r"""
import json, sys
import numpy as np
width, zones = int(sys.argv[1]), int(sys.argv[2])
out = []
for path in sys.argv[3:]:
    v = np.fromfile(path, dtype=np.uint8).reshape(-1, width).astype(np.float64)
    ink = 100.0 * (255.0 - v) / 255.0
    stripes = [ink[:, (i * width) // zones:((i + 1) * width) // zones] for i in range(zones)]
    out.append([float(ink.mean()), [float(s.mean()) if s.size else 0.0 for s in stripes]])
print(json.dumps(out))
"""


def small_cmyk(seed=0, width=5, height=3):
    pixels = bytes(((i * 37 + seed * 11) * 7) & 0xFF for i in range(width * height * 4))
    return separated_tiff(width, height, 4, pixels=pixels)


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(platesep VERSION (\S+)", f.read()).group(1)


def file_section(records, path):
    """The records of one input's log: from its "Входной файл" line to the
    line before the next input's, or the end."""
    start = records.index("Входной файл: " + path)
    end = start + 1
    while end < len(records) and not records[end].startswith(("Входной файл: ", "Итого: ")):
        end += 1
    return records[start:end]


def thread_peak(args, cwd=None):
    """Runs platesep-direct and samples the number of its threads in /proc
    until it ends: (status, the most threads seen)."""
    proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    peak = 0
    task = "/proc/%d/task" % proc.pid
    while proc.poll() is None:
        try:
            peak = max(peak, len(os.listdir(task)))
        except OSError:
            pass
    return proc.wait(), peak


def run_on_terminal(args):
    """Runs platesep-direct with standard error on a pseudo-terminal; returns
    (status, what the terminal received, with its line ends as written)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([DIRECT] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=slave, env=dict(os.environ, PATH="/nonexistent-platesep-dir"))
    os.close(slave)
    got = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other side is closed
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    return proc.wait(), got.replace(b"\r\n", b"\n")


class BatchTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def put(self, relative, data):
        path = os.path.join(self.dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_several_inputs_one_refused_and_options_among_them(self):
        a = self.put("a/scan.tif", small_cmyk(1))
        b = self.put("b/logo.png", PNG)
        c = self.put("c/other.tif", small_cmyk(2))
        status, out, err = run_direct([a, "-t", "20", b, c])
        self.assertEqual((1, b""), (status, out), err.decode())
        records = log_records(err)
        self.assertEqual("Итого: файлов 3, пластины созданы для 2, не обработано 1.", records[-1])
        self.assertEqual(["Входной файл: " + b, "Порог (0-20): 20", "Этап 1: Чтение CMYK-изображения...",
                          records[records.index("Входной файл: " + b) + 3]], file_section(records, b))
        self.assertTrue(file_section(records, b)[-1].startswith("Файл %s: это файл PNG" % quote(b)))
        self.assertEqual(["logo.png"], os.listdir(os.path.dirname(b)))
        # Each good file's log and plates are those of a call of its own.
        for path in (a, c):
            alone = self.put("alone/" + os.path.basename(path), read_bytes(path))
            status, _, alone_err = run_direct(["-t", "20", alone])
            self.assertEqual(0, status)
            want = [r.replace(alone, path).replace(os.path.dirname(alone), os.path.dirname(path))
                    for r in log_records(alone_err)]
            self.assertEqual(want, file_section(records, path))
            base = os.path.splitext(os.path.basename(path))[0]
            for mine, theirs in zip(plate_names(os.path.dirname(path), base),
                                    plate_names(os.path.dirname(alone), base)):
                self.assertEqual(read_bytes(theirs), read_bytes(mine), mine)

    def test_exit_status_of_a_batch(self):
        good = self.put("g/good.tif", small_cmyk())
        good2 = self.put("g/good2.tif", small_cmyk(3))
        bad = self.put("g/bad.tif", b"II*\x00\x08\x00\x00\x00")  # a directory that is not there
        missing = os.path.join(self.dir, "g", "missing.tif")
        cases = [([good, good2], 0, "Итого: файлов 2, пластины созданы для 2, не обработано 0."),
                 ([good], 0, "=" * 54),  # no summary for one file
                 ([missing, good], 1, "Итого: файлов 2, пластины созданы для 1, не обработано 1."),
                 ([bad], 1, None),
                 ([bad, missing], 1, "Итого: файлов 2, пластины созданы для 0, не обработано 2.")]
        for args, want_status, last in cases:
            with self.subTest(args=args):
                status, _, err = run_direct(args)
                self.assertEqual(want_status, status, err.decode())
                if last is not None:
                    self.assertEqual(last, log_records(err)[-1])

    def test_option_errors_come_before_any_file_is_touched(self):
        a = self.put("a/scan.tif", small_cmyk())
        missing = os.path.join(self.dir, "nowhere")
        cases = [([a, "--zones", "0"], 'invalid value "0" for flag -zones: must be 1 to 256'),
                 (["--zones=257", a], 'invalid value "257" for flag -zones: must be 1 to 256'),
                 ([a, "--threads", "0"], 'invalid value "0" for flag -threads: must be 1 to 1024'),
                 ([a, "-o", missing], 'invalid value %s for flag -o: no such folder' % quote(missing)),
                 ([a, "-o", a], 'invalid value %s for flag -o: no such folder' % quote(a)),
                 ([a, "--report"], "flag needs an argument: -report"),
                 ([a, "-q=yes"], 'invalid value "yes" for flag -q: the flag takes no value'),
                 ([a, a, "-x"], "flag provided but not defined: -x")]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run_direct(args)
                self.assertEqual((2, b""), (status, out))
                self.assertTrue(err.decode().startswith(message + "\nUsage of "), err.decode())
                self.assertEqual(["scan.tif"], os.listdir(os.path.dirname(a)))

    def test_output_folder_and_name_clashes(self):
        out_dir = os.path.join(self.dir, "out")
        os.makedirs(out_dir)
        a = self.put("a/scan.tif", small_cmyk(1))
        b = self.put("b/scan.tif", small_cmyk(2))
        c = self.put("c/x.tif", small_cmyk(3))
        report = os.path.join(self.dir, "r.json")
        status, _, err = run_direct(["-o", out_dir, a, b, c, "--report", report])
        self.assertEqual(1, status, err.decode())
        records = log_records(err)
        for path, other in ((a, b), (b, a)):
            self.assertEqual(
                "Файл %s пропущен: его пластины получили бы те же имена (scan_separation_C.tif и "
                "другие), что и пластины файла %s, и одни затёрли бы другие; ни один из этих файлов "
                "не обработан. Дайте их в разных вызовах или с разными папками -o." % (quote(path), quote(other)),
                file_section(records, path)[-1])
        self.assertCountEqual([os.path.basename(n) for n in plate_names(out_dir, "x")], os.listdir(out_dir))
        for d in "abc":
            self.assertEqual(1, len(os.listdir(os.path.join(self.dir, d))))
        self.assertIn(" -> Файл-пластина сохранен: " + os.path.join(out_dir, "x_separation_C.tif"), records)
        with open(report) as f:
            inputs = json.load(f)["inputs"]
        self.assertEqual([("refused", "name-clash"), ("refused", "name-clash"), ("ok", None)],
                         [(i["outcome"], i["reason"]) for i in inputs])
        self.assertEqual(plate_names(out_dir, "x"), [p["path"] for p in inputs[2]["plates"]])

        # Beside the inputs, two spellings of one folder and two extensions clash too.
        d = self.put("d/s.tif", small_cmyk())
        d2 = self.put("d/s.tiff", small_cmyk())
        spelled = os.path.join(self.dir, ".", "d", "", "s.tif")
        for args in ([d, d2], [d, spelled]):
            with self.subTest(args=args):
                status, _, err = run_direct(args)
                self.assertEqual(1, status)
                self.assertEqual(2, sum("пропущен" in r for r in log_records(err)))
                self.assertCountEqual(["s.tif", "s.tiff"], os.listdir(os.path.dirname(d)))

    def numpy_coverage(self, plates, width, zones):
        raws = []
        for i, path in enumerate(plates):
            w, h, pixels = read_plate(path)
            self.assertEqual(width, w)
            raws.append(self.put("raw/%d" % i, pixels))
        out = subprocess.run([SYSTEM_PYTHON, "-c", NUMPY_COVERAGE, str(width), str(zones)] + raws,
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)

    def test_report_coverage_and_zones_against_numpy(self):
        scan = os.path.join(self.dir, "job", "scan.tif")
        os.makedirs(os.path.dirname(scan))
        make_cmyk(scan, 301, 97)
        png = self.put("job/logo.png", PNG)
        status, out, err = run_direct(["--zones", "7", "--report", "-", "-t", "10", scan, png])
        self.assertEqual(1, status, err.decode())
        report = json.loads(out)
        self.assertEqual(["program", "version", "inputs"], list(report))
        self.assertEqual(("platesep-direct", project_version()), (report["program"], report["version"]))
        ok, refused = report["inputs"]
        keys = ["path", "outcome", "reason", "message", "width", "height", "resolution", "seconds", "plates"]
        self.assertEqual(keys, list(ok))
        self.assertEqual(keys, list(refused))
        self.assertEqual((scan, "ok", None, None, 301, 97, None, []),
                         (ok["path"], ok["outcome"], ok["reason"], ok["message"], ok["width"], ok["height"],
                          ok["resolution"], []))
        refusal_line = [r for r in log_records(err) if r.startswith("Файл " + quote(png))][0]
        self.assertEqual((png, "refused", "png", refusal_line, None, None, []),
                         (refused["path"], refused["outcome"], refused["reason"], refused["message"],
                          refused["width"], refused["height"], refused["plates"]))
        self.assertGreaterEqual(ok["seconds"], 0)

        plates = plate_names(os.path.dirname(scan))
        self.assertEqual([(label, path, os.path.getsize(path)) for label, path in zip(LABELS, plates)],
                         [(p["label"], p["path"], p["bytes"]) for p in ok["plates"]])
        want = self.numpy_coverage(plates, 301, 7)
        for plate, (coverage, zones) in zip(ok["plates"], want):
            with self.subTest(plate=plate["label"]):
                self.assertAlmostEqual(coverage, plate["coverage"], delta=1e-5)
                self.assertEqual(7, len(plate["zones"]))
                for got, expected in zip(plate["zones"], zones):
                    self.assertAlmostEqual(expected, got, delta=1e-5)
        # The four yellow plates share out the input's yellow.
        yellow = self.put("raw/yellow", bytes(255 - v for v in subprocess.run(
            [CONVERT, scan, "-channel", "Y", "-separate", "-depth", "8", "gray:-"],
            check=True, capture_output=True).stdout))
        (input_yellow, _), = json.loads(subprocess.run(
            [SYSTEM_PYTHON, "-c", NUMPY_COVERAGE, "301", "1", yellow],
            check=True, capture_output=True, text=True).stdout)
        shared = sum(p["coverage"] for p in ok["plates"] if p["label"].startswith("Y"))
        self.assertAlmostEqual(input_yellow, shared, delta=1e-4)

        # Without --zones the key is not there; the report goes to a file.
        path = os.path.join(self.dir, "report.json")
        status, out, _ = run_direct([scan, "--report", path])
        self.assertEqual((0, b""), (status, out))
        with open(path) as f:
            plates = json.load(f)["inputs"][0]["plates"]
        self.assertEqual(["label", "path", "bytes", "coverage"], list(plates[0]))

    def test_threads_follow_the_setting(self):
        scan = os.path.join(self.dir, "t", "scan.tif")
        os.makedirs(os.path.dirname(scan))
        # Many small Deflate strips, so that every band has work for many threads.
        make_cmyk(scan, 1200, 1200, compress="zip", extra=["-define", "tiff:rows-per-strip=4"])
        usable = len(os.sched_getaffinity(0))
        runs = {}
        # Beside the decoding threads a run has its main thread, a writer and
        # the thread that waits for interrupts.
        for name, prefix, options, most in [("one core", ["taskset", "-c", "0"], [], 4),
                                            ("--threads 2", [], ["--threads", "2"], 5),
                                            ("default", [], [], usable + 3)]:
            with self.subTest(name):
                status, peak = thread_peak(prefix + [DIRECT] + options + [scan])
                self.assertEqual(0, status)
                self.assertLessEqual(peak, most)
                self.assertGreaterEqual(peak, 2)
                runs[name] = (peak, [read_bytes(p) for p in plate_names(os.path.dirname(scan))])
        if usable >= 6:
            self.assertGreater(runs["default"][0], 4, "the default takes more than two threads")
        self.assertEqual(runs["one core"][1], runs["default"][1])
        self.assertEqual(runs["--threads 2"][1], runs["default"][1])

    def test_progress_only_on_a_terminal(self):
        a = self.put("p/a.tif", small_cmyk(1))
        b = self.put("p/b.png", PNG)
        status, shown = run_on_terminal([a, b])
        self.assertEqual(1, status)
        text = shown.decode()
        self.assertIn("a.tif: 100 %, ", text)
        self.assertIn(" Мпикс/с", text)
        # Each progress line is rubbed out before anything else is written.
        pieces = re.split(r"(\r +\r)", text)
        for i, piece in enumerate(pieces):
            if "Мпикс/с" in piece:
                self.assertRegex(piece, r"(^|\n)a\.tif: +\d+ %, [\d.]+ Мпикс/с$")
                self.assertRegex(pieces[i + 1], r"^\r +\r$")
        cleaned = re.sub(r"(^|\n)[^\n]*Мпикс/с\r +\r", r"\1", text)
        _, _, piped = run_direct([a, b])
        self.assertEqual(log_records(piped), log_records(cleaned.encode()))
        self.assertNotIn(b"\r", piped)

        # -q: no progress and only the errors and the summary.
        status, shown = run_on_terminal(["-q", a, b])
        self.assertEqual(1, status)
        records = log_records(shown)
        self.assertNotIn(b"\r", shown)
        self.assertEqual(2, len(records), records)
        self.assertTrue(records[0].startswith("Файл " + quote(b)))
        self.assertEqual("Итого: файлов 2, пластины созданы для 1, не обработано 1.", records[1])
        status, out, err = run_direct(["--quiet", a])
        self.assertEqual((0, b"", b""), (status, out, err))

    def test_version(self):
        for args in (["--version"], ["in.tif", "--version", "-t", "3"]):
            with self.subTest(args=args):
                status, out, err = run_direct(args)
                self.assertEqual((0, b""), (status, err))
                lines = out.decode().splitlines()
                self.assertEqual("platesep-direct " + project_version(), lines[0])
                self.assertEqual(["libjpeg-turbo", "libzstd", "liblzma"], [l.split()[0] for l in lines[1:]])
                for line in lines[1:]:
                    self.assertRegex(line, r"^\S+ \d+\.\d+\.\d+")
        self.assertFalse(os.path.exists("in.tif"))


if __name__ == "__main__":
    if not DIRECT:
        sys.exit("PLATESEP_DIRECT is not set")
    unittest.main()
