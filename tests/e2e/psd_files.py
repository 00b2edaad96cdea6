"""Photoshop files written by hand for the end-to-end tests: PSD (version
1) and PSB (version 2), CMYK, 8 or 16 bits, the composite in every
compression (raw, RLE, ZIP, ZIP with prediction), with image resources of
one's choosing. Only the standard library."""

import struct
import zlib


def packbits_row(row):
    """PackBits as an encoder does it: runs of 3 to 128 equal bytes as
    repeats, the rest as literal runs of up to 128 bytes."""
    out = bytearray()
    i, n = 0, len(row)
    literal = bytearray()

    def flush():
        for j in range(0, len(literal), 128):
            part = literal[j:j + 128]
            out.append(len(part) - 1)
            out.extend(part)
        literal.clear()

    while i < n:
        j = i
        while j < n and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i >= 3:
            flush()
            out.append(257 - (j - i))
            out.append(row[i])
            i = j
        else:
            literal.append(row[i])
            i += 1
    flush()
    return bytes(out)


def resource(rid, data, name=b""):
    """One image resource block: 8BIM, the ID, the padded Pascal name, the
    size and the data padded to an even size."""
    pascal = bytes([len(name)]) + name
    if len(pascal) % 2:
        pascal += b"\x00"
    return (b"8BIM" + struct.pack(">H", rid) + pascal + struct.pack(">I", len(data)) + data
            + (b"\x00" if len(data) % 2 else b""))


def resolution_resource(xdpi, ydpi, unit=1):
    return resource(1005, struct.pack(">IHHIHH", int(xdpi * 65536), unit, 1,
                                      int(ydpi * 65536), unit, 1))


def version_resource(has_real_merged_data):
    writer = "Hand".encode("utf-16-be")
    return resource(1057, struct.pack(">IB", 1, has_real_merged_data)
                    + struct.pack(">I", len(writer) // 2) + writer
                    + struct.pack(">I", len(writer) // 2) + writer + struct.pack(">I", 1))


def unicode_names_resource(names):
    data = b""
    for n in names:
        units = n.encode("utf-16-be")
        data += struct.pack(">I", len(units) // 2) + units
    return resource(1045, data)


def pascal_names_resource(names):
    return resource(1006, b"".join(bytes([len(n)]) + n.encode("ascii") for n in names))


def display_info_resource(kinds):
    """Resource 1077: a version, then per extra channel its colour space,
    colour, opacity and kind."""
    data = struct.pack(">I", 1)
    for kind in kinds:
        data += struct.pack(">H4HHB", 0, 0, 0, 0, 0, 100, kind)
    return resource(1077, data)


def channel_planes(width, height, channels, depth, seed=1):
    """Planes of stored values (255 or 65535 = no ink) that vary across the
    image, with areas of no ink and of full ink, as bytes per channel."""
    planes = []
    for c in range(channels):
        row_bytes = []
        for y in range(height):
            for x in range(width):
                if depth == 8:
                    v = (x * (7 + c) + y * (13 + 2 * c) + seed * 31 + c * 50) & 0xFF
                    if (x + c * 5) % 17 < 4:
                        v = 255
                    elif (y + c) % 11 == 0:
                        v = 0
                    row_bytes.append(bytes([v]))
                else:
                    v = (x * (7919 + c * 131) + y * (104729 + c) + seed * 4099 + c * 16411) & 0xFFFF
                    if (x + c * 5) % 17 < 4:
                        v = 65535
                    elif (y + c) % 11 == 0:
                        v = 0
                    row_bytes.append(struct.pack(">H", v))
        planes.append(b"".join(row_bytes))
    return planes


def predicted(plane, width, height, depth):
    """ZIP with prediction: each row as differences from the sample before."""
    out = bytearray()
    size = depth // 8
    row = width * size
    for y in range(height):
        r = plane[y * row:(y + 1) * row]
        if depth == 8:
            prev = 0
            for b in r:
                out.append((b - prev) & 0xFF)
                prev = b
        else:
            prev = 0
            for i in range(0, row, 2):
                v = struct.unpack_from(">H", r, i)[0]
                out += struct.pack(">H", (v - prev) & 0xFFFF)
                prev = v
    return bytes(out)


def image_data(planes, width, height, depth, compression, psb=False):
    """The image data section: the compression code and the data."""
    row = width * depth // 8
    if compression == 0:
        return struct.pack(">H", 0) + b"".join(planes)
    if compression == 1:
        lengths, rows = [], []
        for p in planes:
            for y in range(height):
                coded = packbits_row(p[y * row:(y + 1) * row])
                lengths.append(len(coded))
                rows.append(coded)
        table = b"".join(struct.pack(">I" if psb else ">H", n) for n in lengths)
        return struct.pack(">H", 1) + table + b"".join(rows)
    if compression == 2:
        return struct.pack(">H", 2) + zlib.compress(b"".join(planes))
    if compression == 3:
        data = b"".join(predicted(p, width, height, depth) for p in planes)
        return struct.pack(">H", 3) + zlib.compress(data)
    raise ValueError(compression)


def psd_file(width, height, planes=None, channels=4, depth=8, compression=1, psb=False,
             resources=b"", mode=4, layers=b"", version=None):
    """A whole Photoshop file: header, an empty colour mode section, the
    resources, a layer section of `layers` and the composite."""
    if planes is None:
        planes = channel_planes(width, height, channels, depth)
    header = (b"8BPS" + struct.pack(">H", version or (2 if psb else 1)) + b"\x00" * 6
              + struct.pack(">HIIHH", len(planes), height, width, depth, mode))
    layer_section = struct.pack(">Q" if psb else ">I", len(layers)) + layers
    return (header + struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources
            + layer_section + image_data(planes, width, height, depth, compression, psb))
