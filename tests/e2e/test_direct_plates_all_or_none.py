"""platesep-direct writes its seven plates all or none: a damaged strip at
the bottom of the image, or a run killed at any moment, leaves the set of
seven from the run before, every one of them; only a kill inside the seven
moves themselves could leave a mix, and even then every name holds a
complete plate."""

import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (DIRECT, LABELS, TempDir, first_ifd_entries, log_records,  # noqa: E402
                            make_cmyk, plate_names, quote, read_bytes, run_and_kill, run_direct, separated_tiff)


def plate_pixels(path):
    """The pixel bytes of a complete plate file; AssertionError for anything
    less than a whole plate."""
    data = read_bytes(path)
    assert data[:4] == b"II*\x00" and len(data) >= 174, "%s: no plate header" % path
    ifd = struct.unpack_from("<I", data, 4)[0]
    assert len(data) == ifd + 2 + 12 * 12 + 4 + 16, "%s: %d bytes, directory at %d" % (path, len(data), ifd)
    w, h = struct.unpack_from("<H", data, ifd + 2 + 8)[0], struct.unpack_from("<H", data, ifd + 14 + 8)[0]
    assert ifd == 8 + w * h + (w * h) % 2, path
    return data[8:8 + w * h]


def strips(path):
    """[(offset, byte count)] of the strips of a file's first IFD."""
    data = read_bytes(path)
    order, entries = first_ifd_entries(data)
    values = {}
    for at, tag, typ, count in entries:
        if tag in (273, 279):
            fmt = order + ("H" if typ == 3 else "I")
            size = 2 if typ == 3 else 4
            where = at + 8 if count * size <= 4 else struct.unpack_from(order + "I", data, at + 8)[0]
            values[tag] = [struct.unpack_from(fmt, data, where + size * i)[0] for i in range(count)]
    return list(zip(values[273], values[279]))


class AllOrNoneTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()
        self.job = os.path.join(self.dir, "job")
        os.makedirs(self.job)
        self.input = os.path.join(self.job, "scan.tif")
        self.plates = plate_names(self.job)

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def earlier_run(self):
        """A complete run on a small image; returns its seven plates."""
        with open(self.input, "wb") as f:
            f.write(separated_tiff(5, 3, 4))
        status, _, err = run_direct([self.input])
        self.assertEqual(0, status, err.decode())
        return {p: read_bytes(p) for p in self.plates}

    def assert_folder_holds_only(self, names):
        self.assertCountEqual([os.path.basename(n) for n in names], os.listdir(self.job))

    def test_a_damaged_strip_at_the_bottom_leaves_the_earlier_plates(self):
        earlier = self.earlier_run()
        make_cmyk(self.input, 300, 200, compress="lzw", extra=["-define", "tiff:rows-per-strip=16"])
        last_offset, last_count = strips(self.input)[-1]
        self.assertGreater(len(strips(self.input)), 2)
        data = bytearray(read_bytes(self.input))
        data[last_offset:last_offset + last_count] = b"\xff" * last_count
        with open(self.input, "wb") as f:
            f.write(data)
        status, out, err = run_direct([self.input])
        self.assertEqual((1, b""), (status, out))
        self.assertEqual("Не удалось прочитать CMYK-изображение %s: lzw: invalid code" % quote(self.input),
                         log_records(err)[-1])
        self.assertEqual([], [r for r in log_records(err) if r.startswith(" -> ")])
        for p in self.plates:
            self.assertEqual(earlier[p], read_bytes(p), p)
        self.assert_folder_holds_only([self.input] + self.plates)

    def run_and_kill(self, when):
        """Starts a run on the big input and kills it with SIGKILL when
        `when`(names in the folder, seconds since the start) says so.
        Returns the names seen at the kill, or None when the run ended
        first."""
        env = dict(os.environ, PATH="/nonexistent-platesep-dir")
        return run_and_kill([DIRECT, self.input], env, self.job, when)

    def test_a_kill_at_any_moment_leaves_a_whole_set(self):
        side = 2500
        earlier = self.earlier_run()
        n = side * side * 4
        big = (bytes(range(7, 256)) * (n // 249 + 1))[:n]
        with open(self.input, "wb") as f:
            f.write(separated_tiff(side, side, 4, pixels=big))
        start = time.monotonic()
        status, _, err = run_direct([self.input])
        duration = time.monotonic() - start
        self.assertEqual(0, status, err.decode())
        this_run = {p: read_bytes(p) for p in self.plates}

        def partial(names):
            return [n for n in names if ".partial-" in n]

        # The plates have no name until they are moved into place: a
        # temporary name shows only inside the moves, for a moment at each.
        moments = [
            ("while decoding", lambda seen, t: True),
            ("half-way through", lambda seen, t: t > duration / 2),
            ("near the end", lambda seen, t: t > duration * 0.9),
            ("while the plates are moved", lambda seen, t: len(partial(seen)) > 0),
        ]
        for name, when in moments:
            with self.subTest(killed=name):
                for p, content in earlier.items():
                    with open(p, "wb") as f:
                        f.write(content)
                seen = self.run_and_kill(when)
                got = [plate_pixels(p) and read_bytes(p) for p in self.plates]
                kinds = ["earlier" if g == earlier[p] else "this run" if g == this_run[p] else "other"
                         for p, g in zip(self.plates, got)]
                self.assertNotIn("other", kinds)
                # This run's plates, if any, come first: the moves go in
                # plate order, and none begins before all seven are whole.
                self.assertEqual(sorted(kinds, key=lambda k: k != "this run"), kinds)
                if seen is not None and name == "while decoding":
                    self.assertEqual(["earlier"] * 7, kinds, "seen at the kill: %s" % sorted(seen))
                for n in partial(os.listdir(self.job)):
                    self.assertRegex(n, r"^scan_separation_[-A-Za-z]+\.tif\.partial-[0-9a-z]{6}$")
                    os.remove(os.path.join(self.job, n))
                self.assert_folder_holds_only([self.input] + self.plates)


if __name__ == "__main__":
    if not DIRECT:
        sys.exit("PLATESEP_DIRECT is not set")
    unittest.main()
