#!/usr/bin/env python3
"""Writes the picture fixtures of the image tests into this folder (standard library only).

picture_colours.png  4 x 2 RGB: red, green, blue, white / black, grey 128, grey 127, (200, 100, 50)
picture_scene.png    64 x 40 RGB: a diagonal gradient with a dark disc and a white square
picture_broken.png   a PNG signature followed by bytes that are no PNG
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, rows):
    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def colours():
    rows = [[(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)],
            [(0, 0, 0), (128, 128, 128), (127, 127, 127), (200, 100, 50)]]
    return png(4, 2, rows)


def scene():
    width, height = 64, 40
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            level = (x * 255 // (width - 1) + y * 255 // (height - 1)) // 2
            pixel = (level, 255 - level, (x * 4) % 256)
            if (x - 20) ** 2 + (y - 20) ** 2 < 100:
                pixel = (20, 20, 40)
            if 40 <= x < 56 and 8 <= y < 24:
                pixel = (255, 255, 255)
            row.append(pixel)
        rows.append(row)
    return png(width, height, rows)


def main():
    files = {
        "picture_colours.png": colours(),
        "picture_scene.png": scene(),
        "picture_broken.png": b"\x89PNG\r\n\x1a\nthis is not a picture\n",
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
