"""Pieces of the Linux end-to-end tests: running the built program with a
PATH of the test's choosing, and a `magick` for the real-ImageMagick tests.
What both suites share comes from tests/e2e_common.py."""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2e_common import (CONVERT, DIRECT_USAGE, MAGICK_MISSING, OPTION_ERRORS, USAGE, TempDir, expected_plates, gray_tiff,  # noqa: E402,F401
                        gray_values, ink_threshold, log_records, make_fake_magick, read_plate,
                        run_program)

PROGRAM = os.environ.get("PLATESEP", "")
SOURCE = os.environ.get("PLATESEP_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def run(args, env_path, cwd=None, extra_env=None, argv0=None):
    """Runs platesep with PATH set to env_path; returns (status, stdout, stderr) as bytes."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_MAGICK")}
    env["PATH"] = env_path
    if extra_env:
        env.update(extra_env)
    return run_program([argv0 or PROGRAM] + list(args), env, cwd=cwd, executable=PROGRAM)



def run_and_kill(args, env, folder, when, limit=120):
    """Starts `args` and kills it with SIGKILL as soon as `when`(names in
    `folder`, seconds since the start) says so. Returns the names seen at
    the kill, or None when the run ended first (or outlasted `limit`
    seconds)."""
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    start = time.monotonic()
    try:
        while proc.poll() is None and time.monotonic() - start < limit:
            seen = os.listdir(folder)
            if when(seen, time.monotonic() - start):
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                return seen
        return None
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()

def magick_dir(tmp):
    """A directory holding `magick`: the real one where it exists, else the
    IM6 wrapper under that name. A magick that is an installed copy of the
    wrapper (the Debian package offers one) is passed over for the source's."""
    real = shutil.which("magick", path="/usr/bin:/usr/local/bin")
    if real and os.path.basename(os.path.realpath(real)) == "magick-im6":
        real = None
    d = os.path.join(tmp, "magick-bin")
    os.makedirs(d, exist_ok=True)
    os.symlink(real or os.path.join(SOURCE, "tools", "magick-im6"), os.path.join(d, "magick"))
    return d


def system_path():
    """Directories for the fake magick's own needs, without any magick."""
    return "/usr/bin:/bin"


def make_cmyk(path, width, height, depth=8, compress="none", extra=(), tint_band=True):
    """A CMYK image whose channels are noise of different seeds, each with a
    block of white paper (no ink) at its own place, so that every rule of the
    yellow redistribution fires at -t 0 and at -t 20: yellow under no black,
    no cyan, no magenta, under all three, and no yellow at all. With
    `tint_band`, also a band where every channel carries only a light tint."""
    args = [CONVERT]
    # The plasma is made at a quarter of the size and scaled up, with grain
    # added after: the same tones from the darkest to the lightest, in a
    # tenth of the time the full-size plasma takes.
    small = "%dx%d" % (max(1, width // 4), max(1, height // 4))
    for i, seed in enumerate([11, 22, 33, 44]):
        x0 = (i * width) // 5
        args += ["(", "-size", small, "-seed", str(seed), "plasma:black-white",
                 "-colorspace", "gray", "-scale", "%dx%d!" % (width, height),
                 "-seed", str(seed), "-attenuate", "0.5", "+noise", "Uniform",
                 "-fill", "black", "-draw", "rectangle %d,0 %d,%d" % (x0, x0 + width // 6, height // 2)]
        if tint_band:
            args += ["-fill", "gray(7%)", "-draw",
                     "rectangle 0,%d %d,%d" % (height - height // 6, width // 2, height - 1)]
        args += [")"]
    args += ["-set", "colorspace", "CMYK", "-combine", "-alpha", "off", "-depth", str(depth)]
    args += list(extra) + ["-compress", compress, path]
    subprocess.run(args, check=True)
