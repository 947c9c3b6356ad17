#!/usr/bin/env python3
"""Writes small image packs as a seed corpus for fuzz_imagepack: python3 imagepack_seeds.py DIR"""
import os
import struct
import sys

KEY = 0xA7  # widgets/ImagePackKey.h


def pack(entries):
    data = b""
    directory = struct.pack("<i", len(entries))
    for name, packed, unpacked in entries:
        directory += struct.pack("<I", len(name)) + bytes(b ^ KEY for b in name)
        directory += struct.pack("<III", len(data), unpacked, len(packed))
        data += packed
    return data + directory + struct.pack("<I", len(data))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "empty": pack([]),
        "one": pack([(b"img_ZEL\\a.bmp", b"\x02abc\x85z", 10)]),
        "two": pack([(b"x", b"\xff\x00", 129), (b"X", b"\x00q", 1)]),
        "short": pack([(b"y", b"\x03ab", 4)]),
    }
    for name, body in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(body)


main()
