"""End-to-end test of two runs on one scan at once: platesep (with the real
ImageMagick) and platesep-direct, and two platesep runs, started together
with different thresholds. Each run holds the scan's lock from before it
writes anything beside it until its plates are in place and its channel
files are gone, so the second waits, both end with status 0, and the seven
plates left are all of one run: never the yellow plates of one beside the
other's."""

import os
import random
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import DIRECT, PROGRAM, TempDir, digest, magick_dir, make_cmyk, plate_names  # noqa: E402


class ConcurrentRunsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()
        self.magick = magick_dir(self.dir)
        self.job = os.path.join(self.dir, "job")
        os.makedirs(self.job)
        self.input = os.path.join(self.job, "scan.tif")
        make_cmyk(self.input, 900, 700)
        self.plates = plate_names(self.job)
        self.env = dict(os.environ, PATH=self.magick + ":/usr/bin:/bin")

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def command(self, program, threshold):
        return [PROGRAM if program == "platesep" else DIRECT, "-t", str(threshold), self.input]

    def alone(self, program, threshold):
        proc = subprocess.run(self.command(program, threshold), env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(0, proc.returncode, proc.stderr.decode())
        return digest(self.plates)

    def test_the_plates_left_are_all_of_one_run(self):
        pairs = [("platesep", 0, "platesep-direct", 20)] * 10 + [("platesep", 0, "platesep", 20)] * 3
        sets = {(p, t): self.alone(p, t) for p, t in {(a, b) for a, b, _, _ in pairs} |
                {(c, d) for _, _, c, d in pairs}}
        self.assertNotEqual(sets[("platesep", 0)], sets[("platesep", 20)])
        rng = random.Random(7)
        for round_, (first, t1, second, t2) in enumerate(pairs):
            what = "round %d: %s -t %d with %s -t %d" % (round_, first, t1, second, t2)
            a = subprocess.Popen(self.command(first, t1), env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(rng.uniform(0, 0.05))
            b = subprocess.Popen(self.command(second, t2), env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            err_a = a.communicate(timeout=120)[1]
            err_b = b.communicate(timeout=120)[1]
            self.assertEqual(0, a.returncode, "%s: %s" % (what, err_a.decode()))
            self.assertEqual(0, b.returncode, "%s: %s" % (what, err_b.decode()))
            self.assertIn(digest(self.plates), [sets[(first, t1)], sets[(second, t2)]], what)
            self.assertCountEqual(["scan.tif"] + [os.path.basename(p) for p in self.plates],
                                  os.listdir(self.job), what)


if __name__ == "__main__":
    if not DIRECT or not PROGRAM:
        sys.exit("PLATESEP and PLATESEP_DIRECT must be set")
    unittest.main()
