#!/usr/bin/python3 -B
"""Still images whose headers, chunks or data are built to exhaust a reader:
sizes past the pixel budget, decompression bombs, loops, truncations, and
files that are not what their names say.

    gen_images.py FOLDER
"""
import os
import struct
import sys
import zlib

from hostile import png, png_chunk, tiff, write, zeros_zlib

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def out(name, data):
    write(folder, name, data)


# PNG. A grey row is its filter byte and one byte a pixel: all zeros.
def grey_png_of_zeros(width, height, **kwargs):
    return png(width, height, zeros_zlib((1 + width) * height), **kwargs)


out("png_100k_header.png", png(100000, 100000, zlib.compress(bytes(1000))))
out("png_intmax_wide.png", png(0x7FFFFFFF, 1, zlib.compress(bytes(100))))
out("png_10k_bomb_in_budget.png", grey_png_of_zeros(10000, 10000))  # at the pixel budget
out("png_10001x10000_over_budget.png", grey_png_of_zeros(10001, 10000))
one_pixel = zlib.compress(bytes(2))
out("png_1x1_huge_ztxt.png", png(1, 1, one_pixel, before_idat=png_chunk(b"zTXt", b"Comment\0\0" + zeros_zlib(512 << 20))))
out("png_1x1_huge_iccp.png", png(1, 1, one_pixel, before_idat=png_chunk(b"iCCP", b"icc\0\0" + zeros_zlib(512 << 20))))
out("png_1x1_20000_text.png",
    png(1, 1, one_pixel, before_idat=png_chunk(b"tEXt", b"k\0" + b"v" * 10) * 20000))
whole = png(64, 64, zlib.compress((b"\0" + b"\x7f" * 64) * 64, 9))
out("png_truncated.png", whole[: len(whole) // 2])
out("png_1x1_idat_256m.png", png(1, 1, zeros_zlib(256 << 20)))  # far more data than one pixel needs
out("png_20000x100_wide.png", grey_png_of_zeros(20000, 100))
out("png_70000x10_wider_than_jpeg.png", grey_png_of_zeros(70000, 10))
out("png_10k_indexed.png", grey_png_of_zeros(10000, 10000, colour_type=3,
                                             before_idat=png_chunk(b"PLTE", bytes([0, 0, 0, 255, 255, 255]))))


# JPEG: one grey component, a quantisation table of ones, and Huffman tables
# of one code each (the DC difference 0, the AC end of block), so every 8 × 8
# block is two zero bits.
def jpeg_header(width, height, progressive=False):
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + bytes([1] * 64)
    sof = (b"\xff\xc2" if progressive else b"\xff\xc0") + struct.pack(">HBHHB", 11, 8, height, width, 1) + b"\x01\x11\x00"
    one_code = bytes([1] + [0] * 15) + b"\x00"
    dht = b"\xff\xc4" + struct.pack(">H", 20) + b"\x00" + one_code + b"\xff\xc4" + struct.pack(">H", 20) + b"\x10" + one_code
    return b"\xff\xd8" + dqt + sof + dht


def scan(start=0, end=63, high=0, low=0):
    return b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + bytes([start, end, (high << 4) | low])


out("jpeg_65500_header.jpg", jpeg_header(65500, 65500) + scan() + bytes(64) + b"\xff\xd9")
blocks = (10000 // 8) ** 2
out("jpeg_10k_in_budget.jpg", jpeg_header(10000, 10000) + scan() + bytes(blocks // 4 + 16) + b"\xff\xd9")
refinements = (scan(0, 0, 1, 0) + bytes(16)) * 20000
out("jpeg_progressive_20000_scans.jpg",
    jpeg_header(1000, 1000, progressive=True) + scan(0, 0) + bytes(125 * 125 // 8 + 8) + refinements + b"\xff\xd9")


# WebP: a lossless header claiming 16384 × 16384.
def riff(kind, payload):
    body = b"WEBP" + kind + struct.pack("<I", len(payload)) + payload
    return b"RIFF" + struct.pack("<I", len(body)) + body


out("webp_16384_header.webp", riff(b"VP8L", b"\x2f" + struct.pack("<I", 16383 | (16383 << 14)) + bytes(32)))




out("tiff_100k_header.tif", tiff(100000, 100000))
out("tiff_10k_deflate.tif", tiff(10000, 10000, zeros_zlib(10000 * 10000), compression=8))
looped = bytearray(tiff(16, 16, bytes(256)))
struct.pack_into("<I", looped, 8 + 2 + 12 * 9, 8)  # the next IFD is this one
out("tiff_ifd_loop.tif", bytes(looped))


# BMP: a BITMAPINFOHEADER of 24-bit pixels and 16 bytes of them.
def bmp(width, height):
    return (b"BM" + struct.pack("<IHHI", 54 + 16, 0, 0, 54)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 16, 0, 0, 0, 0) + bytes(16))


out("bmp_100k_header.bmp", bmp(100000, 100000))
out("bmp_intmin_height.bmp", bmp(4, -(2 ** 31)))

# Nothing, or text, under image names.
for name in ["empty.png", "empty.jpg", "empty.webp", "empty.heic", "empty.gif", "empty.pdf", "empty.mp4", "empty.tif"]:
    out(name, b"")
out("text_named.png", b"hello, not an image\n" * 10)
out("text_named.heic", b"hello, not an image\n" * 10)
