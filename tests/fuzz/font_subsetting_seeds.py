#!/usr/bin/python3 -B
"""Writes the font subsetting harness's seeds into corpus/font_subsetting/:
each is one byte choosing how the program is embedded (see
FontSubsettingFuzzer.cpp) and a small font program: TrueType programs with
format 4, 6, 12 and 0 character maps, one whose encoding records all name one
subtable, the bare CID-keyed CFF program of the PDF analyser's seeds, and
bare CFF programs of simple fonts: in the standard encoding, and in their
own encodings (format 0, and format 1 with supplements); and Type 1
programs: in the standard encoding and their own, with subroutines, flex,
hint replacement, an accented glyph and div.
Usage: tests/fuzz/font_subsetting_seeds.py (from the project's root)"""
import os
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "hostile-files"))
from hostile import (cmap_format4, cmap_format12, cmap_table, simple_cff, t1_number, t1_square,  # noqa: E402
                     truetype_font, type1_font)

out = os.path.join(here, "corpus", "font_subsetting")
os.makedirs(out, exist_ok=True)


def write(name, mode, program):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode]) + program)


def cff_from_analyser_seed():
    """The CID-keyed CFF program of embedded_cff_font.pdf (object 13)."""
    data = open(os.path.join(here, "corpus", "pdf_analyser", "embedded_cff_font.pdf"), "rb").read()
    at = data.index(b"13 0 obj")
    start = data.index(b"stream\n", at) + len(b"stream\n")
    length = int(data[data.index(b"/Length", at) + 8:data.index(b">>", at)].split()[0])
    return data[start:start + length]


format0 = struct.pack(">HHH", 0, 262, 0) + bytes((c - 0x1F) % 20 if 0x20 <= c < 0x7F else 0 for c in range(256))
format6 = struct.pack(">HHHHH", 6, 10 + 2 * 95, 0, 0x20, 95) + b"".join(struct.pack(">H", 1 + c % 19)
                                                                          for c in range(95))
small = dict(glyph_count=24, points=5)
write("truetype_format4.bin", 0, truetype_font(**small))
write("truetype_cid.bin", 1, truetype_font(**small))
write("truetype_cid_mapped.bin", 2, truetype_font(**small))
write("cff_cid_keyed.bin", 3, cff_from_analyser_seed())
write("opentype_truetype.bin", 4, truetype_font(**small))
write("type0_loop.bin", 5, truetype_font(**small))
write("truetype_maps_of_every_format.bin", 0, truetype_font(**small, cmap=cmap_table(
    [(1, 0, 0), (3, 0, 1), (3, 1, 2), (3, 10, 3), (0, 3, 2)],
    [format0, format6, cmap_format4([(0x20, 0x7E, 1 - 0x20)]),
     cmap_format12([(0x20, 0x7E, 1), (0x100, 0x1FF, 3)])])))
write("truetype_records_naming_one_map.bin", 0, truetype_font(**small, cmap=cmap_table(
    [(3, 1, 0)] * 64, [cmap_format4([(2 * i, 2 * i + 1, 1 - 0x20) for i in range(200)])])))
write("truetype_unsorted_segments.bin", 0, truetype_font(**small, cmap=cmap_table(
    [(3, 1, 0)], [cmap_format4([(0x60, 0x7E, 1 - 0x20), (0x20, 0x5F, 1 - 0x20)])])))

# Simple fonts' compact programs (mode 6): glyphs named by standard strings
# (space 1, comma 13, A to Z 34 to 59, a to z 66 to 91, zero to nine 17 to 26) and by
# strings of their own, one glyph an accented letter built from two (seac).
latin = [1, 13] + list(range(34, 60)) + list(range(66, 92)) + list(range(17, 27))
own = [b"n%d" % i for i in range(12)] + [b"g7"]
seac = bytes([28, 0, 0, 28, 0, 0, 28, 0, 100, 28, 0, 0x41, 28, 0, 0xC2, 14])  # width 0, 0 100 A acute endchar
glyphs = [bytes([14])] + [bytes([28, 0, 0, 28, 0, 0, 21, 28, 1, 0, 6, 28, 1, 0, 7, 14])] * (len(latin) + 13)
write("type1c_standard_encoding.bin", 6, simple_cff(latin + [391 + i for i in range(13)], own))
write("type1c_own_encoding_format0.bin", 6, simple_cff(
    latin + [391 + i for i in range(13)], own, encoding=bytes([0, len(latin)]) + bytes(range(0x41, 0x41 + len(latin)))))
write("type1c_own_encoding_supplements.bin", 6, simple_cff(
    latin + [391 + i for i in range(13)], own,
    encoding=bytes([0x81, 1, 0x30, len(latin) - 1, 2, 0x80, 0, 34, 0x01, 0x01, 0x8D])))  # 0x80: A, 0x01: n6
write("type1c_seac.bin", 6, simple_cff(
    latin + [391 + i for i in range(13)] + [142, 125], own,  # OE built from A and acute
    char_strings=glyphs + [seac, bytes([28, 0, 50, 28, 0, 50, 21, 28, 0, 20, 6, 14])]))

# Type 1 programs (mode 7): glyphs named as the text's codes reach them.
n = t1_number
notdef = (b".notdef", n(0) + n(0) + b"\x0d\x0e")
t1_glyphs = [notdef] + [(name, t1_square(100 + i * 10)) for i, name in enumerate(
    [b"H", b"e", b"l", b"o", b"comma", b"space", b"zero", b"one", b"two", b"three", b"n5", b"g7", b"n0", b"A"])]
write("type1_standard_encoding.bin", 7, type1_font(t1_glyphs))
write("type1_own_encoding.bin", 7, type1_font(t1_glyphs, encoding={0x48: b"H", 0x65: b"e", 0x80: b"n5", 0xE9: b"n0"}))
flex_subrs = [n(3) + n(0) + b"\x0c\x10\x0c\x11\x0c\x11\x0c\x21\x0b", n(0) + n(1) + b"\x0c\x10\x0b",
              n(0) + n(2) + b"\x0c\x10\x0b", n(3) + n(1) + n(3) + b"\x0c\x10\x0c\x11\x0a\x0b",
              n(0) + n(40) + b"\x01" + n(400) + n(40) + b"\x01\x0b"]
flex = (n(1) + b"\x0a" + n(100) + n(0) + b"\x15" + n(2) + b"\x0a" +
        b"".join(n(dx) + n(dy) + b"\x15" + n(2) + b"\x0a" for dx, dy in
                 [(-50, 0), (30, 10), (20, 0), (20, 0), (30, -10), (50, 0)]) + n(50) + n(250) + n(0) + n(0) + b"\x0a")
flexed = (n(50) + n(600) + b"\x0d" + n(0) + n(50) + b"\x01" + n(0) + n(80) + b"\x03" + n(0) + b"\x04" + flex +
          n(500) + b"\x07" + n(4) + n(1) + n(3) + b"\x0c\x10\x0c\x11\x0a" + n(-200) + b"\x06\x09\x0e")
accented = n(50) + n(1800) + n(3) + b"\x0c\x0c\x0d" + n(20) + n(100) + n(300) + n(72) + n(194) + b"\x0c\x06"
acute = n(20) + n(300) + b"\x0d" + n(0) + b"\x04" + n(100) + n(100) + b"\x05" + n(-100) + b"\x06\x09\x0e"
write("type1_flex_hints_accents.bin", 7, type1_font(
    [notdef, (b"H", t1_square(300)), (b"e", flexed), (b"n5", accented), (b"acute", acute)], flex_subrs))
