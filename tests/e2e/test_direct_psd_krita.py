"""platesep-direct reads the CMYK Photoshop files Krita exports (8 and 16
bits), byte for byte the plates of ImageMagick 6's TIFF of them, at -t 0
and -t 20. Krita runs headless under xvfb-run, about half a minute an
export (it skips when Krita takes longer than five minutes); it is a large
package that tools/setup does not install, so this test skips where it is
missing."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import CONVERT, PlatesComparison, make_cmyk, plate_names, read_bytes, run_direct  # noqa: E402

KRITA = shutil.which("krita", path="/usr/bin:/bin")
XVFB_RUN = shutil.which("xvfb-run", path="/usr/bin:/bin")


@unittest.skipUnless(KRITA and XVFB_RUN and os.path.exists(CONVERT), "needs krita, xvfb-run and ImageMagick")
class DirectPsdKritaTest(PlatesComparison, unittest.TestCase):
    def test_krita_exports(self):
        for depth in (8, 16):
            base = os.path.join(self.tmp, "base%d.tif" % depth)
            make_cmyk(base, 61, 43, depth=depth)
            psd = os.path.join(self.tmp, "krita%d.psd" % depth)
            env = dict(os.environ, HOME=self.tmp, XDG_RUNTIME_DIR=self.tmp)
            try:
                subprocess.run([XVFB_RUN, "-a", KRITA, base, "--export", "--export-filename", psd], env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=300, check=True)
            except subprocess.TimeoutExpired:
                # Krita's start-up alone can take minutes on a loaded
                # machine; that says nothing about the reader.
                self.skipTest("Krita did not finish its export within 300 s")
            with open(psd, "rb") as f:
                head = f.read(26)
            self.assertEqual((depth, 4), (int.from_bytes(head[22:24], "big"), int.from_bytes(head[24:26], "big")))
            for t in ("0", "20"):
                with self.subTest(depth=depth, t=t):
                    ref = self.fresh("reference")
                    tif = os.path.join(ref, "scan.tif")
                    subprocess.run([CONVERT, psd + "[0]", "-compress", "lzw", tif], check=True)
                    status, _, err = run_direct(["-t", t, tif])
                    self.assertEqual(0, status, err.decode())
                    want = [read_bytes(n) for n in plate_names(ref)]
                    job = self.fresh("direct")
                    shutil.copy(psd, os.path.join(job, "scan.psd"))
                    status, _, err = run_direct(["-t", t, os.path.join(job, "scan.psd")])
                    self.assertEqual(0, status, err.decode())
                    self.assert_same_plates(want, self.saved_plates(err, job))


if __name__ == "__main__":
    unittest.main()
