#!/usr/bin/python3 -B
"""Writes the font subsetting harness's seeds into corpus/font_subsetting/:
each is one byte choosing how the program is embedded (see
FontSubsettingFuzzer.cpp) and a small font program: TrueType programs with
format 4, 6, 12 and 0 character maps, one whose encoding records all name one
subtable, and the bare CID-keyed CFF program of the PDF analyser's seeds.
Usage: tests/fuzz/font_subsetting_seeds.py (from the project's root)"""
import os
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "hostile-files"))
from hostile import cmap_format4, cmap_format12, cmap_table, truetype_font  # noqa: E402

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
