#!/usr/bin/python3 -B
"""Pictures of a few bytes, within the pixel budget, that cost gigabytes to
a reader or a writer that holds too much of them at once:

- animated WebP files of a few hundred bytes whose canvas is at the pixel
  budget (10000 x 10000): every frame is a lossless bitstream of one colour
  whose five prefix codes each hold a single symbol, so its pixels take no
  bits at all. A reader that holds a full canvas per frame (or two, as
  libwebp's animation decoder does) spends gigabytes on them;
- grey PNG strips of 100,000,000 x 1 and 1 x 100,000,000 pixels and a TIFF
  of the latter (100-200 KB each), whose resize holds floats and weights per
  column or row;
- a grey JPEG 65500 pixels wide, within the pixel budget and far beyond the
  longest side a WebP can have.

    gen_image_budgets.py FOLDER
"""
import os
import struct
import sys

from hostile import png, tiff, write, zeros_zlib

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


class Bits:
    """VP8L's bit order: each value's low bit first, from each byte's low bit."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, bits):
        self.value |= value << self.count
        self.count += bits

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def one_colour_vp8l(width, height, argb):
    bits = Bits()
    bits.put(0x2F, 8)  # signature
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(1, 1)  # alpha is used
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # no meta prefix codes
    alpha, red, green, blue = (argb >> 24) & 255, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
    for symbol in (green, red, blue, alpha, 0):  # green, red, blue, alpha, distance
        bits.put(1, 1)  # a simple code
        bits.put(0, 1)  # of one symbol
        bits.put(1, 1)  # of eight bits
        bits.put(symbol, 8)
    return bits.bytes()


def chunk(kind, payload):
    return kind + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


def u24(value):
    return struct.pack("<I", value)[:3]


def animated_webp(canvas, frames, frame_size=None):
    """`frames` frames on a canvas x canvas square, each frame_size square
    (the whole canvas by default) at the top left, a different colour each."""
    side = frame_size or canvas
    body = chunk(b"VP8X", bytes([0x12, 0, 0, 0]) + u24(canvas - 1) + u24(canvas - 1))
    body += chunk(b"ANIM", struct.pack("<IH", 0, 0))
    for index in range(frames):
        colour = 0xFF000000 | ((index * 40) & 255) << 16 | 0x7800 | 0xC8
        frame = u24(0) + u24(0) + u24(side - 1) + u24(side - 1) + u24(100) + bytes([0])
        body += chunk(b"ANMF", frame + chunk(b"VP8L", one_colour_vp8l(side, side, colour)))
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body


write(folder, "webp_anim_10k_2frames.webp", animated_webp(10000, 2))
write(folder, "webp_anim_10k_20frames.webp", animated_webp(10000, 20))
# A small first frame on the same canvas: the canvas alone is the cost.
write(folder, "webp_anim_10k_small_frames.webp", animated_webp(10000, 2, frame_size=16))

# PNG: grey rows of zeros, each a filter byte and one byte a pixel.
write(folder, "png_strip_1e8x1_grey.png", png(100_000_000, 1, zeros_zlib(1 + 100_000_000)))
write(folder, "png_strip_1x1e8_grey.png", png(1, 100_000_000, zeros_zlib(2 * 100_000_000)))




# TIFF: one deflated strip of grey zeros.
write(folder, "tiff_strip_1x1e8_grey.tif", tiff(1, 100_000_000, zeros_zlib(100_000_000), compression=8))


# JPEG: one grey component, a quantisation table of ones, and Huffman tables
# of one code each (the DC difference 0, the AC end of block), so every 8 x 8
# block is two zero bits.
def grey_jpeg(width, height):
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + bytes([1] * 64)
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, height, width, 1) + b"\x01\x11\x00"
    one_code = bytes([1] + [0] * 15) + b"\x00"
    dht = (b"\xff\xc4" + struct.pack(">H", 20) + b"\x00" + one_code
           + b"\xff\xc4" + struct.pack(">H", 20) + b"\x10" + one_code)
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + bytes([0, 63, 0])
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    return b"\xff\xd8" + dqt + sof + dht + sos + bytes(blocks // 4 + 16) + b"\xff\xd9"


write(folder, "jpeg_65500x1500_wide.jpg", grey_jpeg(65500, 1500))
