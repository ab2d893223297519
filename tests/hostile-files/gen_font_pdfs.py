#!/usr/bin/python3 -B
"""PDFs whose embedded fonts are built to crash or stall the font subsetting
of a compression: Type 0 fonts whose descendants lead back to themselves,
character maps of tens of thousands of encoding records or millions of
groups, one program shared by hundreds of thousands of font dictionaries,
and bare compact fonts of simple fonts (/Type1C) with two glyphs of one name,
a code their own encoding gives twice, or 65,000 glyphs each named in their
strings. Each document but the first also shows text in a sound
embedded TrueType font (/F1), which a compression may still subset.

    gen_font_pdfs.py FOLDER [FONT_DICTIONARIES]   (300000 by default)
"""
import os
import struct
import sys

from hostile import (CATALOG, cmap_format4, cmap_format12, cmap_table, page, page_tree, pdf, pdf_stream,
                     simple_cff, truetype_font, truetype_font_objects, type1c_font_objects, write)

folder = sys.argv[1]
font_dictionaries = int(sys.argv[2]) if len(sys.argv) > 2 else 300000
os.makedirs(folder, exist_ok=True)

TEXT = b"BT /F1 24 Tf 72 700 Td (Hostile fonts 0123 xyz) Tj ET"
# Every printable ASCII code, for the fonts whose look-ups are the hazard.
EVERY_CODE = (b"BT /F1 6 Tf 10 700 Td ("
              + bytes(range(0x20, 0x7F)).replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
              + b") Tj ET")


def with_fonts(fonts, objects, text=TEXT):
    """One page showing `text` with /F1 (objects 5 to 7) and naming `fonts`
    besides in its resources."""
    resources = b"<< /Font << /F1 5 0 R " + fonts + b" >> >>"
    return pdf({1: CATALOG, 2: page_tree([3]), 3: page(4, resources), 4: pdf_stream(b"", text), **objects})


def sound_font(cmap=None):
    return truetype_font_objects(5, 6, 7, truetype_font(cmap=cmap))


def type0(descendants):
    return (b"<< /Type /Font /Subtype /Type0 /BaseFont /L /Encoding /Identity-H /DescendantFonts ["
            + b" ".join(b"%d 0 R" % d for d in descendants) + b"] >>")


# A Type 0 font that is its own descendant, alone on its page, and then
# beside a sound font; two Type 0 fonts that are each other's descendant.
write(folder, "font_type0_self.pdf",
      pdf({1: CATALOG, 2: page_tree([3]), 3: page(4, b"<< /Font << /F2 5 0 R >> >>"),
           4: pdf_stream(b"", b"BT /F2 12 Tf (\x00\x01) Tj ET"), 5: type0([5])}))
write(folder, "font_type0_self_beside.pdf", with_fonts(b"/F2 8 0 R", {**sound_font(), 8: type0([8])}))
write(folder, "font_type0_pair.pdf", with_fonts(b"/F2 8 0 R", {**sound_font(), 8: type0([9]), 9: type0([8])}))

# 65,535 encoding records, every one naming the same format-4 subtable of
# 32,767 segments (sorted, as the format wants: codes in pairs on glyphs).
segments = [(2 * i, 2 * i + 1, 1 - 0x20) for i in range(32766)]
records = [(3, 1, 0)] * 65535
write(folder, "font_cmap_65535_records.pdf",
      with_fonts(b"", sound_font(cmap_table(records, [cmap_format4(segments)])), EVERY_CODE))

# One format-12 subtable of 4,000,000 groups, each the same printable codes,
# named by 65,535 encoding records.
write(folder, "font_cmap_4m_groups.pdf",
      with_fonts(b"", sound_font(cmap_table([(3, 10, 0)] * 65535,
                                            [cmap_format12(struct.pack(">III", 0x20, 0x7E, 1) * 4000000)])),
                 EVERY_CODE))

# One format-12 subtable of 1,000,000 sorted groups of one code each.
groups = b"".join(struct.pack(">III", code, code, 1 + code % 300) for code in range(0x20, 0x20 + 1000000))
write(folder, "font_cmap_sorted_groups.pdf",
      with_fonts(b"", sound_font(cmap_table([(3, 10, 0)], [cmap_format12(groups)])), EVERY_CODE))

# Font dictionaries by the hundred thousand, all drawing with the one
# embedded program of /F1, all named by the page; a few of them show text.
many = {**sound_font()}
names = []
for i in range(font_dictionaries):
    many[8 + i] = b"<< /Type /Font /Subtype /TrueType /BaseFont /Hostile /Encoding /WinAnsiEncoding " \
                  b"/FontDescriptor 6 0 R >>"
    names.append(b"/G%d %d 0 R" % (i, 8 + i))
shown = b" ".join(b"BT /G%d 12 Tf 72 %d Td (Many %d) Tj ET" % (i, 100 + i, i) for i in range(0, font_dictionaries,
                                                                                           max(1, font_dictionaries // 50)))
write(folder, "font_many_dictionaries.pdf", with_fonts(b" ".join(names), many, TEXT + b" " + shown))

# Bare compact fonts of simple fonts (/F2, objects 8 to 10) beside the sound
# font, each with 400 glyphs more than it shows, so that a subset would pay.
# Standard strings: A is SID 34, B 35; names from SID 391 on are the font's own.
fillers = [b"g%d" % i for i in range(400)]
filler_sids = [391 + i for i in range(400)]
A_AND_B = TEXT + b" BT /F2 24 Tf 72 600 Td (AB) Tj ET"

# Two glyphs named A, the second one larger: viewers draw the first.
write(folder, "font_type1c_duplicate_names.pdf",
      with_fonts(b"/F2 8 0 R", {**sound_font(), **type1c_font_objects(8, 9, 10, simple_cff(
          [34, 34, 35] + filler_sids, fillers))}, A_AND_B))

# The font's own encoding (format 0: a code per glyph from glyph 1) gives A
# to glyphs 1 and 2; the font has no /Encoding, so the codes are the font's.
write(folder, "font_type1c_code_twice.pdf",
      with_fonts(b"/F2 8 0 R", {**sound_font(), **type1c_font_objects(8, 9, 10, simple_cff(
          [34, 36, 35] + filler_sids, fillers, encoding=bytes([0, 3, 0x41, 0x41, 0x42])), encoding=b"")}, A_AND_B))

# 65,001 glyphs, each but .notdef with a name of its own (65,000 strings, SIDs
# up to 65,390); the font's own encoding gives the printable codes to glyphs
# 1 to 95 (format 1, one range). Its descriptor lists every glyph's name in
# /CharSet.
many_names = [b"n%d" % i for i in range(65000)]
write(folder, "font_type1c_65000_names.pdf",
      with_fonts(b"/F2 8 0 R", {**sound_font(), **type1c_font_objects(8, 9, 10, simple_cff(
          [391 + i for i in range(65000)], many_names,
          encoding=bytes([1, 1, 0x20, 94])), encoding=b"", char_set=b"".join(b"/" + n for n in many_names))},
          TEXT + b" BT /F2 6 Tf 10 600 Td (" + bytes(range(0x41, 0x5B)) + b") Tj ET"))
