"""End-to-end tests of both programs under the limits that containers and
services set: few tasks (RLIMIT_NPROC for a user of their own) and little
address space (RLIMIT_AS). Whatever the limit, a run ends with its plates
or with a line that says what ran out and status 1, never an abort; the
earlier plates stay whole and nothing else is left. A tile far wider than
its image costs memory by the image's width."""

import os
import resource
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import DIRECT, PROGRAM, TempDir, digest, log_records, plate_names, separated_tiff, tiff_file  # noqa: E402
from e2e_support import gray_tiff  # noqa: E402

NOBODY = 65534
MIB = 1 << 20

# A magick that only copies a prepared channel file, small enough to start
# under the tightest limits (the usual fake magick is a Python script).
COPYING_MAGICK = """#!/bin/sh
exec cp "$CHANNELS/$3.tif" "$6"
"""


def deflate_strip_cmyk(width, height):
    """A CMYK TIFF of one Deflate strip: taller than a band, so that it is
    decoded on a stream thread of its own."""
    raw = bytes((i * 7 + i // (width * 4)) & 0xFF for i in range(width * 4)) * height
    data = zlib.compress(raw, 1)
    entries = {256: (3, [width]), 257: (3, [height]), 258: (3, [8] * 4), 259: (3, [8]),
               262: (3, [5]), 273: (4, ["DATA"]), 277: (3, [4]), 278: (3, [height]),
               279: (4, [len(data)]), 284: (3, [1])}
    return tiff_file(entries, data)


def far_wide_tile_cmyk(width, tile_width, rows):
    """A CMYK TIFF `width` pixels wide and `rows` high, held in one Deflate
    tile of zeros `tile_width` pixels wide."""
    z = zlib.compressobj(1)
    chunk = bytes(16 * MIB)
    total = tile_width * 4 * rows
    parts = [z.compress(chunk[:min(len(chunk), total - done)]) for done in range(0, total, len(chunk))]
    data = b"".join(parts) + z.flush()
    entries = {256: (4, [width]), 257: (3, [rows]), 258: (3, [8] * 4), 259: (3, [8]), 262: (3, [5]),
               277: (3, [4]), 284: (3, [1]), 322: (4, [tile_width]), 323: (3, [rows]),
               324: (4, ["DATA"]), 325: (4, [len(data)])}
    return tiff_file(entries, data)


def limited(nproc=None, address_space=None, as_nobody=False):
    def apply():
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        if nproc is not None:
            resource.setrlimit(resource.RLIMIT_NPROC, (nproc, nproc))
        if as_nobody:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
    return apply


class LimitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = TempDir()
        cls.root = cls._tmp.__enter__()
        os.chmod(cls.root, 0o755)
        cls.bin = os.path.join(cls.root, "bin")
        os.makedirs(cls.bin)
        magick = os.path.join(cls.bin, "magick")
        with open(magick, "w") as f:
            f.write(COPYING_MAGICK)
        os.chmod(magick, 0o755)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.__exit__(None, None, None)

    def setUp(self):
        self.job = tempfile.mkdtemp(dir=self.root)
        os.chmod(self.job, 0o777)
        self.input = os.path.join(self.job, "scan.tif")
        self.plates = plate_names(self.job)

    def start(self, program, args, limits, env=None):
        proc = subprocess.Popen([program] + args, env=env or dict(os.environ, PATH="/nonexistent"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, preexec_fn=limits)
        err = proc.communicate(timeout=120)[1]
        return proc.returncode, err

    def write_input(self, data):
        with open(self.input, "wb") as f:
            f.write(data)
        os.chmod(self.input, 0o644)

    def earlier_set(self, program=None, env=None):
        status, err = self.start(program or DIRECT, [self.input], None, env)
        self.assertEqual(0, status, err.decode())
        for p in self.plates:
            os.chmod(p, 0o666)
        return digest(self.plates)

    def assert_outcome(self, status, err, earlier, allowed, what, extra=()):
        """Success, or status 1 with a last line that ends in one of
        `allowed`; either way one whole set and nothing else beside it."""
        self.assertIn(status, [0, 1], "%s: %s" % (what, err.decode(errors="replace")))
        if status == 1:
            last = log_records(err)[-1]
            self.assertTrue(any(a in last for a in allowed), "%s: %s" % (what, last))
            self.assertEqual(earlier, digest(self.plates), what)
        names = set(os.listdir(self.job)) - set(extra)
        self.assertEqual({"scan.tif"} | {os.path.basename(p) for p in self.plates}, names, what)

    def test_few_tasks_mean_fewer_threads_or_a_line_never_an_abort(self):
        if os.geteuid() != 0:
            self.skipTest("a user of its own for the task limit needs root")
        self.write_input(deflate_strip_cmyk(600, 3000))
        earlier = self.earlier_set()
        for nproc in range(1, 9):
            try:
                status, err = self.start(DIRECT, [self.input], limited(nproc=nproc, as_nobody=True))
            except BlockingIOError:
                continue  # the user's other tasks left none for the program to start with
            self.assert_outcome(status, err, earlier, ["start thread: ", "out of memory"],
                                "platesep-direct, %d tasks" % nproc)
            if status == 0:
                earlier = digest(self.plates)

        channels = os.path.join(self.root, "channels")
        os.makedirs(channels, exist_ok=True)
        for i, name in enumerate(["cyan", "magenta", "yellow", "black"]):
            with open(os.path.join(channels, name + ".tif"), "wb") as f:
                f.write(gray_tiff(300, 200, bytes([40 * i + 10]) * (300 * 200)))
        env = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin", CHANNELS=channels)
        earlier = self.earlier_set(PROGRAM, env)
        for nproc in range(1, 9):
            try:
                status, err = self.start(PROGRAM, [self.input], limited(nproc=nproc, as_nobody=True),
                                         env)
            except BlockingIOError:
                continue  # the user's other tasks left none for the program to start with
            self.assert_outcome(status, err, earlier, ["start thread: ", "out of memory",
                                                       "Resource temporarily unavailable"],
                                "platesep, %d tasks" % nproc,
                                extra=["scan_%s.tif" % c for c in "CMYK"])
            if status == 0:
                earlier = digest(self.plates)

    def test_little_address_space_means_a_line_never_an_abort(self):
        self.write_input(deflate_strip_cmyk(1500, 3000))
        earlier = self.earlier_set()
        outcomes = set()
        for mib in [24, 48, 64, 96, 128, 192, 256, 384, 768]:
            status, err = self.start(DIRECT, [self.input], limited(address_space=mib * MIB))
            self.assert_outcome(status, err, earlier, ["out of memory", "start thread: "],
                                "platesep-direct, %d MiB" % mib)
            outcomes.add(status)
            if status == 0:
                earlier = digest(self.plates)
        self.assertIn(1, outcomes, "no limit was tight enough")

    def test_the_gray_reader_says_out_of_memory_when_memory_runs_out(self):
        channels = os.path.join(self.root, "big channels")
        os.makedirs(channels, exist_ok=True)
        side = 3000
        for name in ["cyan", "magenta", "yellow", "black"]:
            with open(os.path.join(channels, name + ".tif"), "wb") as f:
                f.write(gray_tiff(side, side, bytes([128]) * (side * side)))
        env = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin", CHANNELS=channels)
        self.write_input(b"any input: magick only copies")
        lines = []
        for mib in range(32, 112, 8):
            status, err = self.start(PROGRAM, [self.input], limited(address_space=mib * MIB), env)
            self.assertIn(status, [0, 1], err.decode(errors="replace"))
            if status == 1:
                last = log_records(err)[-1]
                self.assertNotIn("invalid format", last, "%d MiB" % mib)
                self.assertNotIn("image too large", last, "%d MiB" % mib)
                lines.append(last)
        self.assertTrue(any(line.startswith("Не удалось декодировать файл канала ") and
                            line.endswith(": out of memory") for line in lines), lines)

    def test_a_tile_far_wider_than_the_image_costs_the_images_width(self):
        # 2048 pixels wide, one tile of 4194304 x 16 pixels: 256 MiB decoded.
        self.write_input(far_wide_tile_cmyk(2048, 4194304, 16))
        proc = subprocess.Popen([DIRECT, self.input], env=dict(os.environ, PATH="/nonexistent"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        err = proc.stderr.read()
        proc.stderr.close()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(0, proc.returncode, err.decode())
        # ru_maxrss in KiB: far below the tile's 256 MiB.
        self.assertLess(usage.ru_maxrss, 96 * 1024, "peak memory %d KiB" % usage.ru_maxrss)


if __name__ == "__main__":
    if not DIRECT or not PROGRAM:
        sys.exit("PLATESEP and PLATESEP_DIRECT must be set")
    unittest.main()
