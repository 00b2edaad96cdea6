"""Shared pieces of the end-to-end tests: running the built program, reading
its log, writing small gray TIFF files and a scriptable fake `magick`."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap

PROGRAM = os.environ.get("PLATESEP", "")
SOURCE = os.environ.get("PLATESEP_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# ImageMagick 6's convert, by full path: another program of that name may
# come first on PATH.
CONVERT = "/usr/bin/convert"

LOG_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def run(args, env_path, cwd=None, extra_env=None, argv0=None):
    """Runs platesep with PATH set to env_path; returns (status, stdout, stderr) as bytes."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_MAGICK")}
    env["PATH"] = env_path
    if extra_env:
        env.update(extra_env)
    proc = subprocess.run([argv0 or PROGRAM] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                          executable=PROGRAM)
    return proc.returncode, proc.stdout, proc.stderr


def log_records(stderr):
    """Splits standard error into log messages: each record starts with the
    time prefix; continuation lines of a multi-line message have none."""
    records = []
    for line in stderr.split(b"\n")[:-1] if stderr.endswith(b"\n") else stderr.split(b"\n"):
        m = LOG_PREFIX.match(line)
        if m:
            records.append(line[m.end():])
        elif records:
            records[-1] += b"\n" + line
        else:
            raise AssertionError("standard error does not start with a log line: %r" % stderr)
    return [r.decode("utf-8") for r in records]


def gray_tiff(width, height, pixels):
    """A little-endian uncompressed 8-bit BlackIsZero TIFF, one strip."""
    assert len(pixels) == width * height
    n = len(pixels)
    pad = n % 2
    ifd = 8 + n + pad
    entries = [
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
        (262, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, n),
    ]
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd))
    out += bytes(pixels) + b"\x00" * pad
    out += struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    out += struct.pack("<I", 0)
    return bytes(out)


def read_plate(path):
    """Reads a plate file of platesep's fixed layout: (width, height, pixels)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"II*\x00", path
    ifd = struct.unpack_from("<I", data, 4)[0]
    count = struct.unpack_from("<H", data, ifd)[0]
    tags = {}
    for i in range(count):
        tag, typ, cnt = struct.unpack_from("<HHI", data, ifd + 2 + 12 * i)
        if typ == 3:
            value = struct.unpack_from("<H", data, ifd + 2 + 12 * i + 8)[0]
        else:
            value = struct.unpack_from("<I", data, ifd + 2 + 12 * i + 8)[0]
        tags[tag] = value
    w, h = tags[256], tags[257]
    off, n = tags[273], tags[279]
    return w, h, data[off:off + n]


FAKE_MAGICK = r'''
import json, os, signal, sys, time, uuid
args = sys.argv[1:]
log = os.environ.get("FAKE_MAGICK_LOG")
if log:
    with open(os.path.join(log, uuid.uuid4().hex + ".json"), "w") as f:
        json.dump(args, f)
channel = args[2] if len(args) > 2 else ""
time.sleep(float(os.environ.get("FAKE_MAGICK_DELAY_" + channel, "0")))
if channel in os.environ.get("FAKE_MAGICK_FAIL", "").split(","):
    sys.stdout.write(os.environ.get("FAKE_MAGICK_OUTPUT", ""))
    sys.stdout.flush()
    if os.environ.get("FAKE_MAGICK_SIGNAL"):
        os.kill(os.getpid(), int(os.environ["FAKE_MAGICK_SIGNAL"]))
    sys.exit(int(os.environ.get("FAKE_MAGICK_EXIT", "1")))
if channel in os.environ.get("FAKE_MAGICK_SKIP", "").split(","):
    sys.exit(0)
src = os.environ.get("FAKE_MAGICK_SOURCES")
out = args[-1]
with open(os.path.join(src, channel + ".tif"), "rb") as f:
    data = f.read()
with open(out, "wb") as f:
    f.write(data)
'''


def make_fake_magick(bin_dir, name="magick"):
    """Writes the fake magick into bin_dir. It records each argument list as
    JSON in $FAKE_MAGICK_LOG, copies $FAKE_MAGICK_SOURCES/<channel>.tif to the
    last argument, and fails for the channels in $FAKE_MAGICK_FAIL (exit
    $FAKE_MAGICK_EXIT, output $FAKE_MAGICK_OUTPUT, or $FAKE_MAGICK_SIGNAL)."""
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write("#!" + sys.executable + "\n" + FAKE_MAGICK)
    os.chmod(path, 0o755)
    return path


def magick_dir(tmp):
    """A directory holding `magick`: the real one where it exists, else the
    IM6 wrapper under that name."""
    real = shutil.which("magick", path="/usr/bin:/usr/local/bin")
    d = os.path.join(tmp, "magick-bin")
    os.makedirs(d, exist_ok=True)
    os.symlink(real or os.path.join(SOURCE, "tools", "magick-im6"), os.path.join(d, "magick"))
    return d


def gray_values(path):
    return subprocess.run([CONVERT, path, "-depth", "8", "gray:-"], check=True,
                          capture_output=True).stdout


def system_path():
    """Directories for the fake magick's own needs, without any magick."""
    return "/usr/bin:/bin"


class TempDir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="platesep-e2e-")

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
