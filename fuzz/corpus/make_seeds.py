#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets that take structured input built by hand.

Targets that read their input through FuzzedDataProvider take whole byte strings from the front
and integers from the back (the last byte first, most significant first); `Provider` lays an
input out that way. Run from anywhere: the seeds land beside this script, one folder a target.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Provider:
    def __init__(self):
        self.tail = []  # integer bytes in the order they are consumed
        self.front = b""

    def integer(self, value, low, high):
        span = high - low
        size = 0
        while size < 8 and (span >> (8 * size)) > 0:
            size += 1
        v = value - low
        self.tail += [(v >> (8 * (size - 1 - k))) & 0xFF for k in range(size)]
        return self

    def boolean(self, value):
        return self.integer(1 if value else 0, 0, 255)

    def rest(self, data):
        self.front = bytes(data)
        return self

    def bytes(self):
        return self.front + bytes(reversed(self.tail))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def runs(*pairs):
    """A run description: (kind, count) with kind 0 white, 1 black, 2 the byte given after."""
    out = []
    for pair in pairs:
        kind, count = pair[0], pair[1]
        out.append(kind << 6 | (count - 1))
        if kind >= 2:
            out.append(pair[2])
    return bytes(out)


stripes = bytes([0x00, 0xFF, 0x0F, 0xF0] * 16)
blocks = runs((0, 40), (1, 12), (2, 30, 0x55), (0, 63), (1, 63))

# fuzz_k4: even selector decodes, odd codes and decodes back.
write("fuzz_k4", "decode-bytes", Provider().integer(0, 0, 255).integer(512, 0, 65535)
      .rest(bytes([0x12, 0x34, 0x80, 0x00, 0xFF, 0x01, 0x7F, 0x00])).bytes())
write("fuzz_k4", "code-stripes", Provider().integer(1, 0, 255).integer(0, 0, 65535)
      .boolean(False).rest(stripes).bytes())
write("fuzz_k4", "code-long-runs", Provider().integer(1, 0, 255).integer(0, 0, 65535)
      .boolean(True).rest(blocks).bytes())
write("fuzz_k4", "code-into-too-little", Provider().integer(1, 0, 255).integer(5, 0, 65535)
      .boolean(False).rest(stripes).bytes())

# fuzz_ccittrle: the same selector; a round trip also takes a dot count.
write("fuzz_ccittrle", "decode-bytes", Provider().integer(0, 0, 255).integer(64, 0, 65535)
      .integer(0, -2**31, 2**31 - 1).rest(bytes([0x35, 0x0D, 0xB4, 0x00, 0x01])).bytes())
write("fuzz_ccittrle", "code-every-dot", Provider().integer(1, 0, 255).integer(0, 0, 65535)
      .boolean(False).integer(0, 0, 3).rest(stripes).bytes())
write("fuzz_ccittrle", "code-long-runs", Provider().integer(1, 0, 255).integer(0, 0, 65535)
      .boolean(True).integer(0, 0, 3).rest(blocks).bytes())
write("fuzz_ccittrle", "code-part-of-the-last-byte", Provider().integer(1, 0, 255)
      .integer(0, 0, 65535).boolean(False).integer(2, 0, 3).integer(61, 1, 8 * 8 + 1)
      .rest(stripes[:8]).bytes())

# fuzz_haic: selector % 3 (decode, round trip, damaged round trip); widths by a choice of 8.
write("fuzz_haic", "decode-bytes", Provider().integer(0, 0, 255).integer(3, 0, 7)
      .integer(64, 1, 16256).integer(256, 0, 65535).rest(bytes([0x80, 0x01, 0x00, 0xFF])).bytes())
write("fuzz_haic", "code-band-lines", Provider().integer(1, 0, 255).integer(1, 0, 7)
      .integer(0, 0, 65535).boolean(True).rest(blocks).bytes())
write("fuzz_haic", "code-narrow-rows", Provider().integer(1, 0, 255).integer(3, 0, 7)
      .integer(24, 1, 16256).integer(0, 0, 65535).boolean(False).rest(stripes).bytes())
write("fuzz_haic", "damaged", Provider().integer(2, 0, 255).integer(64, 0, 4096)
      .integer(4096, 0, 65535).integer(2, 1, 8).integer(3, 0, 65535).integer(0xFF, 0, 255)
      .integer(9, 0, 65535).integer(0x00, 0, 255).rest(blocks).bytes())

# fuzz_line_image: width, height, two thresholds, then the grey picture row by row.
def picture(width, height, dot):
    return bytes(dot(x, y) & 0xFF for y in range(height) for x in range(width))


def line_seed(name, width, height, low, high, dot):
    write("fuzz_line_image", name, Provider().integer(width, 1, 64).integer(height, 1, 64)
          .integer(int(low * 4), -64, 2200).integer(int(high * 4), -64, 9000)
          .rest(picture(width, height, dot)).bytes())


line_seed("square", 24, 24, 50, 100, lambda x, y: 30 if 6 <= x < 18 and 6 <= y < 18 else 220)
line_seed("gradient", 32, 16, 20, 60, lambda x, y: 8 * x + 3 * y)
line_seed("checker", 16, 16, 100, 200, lambda x, y: 255 if (x // 4 + y // 4) % 2 else 0)
line_seed("noise", 20, 12, 150, 600, lambda x, y: (x * 73 + y * 151 + x * y * 31) % 256)

# fuzz_tiff: width, height, the PJL mode (a choice, then a value), the data mode, the payload.
def tiff_seed(name, width, height, pjl, data_mode, payload):
    write("fuzz_tiff", name, Provider().integer(width, -2, 2000).integer(height, -2, 700)
          .boolean(False).integer(pjl, -1, 4).integer(data_mode, -2**31, 2**31 - 1)
          .rest(payload).bytes())


tiff_seed("one-pass-both", 48, 8, 1, 0x11, stripes)
tiff_seed("before", 64, 4, 2, 0, bytes([0, 0, 0xFF, 0xFF]))
tiff_seed("after-narrow", 9, 3, 3, 0x23, bytes([0xFF]))
tiff_seed("no-size", 0, 5, 0, 0, b"")

# fuzz_reply: replies as the printer sends them.
replies = {
    "battery": "@PJL INQUIRE BATTERY\r\n80\r\n\f",
    "charge-state": "@PJL INQUIRE CHARGESTATE\r\nCHARGING\r\n\f",
    "ink-remain": "@PJL INQUIRE INKREMAIN\r\n55\r\n\f",
    "firmware": "@PJL INQUIRE FWVER\r\n1.02\r\n\f",
    "serial": "@PJL INQUIRE FUNITNUMBER\r\nAB123456\r\n\f",
    "bit-switches": "@PJL INQUIRE BITSW5\r\n3\r\n\f@PJL INQUIRE BITSW7\r\n1\r\n\f",
    "device-status": "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f",
    "page": "@PJL USTATUS PAGE\r\n1\r\n\f",
    "job-start": "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"zem\"\r\n\f",
    "job-end": "@PJL USTATUS JOB\r\nEND\r\nNAME=\"zem\"\r\nPAGES=2\r\n\f",
    "unknown-code": "@PJL USTATUS DEVICE\r\nCODE=99999\r\nDISPLAY=\"?\"\r\nONLINE=FALSE\r\n\f",
}
for name, text in replies.items():
    write("fuzz_reply", name, text.encode())
write("fuzz_reply", "cut-multibyte", "@PJL USTATUS DEVICE\r\nCODE=1\r\nDISPLAY=\"紙\"".encode()[:-2])

# fuzz_bluez_reply: an error name, a NUL, its message.
errors = {
    "att-error": ("org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e"),
    "not-permitted": ("org.bluez.Error.NotPermitted", "Write not permitted"),
    "not-authorized": ("org.bluez.Error.NotAuthorized", "Insufficient authentication"),
    "not-connected": ("org.bluez.Error.Failed", "Not connected"),
    "no-reply": ("org.freedesktop.DBus.Error.NoReply", "Did not receive a reply"),
    "unknown-object": ("org.freedesktop.DBus.Error.UnknownObject", "Method not found"),
    "in-progress": ("org.bluez.Error.InProgress", "In Progress"),
}
for name, (error, message) in errors.items():
    write("fuzz_bluez_reply", name, error.encode() + b"\0" + message.encode())
