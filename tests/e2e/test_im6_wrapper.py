"""The ImageMagick 6 wrapper tools/magick-im6 on its own: its resource
policy lets through every scan the plates can hold (65535 pixels a side, a
disk cache as large as the disk), a policy of the user's own still comes
first, and a split's channel file comes out uncompressed whatever the
input's compression."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import CONVERT, SOURCE, TempDir, gray_values, run_program  # noqa: E402

WRAPPER = os.path.join(SOURCE, "tools", "magick-im6")
UNITS = {"B": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30, "TiB": 1 << 40, "PiB": 1 << 50,
         "EiB": 1 << 60}


def wrapper(args, user_policy=None):
    env = {k: v for k, v in os.environ.items() if k != "MAGICK_CONFIGURE_PATH"}
    if user_policy:
        env["MAGICK_CONFIGURE_PATH"] = user_policy
    return run_program([WRAPPER] + list(args), env)


def make_scan(path, width, height, compress):
    """A CMYK scan of noise, made under the wrapper's policy so that sizes
    beyond Debian's own limits can be made at all."""
    status, _, err = wrapper(["-size", "%dx%d" % (width, height), "xc:gray50", "-seed", "7",
                              "+noise", "Random", "-colorspace", "CMYK", "-depth", "8",
                              "-compress", compress, path])
    assert status == 0, err


def tiff_field(path, fmt):
    return subprocess.run([CONVERT, path, "-format", fmt, "info:"], check=True,
                          capture_output=True, text=True).stdout


@unittest.skipUnless(os.path.exists(CONVERT), "needs ImageMagick's " + CONVERT)
class Im6WrapperTest(unittest.TestCase):
    def test_disk_cache_limit_covers_the_largest_plate(self):
        # One split of a large scan keeps 28 bytes a pixel in the disk cache.
        status, out, err = wrapper(["-list", "resource"])
        self.assertEqual(0, status, err)
        m = re.search(r"^\s*Disk: (unlimited|([0-9.]+)([A-Za-z]+))\s*$", out.decode(), re.M)
        self.assertIsNotNone(m, out)
        if m.group(1) != "unlimited":
            self.assertGreaterEqual(float(m.group(2)) * UNITS[m.group(3)], 65535 * 65535 * 28, m.group(0))

    def test_split_at_the_widest_plate_and_beyond_debians_limit(self):
        with TempDir() as tmp:
            for width, height in ((65535, 3), (3, 65535), (16385, 2)):
                scan = os.path.join(tmp, "scan.tif")
                make_scan(scan, width, height, "lzw")
                out = os.path.join(tmp, "scan_C.tif")
                status, _, err = wrapper([scan, "-channel", "cyan", "-separate", "-negate", out])
                self.assertEqual(0, status, (width, height, err))
                # Read back by the wrapper: Debian's policy would refuse the size.
                status, got, err = wrapper([out, "-format", "%w %h", "info:"])
                self.assertEqual((0, b"%d %d" % (width, height)), (status, got), err)

    def test_user_policy_comes_first(self):
        with TempDir() as tmp:
            scan = os.path.join(tmp, "scan.tif")
            make_scan(scan, 200, 10, "none")
            policy = os.path.join(tmp, "policy")
            os.makedirs(policy)
            with open(os.path.join(policy, "policy.xml"), "w") as f:
                f.write('<policymap><policy domain="resource" name="width" value="100"/></policymap>\n')
            status, _, err = wrapper([scan, "-channel", "cyan", "-separate", "-negate",
                                      os.path.join(tmp, "out.tif")], user_policy=policy)
            self.assertNotEqual(0, status)
            self.assertIn(b"width or height exceeds limit", err)

    def test_channel_file_is_uncompressed_and_negated(self):
        with TempDir() as tmp:
            for compress in ("lzw", "zip", "none"):
                scan = os.path.join(tmp, "scan-%s.tif" % compress)
                make_scan(scan, 61, 17, compress)
                out = os.path.join(tmp, "scan-%s_Y.tif" % compress)
                status, _, err = wrapper([scan, "-channel", "yellow", "-separate", "-negate", out])
                self.assertEqual(0, status, err)
                self.assertEqual("None 8 Gray", tiff_field(out, "%C %z %[colorspace]"), compress)
                ink = subprocess.run([CONVERT, scan, "-channel", "yellow", "-separate", "-depth", "8",
                                      "gray:-"], check=True, capture_output=True).stdout
                self.assertEqual(bytes(255 - v for v in ink), gray_values(out), compress)


if __name__ == "__main__":
    unittest.main()
