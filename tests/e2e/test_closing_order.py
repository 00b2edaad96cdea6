"""End-to-end test of how a complete run ends: the closing banner is
written before the channel files are removed, and they go in the order C, M,
Y, K. Files and log alone cannot show that order, so the run is watched with
strace, which records every write and removal as it happens."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import PROGRAM, TempDir, gray_tiff, make_fake_magick  # noqa: E402

BANNER = ["=" * 54, "7 итоговых файлов-пластин успешно созданы.", "=" * 54]

# One traced call: "PID  write(2, "\x32...", 75) = 75" or
# "PID  unlink("\x2f...") = 0" / "PID  unlinkat(AT_FDCWD, "\x2f...", 0) = 0".
CALL = re.compile(r'^\d+\s+(write|unlink|unlinkat)\((?:(\d+|AT_FDCWD), )?"((?:\\x[0-9a-f]{2})*)"')


def traced_calls(log):
    """(call, first number or None, text) for every write and removal, in order."""
    calls = []
    with open(log, encoding="ascii") as f:
        for line in f:
            m = CALL.match(line)
            if m:
                text = bytes.fromhex(m.group(3).replace("\\x", "")).decode("utf-8", "replace")
                calls.append((m.group(1), m.group(2), text))
    return calls


class ClosingOrderTest(unittest.TestCase):
    def test_banner_comes_before_the_removal_of_the_channel_files(self):
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace is needed (tools/setup installs it)")
        with TempDir() as tmp:
            bin_dir = os.path.join(tmp, "bin")
            make_fake_magick(bin_dir)
            sources = os.path.join(tmp, "sources")
            os.makedirs(sources)
            for name in ["cyan", "magenta", "yellow", "black"]:
                with open(os.path.join(sources, name + ".tif"), "wb") as f:
                    f.write(gray_tiff(2, 1, [0, 255]))
            job = os.path.join(tmp, "job")
            os.makedirs(job)
            inp = os.path.join(job, "scan.tif")
            log = os.path.join(tmp, "strace.log")
            env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_MAGICK")}
            env.update(PATH=bin_dir, FAKE_MAGICK_SOURCES=sources)
            proc = subprocess.run(
                [strace, "-f", "-qq", "-xx", "-s", "4096", "-e", "trace=write,unlink,unlinkat",
                 "-o", log, PROGRAM, inp],
                env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            self.assertEqual(0, proc.returncode, proc.stderr.decode("utf-8", "replace"))

            calls = traced_calls(log)
            channel_files = [os.path.join(job, "scan_%s.tif" % s) for s in "CMYK"]
            removals = [i for i, (call, _, text) in enumerate(calls)
                        if call in ("unlink", "unlinkat") and text in channel_files]
            self.assertEqual(channel_files, [calls[i][2] for i in removals])

            # The banner's three records on standard error, each written
            # whole; the time prefix is cut off.
            log_writes = [(i, text[20:].rstrip("\n")) for i, (call, fd, text) in enumerate(calls)
                          if call == "write" and fd == "2"]
            banner = [(i, text) for i, text in log_writes if text in BANNER]
            self.assertEqual(BANNER, [text for _, text in banner])
            self.assertLess(banner[-1][0], removals[0],
                            "a channel file was removed before the closing banner was written")
            # Nothing is logged after the banner.
            self.assertEqual(banner[-1], log_writes[-1])
            self.assertFalse(any(os.path.exists(f) for f in channel_files))


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("PLATESEP is not set")
    unittest.main()
