"""Shared pieces of the platesep-direct end-to-end tests: running the
program, making CMYK test inputs with ImageMagick and tiffcp, writing small
TIFF files by hand, and running platesep with the real ImageMagick on the
same input to compare the plates."""

import hashlib
import os
import shutil
import struct
import subprocess

from e2e_support import CONVERT, PROGRAM, TempDir, log_records, magick_dir, make_cmyk, run_and_kill  # noqa: F401

DIRECT = os.environ.get("PLATESEP_DIRECT", "")
TIFFCP = shutil.which("tiffcp", path="/usr/bin:/usr/local/bin:/bin")

LABELS = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
CHANNELS = ["cyan", "magenta", "yellow", "black"]

# What each refusal line says works, after what the file is.
COLOUR_ADVICE = ("Нужно цветоделение в CMYK с профилем типографии, которого не делают ни platesep-direct, "
                 "ни platesep, например: convert ВХОД -profile ПРОФИЛЬ_ВХОДА.icc -profile CMYK_ТИПОГРАФИИ.icc "
                 "-compress lzw ВЫХОД.tif, затем platesep-direct ВЫХОД.tif.")
ADVICE = [
    ("это файл Photoshop (PSD)", "Сохраните сведённое CMYK-изображение как TIFF: convert 'ВХОД.psd[0]' -compress lzw "
                                 "ВЫХОД.tif, затем platesep-direct ВЫХОД.tif."),
    ("это файл Photoshop", "Из файлов Photoshop (PSD, PSB) platesep-direct читает только CMYK с 8 или 16 битами "
                           "на канал; переведите изображение в CMYK или сохраните его как CMYK TIFF."),
    ("предиктор", "Сохраните его без этого предиктора в программе, в которой он сделан."),
    ("это файл PDF", "Растрируйте его в CMYK TIFF с разрешением работы через Ghostscript: gs "
                     "-sDEVICE=tiff32nc -r300 -o ВЫХОД.tif ВХОД.pdf, затем platesep-direct ВЫХОД.tif."),
    ("это не TIFF и не JPEG", "Сохраните его как CMYK TIFF (8 или 16 бит на канал) в программе, которая его "
                              "открывает."),
    ("маска прозрачности", "Маска — не изображение для печати: пластины из неё не делаются."),
    ("многокрасочный", "Сохраните его как CMYK в программе, в которой он сделан: как свести плашечные "
                       "краски в CMYK, знает только она."),
    ("отсчётами в формате", "Переведите отсчёты в целые 16 бит: convert ВХОД.tif -define quantum:format=unsigned "
                            "-depth 16 -compress lzw ВЫХОД.tif, затем platesep-direct ВЫХОД.tif."),
    ("глубин", "Переведите его в 16 бит на канал: convert ВХОД.tif -depth 16 -compress lzw ВЫХОД.tif, затем "
               "platesep-direct ВЫХОД.tif."),
    ("дополнительными каналами", "Сохраните его без лишних дополнительных каналов в программе, в которой он "
                                 "сделан."),
    ("сжатием", "Пережмите его в LZW: tiffcp -c lzw ВХОД.tif ВЫХОД.tif, затем platesep-direct ВЫХОД.tif (если "
                "это сжатие читает libtiff, верные пластины из файла делает и platesep)."),
]


def refusal_advice(what):
    """The advice that follows the refusal whose description is `what`."""
    for part, advice in ADVICE:
        if part in what:
            return advice
    return COLOUR_ADVICE


def refusal_line(path_shown, what):
    """The whole refusal line for a file shown as `path_shown` (quoted)."""
    return "Файл %s: %s. %s" % (path_shown, what, refusal_advice(what))


def quote(text):
    """The program's %q quoting for the plain paths the tests use."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def run_direct(args, cwd=None, argv0=None, path=None):
    """Runs platesep-direct with a PATH that holds no magick (unless `path`
    is given); returns (status, stdout, stderr) as bytes."""
    env = dict(os.environ)
    env["PATH"] = path if path is not None else "/nonexistent-platesep-dir"
    proc = subprocess.run([argv0 or DIRECT] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                          executable=DIRECT)
    return proc.returncode, proc.stdout, proc.stderr


def run_platesep(args, magick_path, cwd=None):
    env = dict(os.environ)
    env["PATH"] = magick_path + ":/usr/bin:/bin"
    proc = subprocess.run([PROGRAM] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def plate_names(job, base="scan"):
    return [os.path.join(job, "%s_separation_%s.tif" % (base, label)) for label in LABELS]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def digest(paths):
    """The SHA-256 of each file, in order: a set of plates as one value."""
    out = []
    for p in paths:
        with open(p, "rb") as f:
            out.append(hashlib.sha256(f.read()).hexdigest())
    return out



class PlatesComparison:
    """For the test cases that compare the plates of platesep-direct with
    those of platesep on the same input: a temporary folder with a magick
    for platesep, fresh job folders in it, and the comparisons."""

    def setUp(self):
        self._tmp = TempDir()
        self.tmp = self._tmp.__enter__()
        self.magick = magick_dir(self.tmp)

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def fresh(self, name):
        d = os.path.join(self.tmp, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d

    def saved_plates(self, err, job):
        """Checks that the log names the seven plates of `job` as saved, in
        order, and returns their bytes."""
        saved = [r for r in log_records(err) if r.startswith(" -> Файл-пластина сохранен: ")]
        self.assertEqual([" -> Файл-пластина сохранен: " + n for n in plate_names(job)], saved)
        return [read_bytes(n) for n in plate_names(job)]

    def assert_same_plates(self, want, got):
        for label, w, g in zip(LABELS, want, got):
            self.assertEqual(len(w), len(g), label)
            if w != g:
                diff = [i for i in range(len(w)) if w[i] != g[i]]
                self.fail("plate %s differs at %d bytes, first at offset %d: %d, want %d"
                          % (label, len(diff), diff[0], g[diff[0]], w[diff[0]]))

def tiffcp(src, dst, options):
    subprocess.run([TIFFCP] + options.split() + [src, dst], check=True)


def first_ifd_entries(data):
    """(byte order, [(entry offset, tag, type, count)]) of the first IFD."""
    order = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack_from(order + "I", data, 4)[0]
    n = struct.unpack_from(order + "H", data, ifd)[0]
    out = []
    for i in range(n):
        at = ifd + 2 + 12 * i
        tag, typ, count = struct.unpack_from(order + "HHI", data, at)
        out.append((at, tag, typ, count))
    return order, out


def set_short_tag(path, tag, value):
    """Changes the value of a one-value SHORT entry of the first IFD in place."""
    data = bytearray(read_bytes(path))
    order, entries = first_ifd_entries(data)
    for at, t, typ, count in entries:
        if t == tag:
            assert typ == 3 and count == 1, (tag, typ, count)
            struct.pack_into(order + "H", data, at + 8, value)
            with open(path, "wb") as f:
                f.write(data)
            return
    raise AssertionError("no tag %d in %s" % (tag, path))


def tiff_file(entries, data=b"", big=False):
    """A TIFF file with one IFD: the header, `data` at offset 8, then the IFD
    with `entries` ({tag: (type, [values])}, written in ascending order; the
    value 'DATA' stands for the offset of `data`), then the values that do not
    fit an entry; ("DATA", n) stands for the offset of data[n])."""
    order = ">" if big else "<"
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 11: 4}
    pad = len(data) & 1
    ifd = 8 + len(data) + pad
    out = bytearray((b"MM\x00*" if big else b"II*\x00") + struct.pack(order + "I", ifd))
    out += data + b"\x00" * pad
    tags = sorted(entries)
    values = bytearray()
    values_at = ifd + 2 + 12 * len(tags) + 4
    out += struct.pack(order + "H", len(tags))
    for tag in tags:
        typ, vals = entries[tag]
        vals = [8 + v[1] if isinstance(v, tuple) else 8 if v == "DATA" else v for v in vals]
        raw = bytearray()
        for v in vals:
            if typ in (1, 2):
                raw += struct.pack(order + "B", v)
            elif typ == 3:
                raw += struct.pack(order + "H", v)
            elif typ == 5:
                raw += struct.pack(order + "II", v, 1)
            else:
                raw += struct.pack(order + "I", v)
        out += struct.pack(order + "HHI", tag, typ, len(vals))
        if len(raw) <= 4:
            out += raw + b"\x00" * (4 - len(raw))
        else:
            out += struct.pack(order + "I", values_at + len(values))
            values += raw + b"\x00" * (len(raw) & 1)
        assert sizes[typ] * len(vals) == len(raw)
    out += struct.pack(order + "I", 0) + values
    return bytes(out)


def packbits(data):
    """PackBits as literal runs of up to 128 bytes."""
    out = bytearray()
    for i in range(0, len(data), 128):
        run = data[i:i + 128]
        out += bytes([len(run) - 1]) + run
    return bytes(out)


def separated_tiff(width, height, samples, bits=8, extra=None, pixels=None, ink_set=None,
                   sample_format=None, compression=1, big=False, planar=False, predictor=None):
    """A Separated TIFF with `samples` samples of `bits` bits, from
    interleaved `pixels` (16-bit samples in the file's byte order): one
    strip, or one strip per sample when `planar`; stored as they are, or as
    literal PackBits runs for compression 32773 (any other Compression value
    is only written in the tag). `extra` lists ExtraSamples values;
    `predictor` is written as the Predictor tag without changing the data."""
    row = (width * samples * bits + 7) // 8
    if pixels is None:
        pixels = bytes((i * 37) & 0xFF for i in range(row * height))
    offsets, counts = ["DATA"], [len(pixels)]
    if planar:
        size = bits // 8
        planes = [b"".join(pixels[i:i + size] for i in range(k * size, len(pixels), samples * size))
                  for k in range(samples)]
        if compression == 32773:
            planes = [packbits(p) for p in planes]
        pixels = b"".join(planes)
        offsets = [("DATA", sum(len(p) for p in planes[:k])) for k in range(samples)]
        counts = [len(p) for p in planes]
    elif compression == 32773:
        pixels = packbits(pixels)
        counts = [len(pixels)]
    entries = {
        256: (4 if width > 0xFFFF else 3, [width]),
        257: (4 if height > 0xFFFF else 3, [height]),
        258: (3, [bits] * samples),
        259: (3, [compression]),
        262: (3, [5]),
        273: (4, offsets),
        277: (3, [samples]),
        278: (4, [height]),
        279: (4, counts),
        284: (3, [2 if planar else 1]),
    }
    if extra is not None:
        entries[338] = (3, list(extra))
    if predictor is not None:
        entries[317] = (3, [predictor])
    if ink_set is not None:
        entries[332] = (3, [ink_set])
    if sample_format is not None:
        entries[339] = (3, [sample_format] * samples)
    return tiff_file(entries, pixels, big=big)


def cmyk_samples(path, depth):
    """The image's CMYK samples as ImageMagick reads them, as bytes."""
    return subprocess.run([CONVERT, path, "-depth", str(depth), "cmyk:-"], check=True,
                          capture_output=True).stdout


def with_extra_samples(cmyk, extra_samples, seed=0):
    """Interleaves `extra_samples` bytes of made-up content after each 4-byte
    CMYK pixel."""
    out = bytearray()
    for i in range(len(cmyk) // 4):
        out += cmyk[4 * i:4 * i + 4]
        out += bytes(((i + seed) * (13 + 6 * j)) & 0xFF for j in range(extra_samples))
    return bytes(out)


def planar16(src, dst, big):
    """The 16-bit CMYK image `src` as a planar, uncompressed file: tiffcp
    cannot change the planar configuration of 16-bit samples."""
    raw = subprocess.run([CONVERT, src, "-depth", "16", "-endian", "MSB" if big else "LSB", "cmyk:-"],
                         check=True, capture_output=True).stdout
    size = subprocess.run([CONVERT, src, "-format", "%w %h", "info:"], check=True,
                          capture_output=True, text=True).stdout.split()
    with open(dst, "wb") as f:
        f.write(separated_tiff(int(size[0]), int(size[1]), 4, bits=16, pixels=raw, big=big, planar=True))
