#!/usr/bin/env python3
"""Writes icon containers from PNG files, storing each PNG unchanged.

  pack_icons.py ico OUT.ico A.png B.png ...        (images in the given order)
  pack_icons.py icns OUT.icns TYPE=A.png ...        (TYPE: icp4, ic07, ...)
"""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or colour != 6:
        sys.exit(f"{name}: expected 8-bit RGBA, found depth {depth}, colour type {colour}")
    if width != height or width > 256:
        sys.exit(f"{name}: expected a square image of at most 256 pixels")
    return width


def write_ico(out, files):
    images = [open(f, "rb").read() for f in files]
    offset = 6 + 16 * len(images)
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    for name, data in zip(files, images):
        size = png_size(data, name)
        # One plane, 32 bits per pixel; 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


def write_icns(out, pairs):
    chunks = b""
    for pair in pairs:
        kind, name = pair.split("=", 1)
        if len(kind) != 4:
            sys.exit(f"{kind}: an icns type has four letters")
        data = open(name, "rb").read()
        chunks += kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data
    with open(out, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("ico", "icns"):
        sys.exit(__doc__)
    (write_ico if sys.argv[1] == "ico" else write_icns)(sys.argv[2], sys.argv[3:])
