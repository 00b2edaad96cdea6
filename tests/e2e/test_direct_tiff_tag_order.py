"""A CMYK TIFF whose directory entries are out of order, or give a tag
twice, is read as libtiff reads it (with a warning, the first entry of a
repeated tag counting): platesep-direct makes the plates that platesep
makes of it through ImageMagick, byte for byte, at -t 0 and -t 20."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (CONVERT, PlatesComparison, plate_names, read_bytes, run_direct,  # noqa: E402
                            run_platesep)

WIDTH, HEIGHT = 29, 13


def tiff_in_order(entries, data):
    """A little-endian TIFF with `data` at offset 8 and one IFD whose
    entries ((tag, type, values), types SHORT and LONG) stand in the order
    given."""
    out = bytearray(b"II*\x00" + struct.pack("<I", 8 + len(data) + (len(data) & 1)))
    out += data + b"\x00" * (len(data) & 1)
    values_at = len(out) + 2 + 12 * len(entries) + 4
    values = bytearray()
    out += struct.pack("<H", len(entries))
    for tag, typ, vals in entries:
        raw = b"".join(struct.pack("<H" if typ == 3 else "<I", v) for v in vals)
        out += struct.pack("<HHI", tag, typ, len(vals))
        if len(raw) <= 4:
            out += raw + b"\x00" * (4 - len(raw))
        else:
            out += struct.pack("<I", values_at + len(values))
            values += raw
    return bytes(out + struct.pack("<I", 0) + values)


@unittest.skipUnless(os.path.exists(CONVERT), "needs ImageMagick's convert")
class DirectTiffTagOrderTest(PlatesComparison, unittest.TestCase):
    def test_entries_out_of_order_and_repeated(self):
        data = bytes((x * 7 + y * 29 + k * 61 if (x + k) % 5 else 0) & 0xFF
                     for y in range(HEIGHT) for x in range(WIDTH) for k in range(4))
        entries = {t: (typ, v) for t, typ, v in [
            (256, 3, [WIDTH]), (257, 3, [HEIGHT]), (258, 3, [8] * 4), (259, 3, [1]), (262, 3, [5]),
            (273, 4, [8]), (277, 3, [4]), (278, 3, [HEIGHT]), (279, 4, [len(data)]), (284, 3, [1])]}
        order = [262, 256, 257, 258, 259, 277, 273, 278, 279, 284]
        cases = [
            ("out of order", [(t,) + entries[t] for t in order]),
            # The first entry counts: a later Photometric (RGB) and
            # StripOffsets (one byte on) are skipped.
            ("tags given twice", [(t,) + entries[t] for t in sorted(entries)]
             + [(262, 3, [2]), (273, 4, [9])]),
        ]
        for name, file_entries in cases:
            tif = tiff_in_order(file_entries, data)
            for t in ("0", "20"):
                with self.subTest(name=name, t=t):
                    ref = self.fresh("platesep")
                    with open(os.path.join(ref, "scan.tif"), "wb") as f:
                        f.write(tif)
                    status, _, err = run_platesep(["-t", t, os.path.join(ref, "scan.tif")], self.magick)
                    self.assertEqual(0, status, err.decode())
                    want = [read_bytes(n) for n in plate_names(ref)]
                    job = self.fresh("direct")
                    with open(os.path.join(job, "scan.tif"), "wb") as f:
                        f.write(tif)
                    status, _, err = run_direct(["-t", t, os.path.join(job, "scan.tif")])
                    self.assertEqual(0, status, err.decode())
                    self.assert_same_plates(want, self.saved_plates(err, job))


if __name__ == "__main__":
    unittest.main()
