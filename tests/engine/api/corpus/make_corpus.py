#!/usr/bin/env python3
"""Writes the seed files of the image-reader fuzz test (run from this folder)."""
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, palette=None, interlace=0):
    """rows: raw filtered scanlines without the filter byte (filter 0 is added)."""
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
    if palette:
        out += chunk(b"PLTE", bytes(palette))
    out += chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + r for r in rows)))
    out += chunk(b"IEND", b"")
    return out


def adam7_rows(width, height, pixel):
    """Scanlines of every Adam7 pass, each with filter byte 0."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    data = b""
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        for y in range(y0, height, dy):
            data += b"\x00" + b"".join(pixel(x, y) for x in xs)
    return data


def interlaced_png(width, height):
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1))
    data = adam7_rows(width, height, lambda x, y: bytes([x * 20 % 256, y * 20 % 256, (x + y) % 256]))
    out += chunk(b"IDAT", zlib.compress(data))
    out += chunk(b"IEND", b"")
    return out


files = {
    "rgb8.png": png(4, 4, 8, 2, [bytes(sum(([x * 60, y * 60, 90] for x in range(4)), [])) for y in range(4)]),
    "rgba8.png": png(3, 3, 8, 6, [bytes(sum(([x * 80, y * 80, 7, 255 - x] for x in range(3)), [])) for y in range(3)]),
    "grey8.png": png(5, 2, 8, 0, [bytes(range(y * 50, y * 50 + 5)) for y in range(2)]),
    "grey16.png": png(2, 2, 16, 0, [struct.pack(">HH", 0, 65535), struct.pack(">HH", 32768, 1)]),
    "palette8.png": png(3, 3, 8, 3, [bytes([0, 1, 2]), bytes([2, 1, 0]), bytes([1, 1, 1])],
                        palette=[255, 0, 0, 0, 255, 0, 0, 0, 255]),
    "palette2.png": png(5, 1, 2, 3, [bytes([0b00011011, 0b01000000])], palette=[0, 0, 0, 80, 80, 80, 160, 0, 0, 255, 255, 0]),
    "grey_alpha8.png": png(2, 2, 8, 4, [bytes([10, 200, 255, 0]), bytes([0, 255, 128, 128])]),
    "grey1.png": png(9, 2, 1, 0, [bytes([0b10110001, 0b10000000]), bytes([0b01001110, 0b00000000])]),
    "rgb16.png": png(2, 2, 16, 2, [struct.pack(">6H", 0, 65535, 32896, 257, 514, 65278)] * 2),
    "interlaced_rgb8.png": interlaced_png(9, 9),
}


def px(r, g, b, e):
    return bytes([r, g, b, e])


def hdr(resolution, data):
    return b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + b"\n" + data


def rle_line(values):
    """values: list of (r, g, b, e); width >= 8."""
    width = len(values)
    line = bytes([2, 2, width >> 8, width & 0xFF])
    for channel in range(4):
        column = [v[channel] for v in values]
        i = 0
        while i < width:
            run = 1
            while i + run < width and run < 127 and column[i + run] == column[i]:
                run += 1
            if run > 2:
                line += bytes([128 + run, column[i]])
                i += run
            else:
                n = min(128, width - i)
                line += bytes([n]) + bytes(column[i:i + n])
                i += n
    return line


P = px(10, 20, 30, 128)
Q = px(200, 100, 50, 130)
files["flat.hdr"] = hdr(b"-Y 2 +X 2", px(128, 64, 32, 129) + P + Q + px(0, 0, 0, 0))
files["repeat.hdr"] = hdr(b"-Y 1 +X 7", P + px(1, 1, 1, 3) + Q + px(1, 1, 1, 1) + px(1, 1, 1, 0))
files["rle.hdr"] = hdr(b"-Y 2 +X 8", rle_line([(x, 9, x * 3, 128) for x in range(8)]) +
                       rle_line([(7, 7, 7, 129)] * 8))
files["rle_long.hdr"] = hdr(b"-Y 2 +X 140", rle_line([(x % 5, 1, 200, 128 + x % 2) for x in range(140)]) * 2)

# Refused: an empty file, headers too large to be read, and Radiance files
# whose header, resolution line or scanlines are broken.
files["empty.png"] = b""
files["header_2p31.png"] = (b"\x89PNG\r\n\x1a\n" +
                            chunk(b"IHDR", struct.pack(">IIBBBBB", 1 << 31, 1 << 31, 8, 0, 0, 0, 0)))
files["header_too_wide.png"] = (b"\x89PNG\r\n\x1a\n" +
                                chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 1, 8, 0, 0, 0, 0)))
files["no_header_end.hdr"] = b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n" + P
files["flipped.hdr"] = hdr(b"+Y 1 +X 1", P)
files["cut_scanline.hdr"] = hdr(b"-Y 2 +X 1", P + px(1, 1, 1, 5))

for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
