"""The screen mode against the hand pipeline it replaces, on a scan at 300
ppi screened at 150 lpi for a 2400 dpi platesetter:

  ours   platesep-direct --screen 150: the four 1-bit Group 4 plates
  hand   platesep-direct (the seven contone plates), then Ghostscript
         screening each of the seven at its angle (C 15, M 75, Y 0, K 45,
         each Y-angle plate at its ink's angle) into a 1-bit Group 4 TIFF
         through a PostScript wrapper (setscreen, the tiffg4 device), then
         ImageMagick OR-ing the four screened yellows into one plate

with wall time, CPU time and peak memory of each step, and for B1 (8400 x
12000 at 300 ppi, a 67200 x 96000 plate) ours alone. Every run is pinned to
the cores in CORES. The merged yellows of both are checked for the same
inked share (the screens differ, so the pixels do).

    python3 bench/suites/screen.py [--build DIR] [--sizes a4,b1] [--runs N]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "bench", "data")
OUT = os.path.join(ROOT, "bench", "out", "screen")
TIME = "/usr/bin/time"
CORES = "9-10"
RULING = 150
DPI = 2400
# a4-tall: A4's width at twice its height, to show the memory does not grow
# with the height.
SIZES = {"a4": (2480, 3508), "a4-tall": (2480, 7016), "b1": (8400, 12000)}
ANGLES = {"C": 15, "M": 75, "Y": 0, "K": 45, "Y-angle-C": 15, "Y-angle-M": 75, "Y-angle-K": 45}
# Euclidean dot, as the screen mode's default.
SPOT = ("{ abs exch abs 2 copy add 1 gt { 1 sub dup mul exch 1 sub dup mul add 1 sub } "
        "{ dup mul exch dup mul add 1 exch sub } ifelse }")

SUMMARY = "platesep-direct --screen against Ghostscript + ImageMagick by hand (A4), and a B1 job"
TARGETS = ["platesep-direct"]
RUNS = 1
INPUTS = {"raw": "uncompressed CMYK TIFF at 300 ppi"}


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def timed(cmd, cwd, env=None):
    """Runs cmd on CORES under GNU time: (wall s, cpu s, peak RSS bytes)."""
    stats = os.path.join(cwd, "time.txt")
    full = ["taskset", "-c", CORES, TIME, "-o", stats, "-f", "%e %U %S %M"] + cmd
    proc = subprocess.run(full, cwd=cwd, env=env, capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit("failed: %s\n%s%s" % (" ".join(cmd), proc.stdout, proc.stderr))
    with open(stats) as f:
        wall, user, sys_, rss = f.read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss) * 1024


def scan_fixture(name):
    """A CMYK TIFF at 300 ppi, uncompressed, rows made by numpy: smooth
    tones with grain, and regions without cyan, magenta or black so that
    every yellow plate has work."""
    import numpy as np
    width, height = SIZES[name]
    path = os.path.join(DATA, "screen-%s.tif" % name)
    if os.path.exists(path):
        return path
    os.makedirs(DATA, exist_ok=True)
    log("== fixture %s: %dx%d CMYK at 300 ppi" % (name, width, height))
    rng = np.random.default_rng(28)
    x = np.linspace(0, 1, width, dtype=np.float32)
    header_entries = 12
    strip_at = 8
    pixels = width * height * 4
    ifd = strip_at + pixels
    with open(path + ".part", "wb") as f:
        f.write(b"II*\x00" + struct.pack("<I", ifd + (ifd & 1)))
        for y0 in range(0, height, 512):
            rows = min(512, height - y0)
            yy = (np.arange(y0, y0 + rows, dtype=np.float32) / height)[:, None]
            c = 0.5 + 0.5 * np.sin(6.0 * x + 3.0 * yy)
            m = 0.5 + 0.5 * np.cos(4.0 * x - 5.0 * yy)
            yel = np.full((rows, width), 0.45, dtype=np.float32)
            k = np.clip(np.sin(9.0 * x * yy + 1.0), 0, 1) * 0.6
            # Bands without one ink each.
            c = np.where((x > 0.25) & (x < 0.4), 0, c)
            m = np.where((yy > 0.3) & (yy < 0.45), 0, m)
            k = np.where(x > 0.7, 0, k)
            grain = rng.normal(0, 0.02, (rows, width, 4)).astype(np.float32)
            cmyk = np.stack([c, m, yel, k], axis=-1) + grain
            f.write((np.clip(cmyk, 0, 1) * 255 + 0.5).astype(np.uint8).tobytes())
        if ifd & 1:
            f.write(b"\x00")
        at = ifd + (ifd & 1)
        values_at = at + 2 + 12 * header_entries + 4
        entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 4, values_at),
                   (259, 3, 1, 1), (262, 3, 1, 5), (273, 4, 1, strip_at), (277, 3, 1, 4),
                   (278, 4, 1, height), (279, 4, 1, pixels), (282, 5, 1, values_at + 8),
                   (283, 5, 1, values_at + 16), (296, 3, 1, 2)]
        f.write(struct.pack("<H", len(entries)))
        for tag, typ, count, value in entries:
            f.write(struct.pack("<HHII", tag, typ, count, value))
        f.write(struct.pack("<I", 0))
        f.write(struct.pack("<HHHH", 8, 8, 8, 8) + struct.pack("<IIII", 300, 1, 300, 1))
    os.rename(path + ".part", path)
    return path


def postscript(plate, width, height, angle, out):
    """A PostScript page that paints the 8-bit plate (its pixels after the
    plate file's 8-byte header) at 300 ppi with a screen of RULING lpi at
    `angle`."""
    w_pt, h_pt = width * 72.0 / 300, height * 72.0 / 300
    with open(out, "w") as f:
        f.write("%%!PS\n<< /PageSize [%f %f] >> setpagedevice\n" % (w_pt, h_pt))
        # Ghostscript's device space runs down the page, as the plate's rows
        # do, so an angle counterclockwise as the plate is seen is the
        # negative angle there.
        f.write("%d %d %s setscreen\n" % (RULING, -angle, SPOT))
        f.write("%f %f scale\n" % (w_pt, h_pt))
        f.write("/f (%s) (r) file def\nf 8 string readstring pop pop\n" % plate)
        f.write("%d %d 8 [%d 0 0 %d 0 %d] f image\nshowpage\n" % (width, height, width, -height,
                                                                 height))


def inked_share(tiffcp, path, scratch):
    """The inked share of a 1-bit plate, decoded by libtiff, counted a strip
    at a time."""
    import numpy as np
    plain = os.path.join(scratch, "plain.tif")
    subprocess.run([tiffcp, "-c", "none", path, plain], check=True, capture_output=True)
    with open(plain, "rb") as f:
        data = f.read()
    os.remove(plain)
    (ifd,) = struct.unpack_from("<I", data, 4)
    (n,) = struct.unpack_from("<H", data, ifd)
    e = {}
    for i in range(n):
        tag, typ, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        size = {3: 2, 4: 4}.get(typ, 4) * count
        if typ in (3, 4):
            fmt = "<" + ("H" if typ == 3 else "I") * count
            e[tag] = struct.unpack_from(fmt, data, ifd + 2 + 12 * i + 8 if size <= 4 else value)
    width, height = e[256][0], e[257][0]
    ones = 0
    for o, c in zip(e[273], e[279]):
        ones += int(np.unpackbits(np.frombuffer(data, np.uint8, c, o)).sum())
    # Pad bits are zero: the count is the inked pixels.
    return ones / float(width * height)


def run_ours(direct, scan, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.link(scan, os.path.join(work, "scan.tif"))
    return timed([direct, "--screen", str(RULING), "--resolution", "300", "scan.tif"], work)


def run_hand(direct, scan, work, width, height):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.link(scan, os.path.join(work, "scan.tif"))
    steps = {"contone plates": timed([direct, "scan.tif"], work)}
    screened = []
    ghostscript = []
    for label, angle in ANGLES.items():
        ps = os.path.join(work, "%s.ps" % label)
        postscript(os.path.join(work, "scan_separation_%s.tif" % label), width, height, angle, ps)
        out = "gs_%s.tif" % label
        ghostscript.append(timed(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                  "--permit-file-read=%s/" % work, "-sDEVICE=tiffg4",
                                  "-r%d" % DPI, "-sOutputFile=%s" % out, ps], work))
        screened.append(out)
    steps["Ghostscript, 7 plates"] = (sum(g[0] for g in ghostscript), sum(g[1] for g in ghostscript),
                                      max(g[2] for g in ghostscript))
    # A 557-megapixel plate needs more than Debian's ImageMagick policy
    # allows; its own policy lets the pixel cache go to disk.
    policy = os.path.join(work, "policy")
    os.makedirs(policy)
    with open(os.path.join(policy, "policy.xml"), "w") as f:
        f.write('<policymap><policy domain="resource" name="memory" value="8GiB"/>'
                '<policy domain="resource" name="map" value="16GiB"/>'
                '<policy domain="resource" name="area" value="16GP"/>'
                '<policy domain="resource" name="width" value="1MP"/>'
                '<policy domain="resource" name="height" value="1MP"/>'
                '<policy domain="resource" name="disk" value="200GiB"/></policymap>')
    env = dict(os.environ, MAGICK_CONFIGURE_PATH=policy, MAGICK_TMPDIR=work)
    steps["ImageMagick OR of the yellows"] = timed(
        ["convert", "gs_Y.tif", "gs_Y-angle-C.tif", "gs_Y-angle-M.tif", "gs_Y-angle-K.tif",
         "-compose", "darken", "-flatten", "-compress", "group4", "hand_Y.tif"], work, env)
    return steps


def _names(opts):
    """The sizes to run, by name; bench/run's own sizes are not names here."""
    names = [str(n) for n in getattr(opts, "sizes", []) or []]
    return [n for n in names if n in SIZES] or list(SIZES)


def fixtures(opts):
    for name in _names(opts):
        scan_fixture(name)


def measure(opts, shared):
    """For bench/run: the tables, and True (the screens differ from
    Ghostscript's, so no plates are compared byte for byte)."""
    build = os.path.join(ROOT, "build-bench")
    return report(os.path.join(build, "platesep-direct"), _names(opts), False), True


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", default="a4,a4-tall,b1")
    parser.add_argument("--skip-hand", action="store_true")
    opts = parser.parse_args(argv)
    text = "\n".join(report(os.path.join(opts.build, "platesep-direct"), opts.sizes.split(","),
                            opts.skip_hand))
    print(text)
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "results.md"), "w") as f:
        f.write(text + "\n")
    return 0


def report(direct, names, skip_hand):
    """Runs the sizes named; the result table as markdown lines."""
    tiffcp = shutil.which("tiffcp")
    lines = ["machine: %d cores, runs pinned to %s (shared with other jobs)" % (os.cpu_count(), CORES), ""]
    for name in names:
        width, height = SIZES[name]
        scan = scan_fixture(name)
        work = os.path.join(OUT, name)
        log("== %s: ours" % name)
        ours = run_ours(direct, os.path.join(scan), os.path.join(work, "ours"))
        lines.append("%s %dx%d -> %dx%d at %d dpi" % (name, width, height, width * 8, height * 8, DPI))
        lines.append("| run | wall s | CPU s | peak RSS MiB |")
        lines.append("|---|---|---|---|")
        lines.append("| platesep-direct --screen %d | %.2f | %.2f | %.0f |" % (RULING, ours[0], ours[1],
                                                                            ours[2] / 2**20))
        if name == "a4" and not skip_hand:
            log("== %s: hand pipeline" % name)
            steps = run_hand(direct, scan, os.path.join(work, "hand"), width, height)
            total_wall = sum(s[0] for s in steps.values())
            total_cpu = sum(s[1] for s in steps.values())
            for step, s in steps.items():
                lines.append("| hand: %s | %.2f | %.2f | %.0f |" % (step, s[0], s[1], s[2] / 2**20))
            lines.append("| hand pipeline, total | %.2f | %.2f | %.0f |" % (
                total_wall, total_cpu, max(s[2] for s in steps.values()) / 2**20))
            lines.append("")
            lines.append("ours / hand wall time: %.3f" % (ours[0] / total_wall))
            if tiffcp:
                a = inked_share(tiffcp, os.path.join(work, "ours", "scan_screen_Y.tif"), work)
                b = inked_share(tiffcp, os.path.join(work, "hand", "hand_Y.tif"), work)
                lines.append("merged yellow inked share: ours %.4f, hand %.4f" % (a, b))
        lines.append("")
        shutil.rmtree(work, ignore_errors=True)
    return lines


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
