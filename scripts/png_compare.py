#!/usr/bin/env python3
"""Reads the 8-bit PNGs the program writes, for scripts/windows.sh.

  png_compare.py TOLERANCE DIR_A DIR_B   every PNG of A has a twin in B (and
                                         back) whose channels differ by at
                                         most TOLERANCE (of 255)
  png_compare.py check FILE              FILE is a PNG with some non-black pixel
  png_compare.py size FILE               prints "W x H"
"""
import os
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"{path}: only 8-bit, non-interlaced grey or colour PNGs are read")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, channels, b"".join(rows)


def compare(tolerance, first, second):
    names = sorted(n for n in os.listdir(first) if n.endswith(".png"))
    others = sorted(n for n in os.listdir(second) if n.endswith(".png"))
    if not names or names != others:
        print(f"different stills: {names} and {others}")
        return 1
    worst = 0
    for name in names:
        a, b = read_png(os.path.join(first, name)), read_png(os.path.join(second, name))
        if a[:3] != b[:3]:
            print(f"{name}: {a[:3]} against {b[:3]}")
            return 1
        difference = max(abs(x - y) for x, y in zip(a[3], b[3]))
        worst = max(worst, difference)
        if difference > tolerance:
            print(f"{name}: a channel differs by {difference}/255")
            return 1
    print(f"{len(names)} stills, largest difference {worst}/255")
    return 0


def main():
    if sys.argv[1] == "check":
        width, height, channels, pixels = read_png(sys.argv[2])
        colour = [v for i, v in enumerate(pixels) if channels < 3 or i % channels < 3]
        return 0 if width > 0 and height > 0 and max(colour) > 0 else 1
    if sys.argv[1] == "size":
        width, height, _, _ = read_png(sys.argv[2])
        print(f"{width} x {height}")
        return 0
    return compare(int(sys.argv[1]), sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
