"""End-to-end tests of platesep-direct under the signals and neighbours of a
busy machine: interrupts and kills at any moment of the plate writing leave
the input and one whole set of plates, nothing else; named temporary files
(where the file system makes no unnamed ones) go with an interrupt; a log
pipe closed early loses lines, never plates; a FIFO or a device as input is
refused at once."""

import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import DIRECT, LABELS, TempDir, digest, log_records, plate_names, quote, separated_tiff  # noqa: E402

# Large enough that the seven writes take a good part of a second.
SIDE = 2500

# A library that makes the system refuse unnamed files, as a file system
# without O_TMPFILE does, so that the named temporaries are seen at work.
NO_TMPFILE_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
static int refuse(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }
#define WRAP(name)                                                   \
  int name(const char* path, int flags, ...) {                       \
    static int (*real)(const char*, int, ...);                       \
    if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    if (refuse(flags)) { errno = EOPNOTSUPP; return -1; }            \
    va_list ap; va_start(ap, flags); int mode = va_arg(ap, int); va_end(ap); \
    return real(path, flags, mode);                                  \
  }
WRAP(open)
WRAP(open64)
"""


def constant_cmyk(side, values):
    return separated_tiff(side, side, 4, pixels=bytes(values) * (side * side))


class DirectInterruptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = TempDir()
        cls.root = cls._tmp.__enter__()
        cls.shim = os.path.join(cls.root, "no_tmpfile.so")
        src = os.path.join(cls.root, "no_tmpfile.c")
        with open(src, "w") as f:
            f.write(NO_TMPFILE_SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", cls.shim, src, "-ldl"], check=True)
        cls.big = constant_cmyk(SIDE, [200, 100, 50, 0])
        cls.small = constant_cmyk(4, [10, 20, 30, 40])

    @classmethod
    def tearDownClass(cls):
        cls._tmp.__exit__(None, None, None)

    def setUp(self):
        self.job = tempfile.mkdtemp(dir=self.root)
        self.input = os.path.join(self.job, "scan.tif")
        self.plates = plate_names(self.job)
        self.env = dict(os.environ, PATH="/nonexistent-platesep-dir")

    def run_with(self, data, env=None):
        with open(self.input, "wb") as f:
            f.write(data)
        proc = subprocess.run([DIRECT, self.input], env=env or self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(0, proc.returncode, proc.stderr.decode())
        return digest(self.plates)

    def reference_sets(self):
        """The plates of the big input and of the small one, the small one's
        left in the folder as the earlier set."""
        new = self.run_with(self.big)
        earlier = self.run_with(self.small)
        with open(self.input, "wb") as f:
            f.write(self.big)
        return earlier, new

    def assert_one_whole_set(self, earlier, new, what):
        self.assertCountEqual(["scan.tif"] + [os.path.basename(p) for p in self.plates],
                              os.listdir(self.job), what)
        self.assertIn(digest(self.plates), [earlier, new], what)

    def test_a_signal_at_any_moment_leaves_one_whole_set_and_nothing_else(self):
        earlier, new = self.reference_sets()
        start = time.monotonic()
        self.run_with(self.big)
        duration = time.monotonic() - start
        rng = random.Random(23)
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGKILL]:
            for round_ in range(8):
                what = "%s, round %d" % (signal.Signals(sig).name, round_)
                self.run_with(self.small)
                with open(self.input, "wb") as f:
                    f.write(self.big)
                proc = subprocess.Popen([DIRECT, self.input], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, duration * 1.1))
                proc.send_signal(sig)
                status = proc.wait(timeout=60)
                self.assertIn(status, [0, -sig], what)
                self.assert_one_whole_set(earlier, new, what)

    def test_an_interrupt_removes_named_temporary_files(self):
        env = dict(self.env, LD_PRELOAD=self.shim)
        earlier = self.run_with(self.small, env)
        seen_temporaries = False
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            for round_ in range(3):
                what = "%s, round %d" % (signal.Signals(sig).name, round_)
                self.run_with(self.small, env)
                with open(self.input, "wb") as f:
                    f.write(self.big)
                proc = subprocess.Popen([DIRECT, self.input], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                # Waits until the temporary plates are there, then interrupts.
                deadline = time.monotonic() + 30
                while proc.poll() is None and time.monotonic() < deadline:
                    if any(".partial-" in n for n in os.listdir(self.job)):
                        seen_temporaries = True
                        break
                proc.send_signal(sig)
                status = proc.wait(timeout=60)
                self.assertIn(status, [0, -sig], what)
                names = os.listdir(self.job)
                self.assertFalse([n for n in names if n.startswith("scan_separation_") and
                                  os.path.join(self.job, n) not in self.plates], what)
                if status != 0:
                    self.assertEqual(earlier, digest(self.plates), what)
        self.assertTrue(seen_temporaries, "the named temporary files were never seen")

    def test_a_closed_log_pipe_loses_lines_not_plates(self):
        earlier, new = self.reference_sets()
        # As `platesep-direct scan.tif 2>&1 | head -n 1`.
        proc = subprocess.Popen([DIRECT, self.input], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        first = proc.stdout.readline()
        proc.stdout.close()
        status = proc.wait(timeout=120)
        self.assertEqual(["Входной файл: " + self.input], log_records(first))
        self.assertEqual(0, status)
        self.assertEqual(new, digest(self.plates))
        self.assert_one_whole_set(earlier, new, "closed pipe")

    def test_what_is_not_a_regular_file_is_refused_at_once(self):
        fifo = os.path.join(self.job, "scan.tif")
        os.mkfifo(fifo)
        cases = [(fifo, "это именованный канал (FIFO), а не обычный файл"),
                 ("/dev/null", "это символьное устройство, а не обычный файл")]
        for path, what in cases:
            with self.subTest(path=path):
                # A FIFO without a writer would hold an open that waits for
                # ever; the timeout turns that into a failure here.
                proc = subprocess.run([DIRECT, path], env=self.env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=20)
                self.assertEqual(1, proc.returncode)
                self.assertEqual(["Входной файл: " + path, "Порог (0-20): 0", "Этап 1: Чтение CMYK-изображения...",
                                  "Файл %s: %s. platesep-direct читает CMYK-изображение только из "
                                  "обычного файла." % (quote(path), what)],
                                 log_records(proc.stderr))
                self.assertEqual(["scan.tif"], os.listdir(self.job))


if __name__ == "__main__":
    if not DIRECT:
        sys.exit("PLATESEP_DIRECT is not set")
    unittest.main()
