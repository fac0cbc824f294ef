#!/usr/bin/env python3
"""Writes zem-text-96x40.raw: the word ZEM in a blocky 5 x 7 font, four dots a font pixel,
one byte per dot (0x00 paper, 0xFF ink), rows from top to bottom."""
import pathlib

GLYPHS = {
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
}
WIDTH, HEIGHT, SCALE, LEFT, TOP, ADVANCE = 96, 40, 4, 8, 6, 28

dots = bytearray(WIDTH * HEIGHT)
for i, letter in enumerate("ZEM"):
    for gy, line in enumerate(GLYPHS[letter]):
        for gx, bit in enumerate(line):
            if bit != "1":
                continue
            for dy in range(SCALE):
                for dx in range(SCALE):
                    x = LEFT + i * ADVANCE + gx * SCALE + dx
                    y = TOP + gy * SCALE + dy
                    dots[y * WIDTH + x] = 0xFF

pathlib.Path(__file__).with_name("zem-text-96x40.raw").write_bytes(bytes(dots))
