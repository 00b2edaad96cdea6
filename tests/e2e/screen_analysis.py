"""What the screened-plate tests measure on a 1-bit plate: the plate
decoded by libtiff (tiffcp rewrites it uncompressed, numpy unpacks the
rows), a patch's inked share, and the dominant frequency of a patch in its
2-D Fourier transform as a screen angle and ruling. Needs numpy; imported
by the tests when their interpreter has it."""

import struct
import subprocess

import numpy as np


def tiff_entries(data):
    """The first IFD of a little-endian classic TIFF as {tag: [values]}."""
    assert data[:4] == b"II*\x00", "not a classic little-endian TIFF"
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
    formats = {1: "B", 2: "B", 3: "H", 4: "I", 5: "II"}
    entries = {}
    for i in range(count):
        tag, typ, n = struct.unpack_from("<HHI", data, ifd + 2 + 12 * i)
        size = sizes[typ] * n
        at = ifd + 2 + 12 * i + 8
        if size > 4:
            (at,) = struct.unpack_from("<I", data, at)
        values = struct.unpack_from("<" + formats[typ] * n, data, at)
        entries[tag] = list(values)
    return entries


def decode_plate(tiffcp, path, scratch):
    """The plate as a 2-D array of 0/1 (1 = ink), decoded by libtiff."""
    plain = scratch + ".plain.tif"
    subprocess.run([tiffcp, "-c", "none", "-f", "msb2lsb", path, plain], check=True,
                   capture_output=True)
    with open(plain, "rb") as f:
        data = f.read()
    e = tiff_entries(data)
    width, height = e[256][0], e[257][0]
    assert e[258] == [1] and e[262] == [0], "not a 1-bit WhiteIsZero plate"
    raw = b"".join(data[o:o + n] for o, n in zip(e[273], e[279]))
    stride = (width + 7) // 8
    rows = np.frombuffer(raw, dtype=np.uint8)[:stride * height].reshape(height, stride)
    return np.unpackbits(rows, axis=1)[:, :width]


def dominant_screen(patch):
    """The patch's strongest frequency away from zero, refined on a fine
    grid around the strongest bin: (angle in degrees counterclockwise as the
    plate is seen, folded into [0, 90); period in pixels)."""
    n = patch.shape[0]
    assert patch.shape == (n, n)
    window = np.outer(np.hanning(n), np.hanning(n))
    b = (patch - patch.mean()) * window
    spectrum = np.abs(np.fft.fft2(b))
    freqs = np.fft.fftfreq(n)
    fy, fx = np.meshgrid(freqs, freqs, indexing="ij")
    # The low frequencies carry the patch's edges and window, not the screen.
    spectrum[np.hypot(fx, fy) < 0.02] = 0
    iy, ix = np.unravel_index(np.argmax(spectrum), spectrum.shape)
    cy, cx = freqs[iy], freqs[ix]
    # A zoomed transform: 61 x 61 frequencies across +-1.5 bins.
    offsets = np.linspace(-1.5, 1.5, 61) / n
    xs = np.arange(n)
    ex = np.exp(-2j * np.pi * np.outer(cx + offsets, xs))
    ey = np.exp(-2j * np.pi * np.outer(cy + offsets, xs))
    zoom = np.abs(ey @ b @ ex.T)
    jy, jx = np.unravel_index(np.argmax(zoom), zoom.shape)
    fx0, fy0 = cx + offsets[jx], cy + offsets[jy]
    angle = np.degrees(np.arctan2(-fy0, fx0)) % 90.0
    return angle, 1.0 / np.hypot(fx0, fy0)


def angle_difference(a, b):
    """The difference of two screen angles folded by the screen's 90 degree
    symmetry into [-45, 45)."""
    return (a - b + 45.0) % 90.0 - 45.0
