"""End-to-end test of a run killed while it writes its plates: under every
plate name there is afterwards a complete plate, of this run or of the run
before it, never a part of one."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import PROGRAM, TempDir, gray_tiff, log_records, make_fake_magick, run, run_and_kill  # noqa: E402

PLATES = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
CHANNELS = ["cyan", "magenta", "yellow", "black"]

# Large enough that writing one plate takes a while: the watcher below sees
# it half-way and kills the run there.
SIDE = 3000
# Constant channels: cyan 200, magenta 100, yellow 50, black 255. At -t 0
# (threshold 255) black carries no ink, so all yellow moves to Y-angle-K.
VALUES = {"cyan": 200, "magenta": 100, "yellow": 50, "black": 255}
THIS_RUN = {"C": 200, "M": 100, "Y": 255, "K": 255, "Y-angle-C": 255, "Y-angle-M": 255, "Y-angle-K": 50}


def plate_contents(path):
    """(width, height, set of pixel values) of a complete plate file of
    platesep's layout; raises AssertionError for anything less."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"II*\x00" + data[4:8] and len(data) >= 174, "%s: no plate header" % path
    ifd = struct.unpack_from("<I", data, 4)[0]
    assert len(data) == ifd + 2 + 12 * 12 + 4 + 16, "%s: %d bytes, directory at %d" % (path, len(data), ifd)
    tags = {}
    for i in range(12):
        tag, typ, _ = struct.unpack_from("<HHI", data, ifd + 2 + 12 * i)
        fmt = "<H" if typ == 3 else "<I"
        tags[tag] = struct.unpack_from(fmt, data, ifd + 2 + 12 * i + 8)[0]
    w, h, n = tags[256], tags[257], tags[279]
    assert n == w * h and ifd == 8 + n + n % 2, "%s: %dx%d, %d pixel bytes" % (path, w, h, n)
    return w, h, set(data[8:8 + n])


class KilledRunTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()
        self.bin = os.path.join(self.dir, "bin")
        make_fake_magick(self.bin)
        self.job = os.path.join(self.dir, "job")
        os.makedirs(self.job)
        self.input = os.path.join(self.job, "scan.tif")
        self.plates = [os.path.join(self.job, "scan_separation_%s.tif" % p) for p in PLATES]

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def sources(self, name, side, values):
        d = os.path.join(self.dir, name)
        os.makedirs(d, exist_ok=True)
        for channel, value in values.items():
            with open(os.path.join(d, channel + ".tif"), "wb") as f:
                f.write(gray_tiff(side, side, bytes([value]) * (side * side)))
        return d

    def earlier_run(self):
        """A complete 2x2 run whose plates stand under the plate names."""
        small = self.sources("small", 2, {c: 10 + i for i, c in enumerate(CHANNELS)})
        status, _, err = run([self.input], self.bin, extra_env={"FAKE_MAGICK_SOURCES": small})
        self.assertEqual(0, status, err.decode())
        return {p: plate_contents(path) for p, path in zip(PLATES, self.plates)}

    def run_and_kill_while_writing(self, sources, plate):
        """Starts platesep and kills it with SIGKILL as soon as `plate` is
        being written: its temporary file has appeared, or its file under its
        own name has a size that no complete plate of either run has (the
        way a plate written in place would show). Returns the names in the
        folder seen at that moment, or None when the run ended first."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_MAGICK")}
        env.update(PATH=self.bin, FAKE_MAGICK_SOURCES=sources)
        name = os.path.basename(self.plates[PLATES.index(plate)])
        complete_sizes = {os.path.getsize(self.plates[0]), 8 + SIDE * SIDE + 174}

        def writing(seen, _):
            if any(n.startswith(name) and n != name for n in seen):
                return True
            try:
                return os.path.getsize(os.path.join(self.job, name)) not in complete_sizes
            except OSError:
                return False

        return run_and_kill([PROGRAM, "-t", "0", self.input], env, self.job, writing)

    def test_every_plate_name_holds_a_complete_plate_after_a_kill(self):
        earlier = self.earlier_run()
        big = self.sources("big", SIDE, VALUES)
        for plate in ["C", "Y", "Y-angle-M"]:
            with self.subTest(killed_while_writing=plate):
                seen = None
                for _ in range(5):
                    seen = self.run_and_kill_while_writing(big, plate)
                    if seen is not None:
                        break
                    # The run ended before the watcher saw the plate: put the
                    # earlier run back and try again.
                    earlier = self.earlier_run()
                self.assertIsNotNone(seen, "the run was never caught writing " + plate)
                index = PLATES.index(plate)
                for i, (p, path) in enumerate(zip(PLATES, self.plates)):
                    got = plate_contents(path)
                    this_run = (SIDE, SIDE, {THIS_RUN[p]})
                    if i < index:
                        self.assertEqual(this_run, got, p)
                    else:
                        self.assertIn(got, [earlier[p], this_run], p)
                # Whatever else is left is a temporary plate file, which says
                # whose it is.
                for n in os.listdir(self.job):
                    if n.startswith("scan_separation_") and os.path.join(self.job, n) not in self.plates:
                        self.assertRegex(n, r"^scan_separation_[-A-Za-z]+\.tif\.partial-[0-9a-z]{6}$")
                        os.remove(os.path.join(self.job, n))
                earlier = self.earlier_run()

    def test_a_complete_run_leaves_no_temporary_file(self):
        self.earlier_run()
        big = self.sources("medium", 300, VALUES)
        status, _, err = run(["-t", "0", self.input], self.bin, extra_env={"FAKE_MAGICK_SOURCES": big})
        self.assertEqual(0, status, err.decode())
        self.assertEqual(["=" * 54, "7 итоговых файлов-пластин успешно созданы.", "=" * 54], log_records(err)[-3:])
        self.assertCountEqual([os.path.basename(p) for p in self.plates], os.listdir(self.job))
        for p, path in zip(PLATES, self.plates):
            self.assertEqual((300, 300, {THIS_RUN[p]}), plate_contents(path), p)


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("PLATESEP is not set")
    unittest.main()
