#!/usr/bin/python3 -B
"""GIFs built to exhaust a reader: screens of 65535 × 65535, frames beyond
their screen, thousands of frames, and LZW data of the highest ratio.

    gen_gifs.py FOLDER
"""
import os
import struct
import sys

from hostile import write

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def out(name, data):
    write(folder, name, data)


class BitWriter:
    """LZW codes packed least significant bit first."""

    def __init__(self):
        self.bits = 0
        self.count = 0
        self.data = bytearray()

    def put(self, code, width):
        self.bits |= code << self.count
        self.count += width
        while self.count >= 8:
            self.data.append(self.bits & 0xFF)
            self.bits >>= 8
            self.count -= 8

    def finish(self):
        if self.count:
            self.data.append(self.bits & 0xFF)
        return bytes(self.data)


def lzw_of_zeros(pixels, minimum_code_size=2):
    """LZW data for `pixels` pixels of colour 0 at the highest ratio: each
    code names a string one pixel longer than the last, and once the table is
    full (no clear code follows) the longest one is repeated."""
    clear = 1 << minimum_code_size
    width = minimum_code_size + 1
    next_code = clear + 2
    out = BitWriter()
    out.put(clear, width)

    def grow():
        nonlocal next_code, width
        if next_code < 4096:
            next_code += 1
            if next_code == (1 << width) and width < 12:
                width += 1

    out.put(0, width)
    left, length, longest = pixels - 1, 1, None
    while left > 0:
        if next_code < 4096:
            if length + 1 > left:
                break
            longest, length = next_code, length + 1
            out.put(longest, width)
            left -= length
            grow()
        else:
            if length > left:
                break
            out.put(longest, width)
            left -= length
    while left > 0:
        out.put(0, width)
        left -= 1
        grow()
    out.put(clear + 1, width)
    return out.finish()


def sub_blocks(data):
    pieces = [bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)]
    return b"".join(pieces) + b"\0"


def header(width, height, looping=True):
    screen = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF1, 0, 0)
    screen += bytes([0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255])  # four colours
    if looping:
        screen += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    return screen


def frame(x, y, width, height, lzw, delay=2):
    control = b"\x21\xf9\x04\x00" + struct.pack("<H", delay) + b"\0\0"
    descriptor = b"\x2c" + struct.pack("<HHHHB", x, y, width, height, 0)
    return control + descriptor + b"\x02" + sub_blocks(lzw)


one = lzw_of_zeros(1)
out("gif_65535_screen_1frame.gif", header(65535, 65535) + frame(0, 0, 1, 1, one) + b";")
scattered = b"".join(frame((i * 13) % 65535, (i * 7) % 65535, 1, 1, one) for i in range(5000))
out("gif_65535_screen_5000frames.gif", header(65535, 65535) + scattered + b";")
out("gif_20000_tiny_frames.gif", header(16, 16) + frame(0, 0, 1, 1, one) * 20000 + b";")
out("gif_lzw_bomb_10k.gif", header(10000, 10000) + frame(0, 0, 10000, 10000, lzw_of_zeros(10000 * 10000)) + b";")
eight = lzw_of_zeros(8000 * 8000)
out("gif_lzw_bomb_8k_x25.gif", header(8000, 8000) + frame(0, 0, 8000, 8000, eight, delay=10) * 25 + b";")
out("gif_frame_beyond_screen.gif", header(10, 10) + frame(0, 0, 60000, 60000, lzw_of_zeros(60000 * 60000)) + b";")
out("gif_truncated.gif", header(4000, 4000) + frame(0, 0, 4000, 4000, eight[:200])[:-1])
out("gif_zero_size.gif", header(0, 0) + frame(0, 0, 0, 0, one) + b";")
