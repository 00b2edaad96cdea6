"""What the Linux end-to-end tests (tests/e2e) and the Windows ones under
wine (tests/e2e-windows) share: running a program and capturing its output,
reading the log, small gray TIFF files, plate files, a scriptable fake
`magick`, the redistribution rule as the tests compute it, and scratch
folders. Each suite's own support module (e2e_support, wine_support) adds
how that suite starts the program and re-exports what its tests use."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# ImageMagick 6's convert on the Linux side, by full path: another program of
# that name may come first on PATH. It makes inputs and reads files back as
# an independent TIFF reader.
CONVERT = "/usr/bin/convert"

LOG_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")

MAGICK_MISSING = "Критическая ошибка: Утилита 'magick' (ImageMagick) должна быть установлена и доступна в PATH."


# The usage text the option parser writes on standard error, for a program
# named %s.
USAGE = "Usage of %s:\n  -t int\n    \tthreshold (0-20)\n"
# platesep's usage text with platesep-direct's own options after -t.
DIRECT_USAGE = ("Usage of %s:\n  -t int\n    \tthreshold (0-20)\n"
                "  -o, --output-dir DIR\n    \twrite the plates into the existing folder DIR\n"
                "  --report FILE\n    \twrite a JSON report of the run to FILE (- for standard output)\n"
                "  --zones N\n    \treport the coverage of N equal vertical stripes too (1-256)\n"
                "  --threads N\n    \tuse at most N threads for decoding (default: the processors "
                "this process may use)\n"
                "  --resolution keep|N\n    \tplates' resolution: keep (the input file's) or N dpi, "
                "1-100000 (default: 72 dpi)\n"
                "  --compress none|lzw|deflate|packbits\n    \tcompression of the plates (default: none)\n"
                "  --screen LPI\n    \twrite four 1-bit screened plates at LPI lines per inch instead "
                "of the seven\n"
                "  --device-resolution DPI\n    \tthe platesetter's resolution for --screen, in dots per "
                "inch (default 2400)\n"
                "  --angles C,M,Y,K\n    \tthe screen angles for --screen, in degrees (default "
                "15,75,0,45)\n"
                "  --dot SHAPE\n    \tthe dot for --screen: euclidean (default) or round\n"
                "  -q, --quiet\n    \tlog only warnings, errors and the summary\n"
                "  --version\n    \tprint the versions of the program and its libraries\n")

# Command lines the option parser refuses, with the first line it writes
# before the usage text; the exit status is 2 for every one.
OPTION_ERRORS = [
    (["-x"], "flag provided but not defined: -x\n"),
    (["--x=3", "in.tif"], "flag provided but not defined: -x\n"),
    (["-5"], "flag provided but not defined: -5\n"),
    (["-t"], "flag needs an argument: -t\n"),
    (["-t", "08", "in.tif"], 'invalid value "08" for flag -t: parse error\n'),
    (["-t=", "in.tif"], 'invalid value "" for flag -t: parse error\n'),
    (["-t", "9223372036854775808"], 'invalid value "9223372036854775808" for flag -t: value out of range\n'),
    (["---t", "in.tif"], "bad flag syntax: ---t\n"),
    (["-=5"], "bad flag syntax: -=5\n"),
]


def run_program(argv, env, cwd=None, timeout=120, executable=None):
    """Runs argv with standard input on the null device; returns
    (status, stdout, stderr), the outputs as bytes."""
    proc = subprocess.run(list(argv), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, executable=executable)
    return proc.returncode, proc.stdout, proc.stderr


def log_records(stderr):
    """Splits standard error into log messages: each record starts with the
    time prefix; continuation lines of a multi-line message have none."""
    lines = stderr.split(b"\n")
    if stderr.endswith(b"\n"):
        lines = lines[:-1]
    records = []
    for line in lines:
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


def gray_values(path):
    """The 8-bit gray pixels of an image file, read by ImageMagick."""
    return subprocess.run([CONVERT, path, "-depth", "8", "gray:-"], check=True,
                          capture_output=True).stdout


def ink_threshold(t):
    """The 8-bit threshold of -t: 255 minus t percent of 255, truncated
    toward zero, in 8 bits."""
    q = int(t * 255 / 100)
    return (255 - q) & 0xFF


def expected_plates(c, m, y, k, threshold):
    """The seven plates of the redistribution rule, one pixel at a time:
    yellow moves to Y-angle-K where black carries no ink, else to Y-angle-C
    where cyan carries none, else to Y-angle-M where magenta carries none."""
    n = len(c)
    y = bytearray(y)
    yc, ym, yk = bytearray(b"\xff" * n), bytearray(b"\xff" * n), bytearray(b"\xff" * n)
    for i in range(n):
        if y[i] == 255:
            continue
        if k[i] >= threshold:
            yk[i], y[i] = y[i], 255
        elif c[i] >= threshold:
            yc[i], y[i] = y[i], 255
        elif m[i] >= threshold:
            ym[i], y[i] = y[i], 255
    return [bytes(c), bytes(m), bytes(y), bytes(k), bytes(yc), bytes(ym), bytes(yk)]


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
    """Writes the fake magick into bin_dir, a Python script run by this
    interpreter. It records each argument list as JSON in $FAKE_MAGICK_LOG,
    copies $FAKE_MAGICK_SOURCES/<channel>.tif to the last argument, and fails
    for the channels in $FAKE_MAGICK_FAIL (exit $FAKE_MAGICK_EXIT, output
    $FAKE_MAGICK_OUTPUT, or $FAKE_MAGICK_SIGNAL)."""
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write("#!" + sys.executable + "\n" + FAKE_MAGICK)
    os.chmod(path, 0o755)
    return path


class TempDir:
    """A scratch folder, removed with everything in it at the end of a
    `with` block."""

    prefix = "platesep-e2e-"

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix=self.prefix)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
