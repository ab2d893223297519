#!/usr/bin/python3 -B
"""PDFs whose embedded fonts are built to crash or stall the font subsetting
of a compression: Type 0 fonts whose descendants lead back to themselves,
character maps of tens of thousands of encoding records or millions of
groups, one program shared by hundreds of thousands of font dictionaries,
and bare compact fonts of simple fonts (/Type1C) with two glyphs of one name,
a code their own encoding gives twice, or 65,000 glyphs each named in their
strings, and Type 1 programs (/FontFile) whose charstrings call themselves,
flood the stack or declare counts past their end, beside one that uses
flex, hint replacement, accented glyphs and div soundly. Each document but the first also shows text in a sound
embedded TrueType font (/F1), which a compression may still subset.

    gen_font_pdfs.py FOLDER [FONT_DICTIONARIES]   (300000 by default)
"""
import os
import struct
import sys

from hostile import (CATALOG, cmap_format4, cmap_format12, cmap_table, page, page_tree, pdf, pdf_stream,
                     simple_cff, t1_number, t1_square, truetype_font, truetype_font_objects, type1_font,
                     type1_font_objects, type1c_font_objects, write)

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

# Type 1 programs (/F2, objects 8 to 10, font name /Compact) with 400 glyphs
# more than they show, shown as "AB" in their own encoding.
T1_FILLERS = [(b"g%d" % i, t1_square(100 + i % 300)) for i in range(400)]
T1_CODES = {0x41: b"A", 0x42: b"B"}
n = t1_number


def type1_pdf(name, glyphs, subrs=(), **options):
    program = type1_font([(b".notdef", n(0) + n(0) + b"\x0d\x0e")] + glyphs + T1_FILLERS, subrs,
                         encoding=options.pop("encoding", T1_CODES), **options)
    write(folder, name, with_fonts(b"/F2 8 0 R", {**sound_font(), **type1_font_objects(8, 9, 10, program,
                                                                                       encoding=b"")}, A_AND_B))


# A subroutine that calls itself, without end.
type1_pdf("font_type1_subr_calls_itself.pdf", [(b"A", n(50) + n(600) + b"\x0d" + n(0) + b"\x0a\x0e"),
                                                (b"B", t1_square(400))], [n(0) + b"\x0a\x0b"])

# 100,000 operands before one operator.
type1_pdf("font_type1_stack_flood.pdf", [(b"A", n(50) + n(600) + b"\x0d" + n(7) * 100000 + b"\x0e"),
                                         (b"B", t1_square(400))])

# A thousand million subroutines and glyphs declared, a handful there.
type1_pdf("font_type1_counts_past_the_end.pdf", [(b"A", t1_square(300)), (b"B", t1_square(400))],
          [n(3) + b"\x0b"], subr_count=10 ** 9, glyph_count=10 ** 9)

# A sound program: A drawn with a flex (subroutines 0 to 2) and its hints
# replaced halfway (subroutine 3 then 4), B an accented glyph (seac: A with
# the acute accent, standard codes 65 and 194), its width through div.
flex_subrs = [n(3) + n(0) + b"\x0c\x10\x0c\x11\x0c\x11\x0c\x21\x0b",  # 0: flex end
              n(0) + n(1) + b"\x0c\x10\x0b",  # 1: flex start
              n(0) + n(2) + b"\x0c\x10\x0b",  # 2: a flex point
              n(3) + n(1) + n(3) + b"\x0c\x10\x0c\x11\x0a\x0b",  # 3: hint replacement
              n(0) + n(40) + b"\x01" + n(400) + n(40) + b"\x01\x0b"]  # 4: the new stems
flex = (n(1) + b"\x0a" + n(100) + n(0) + b"\x15" + n(2) + b"\x0a" +
        b"".join(n(dx) + n(dy) + b"\x15" + n(2) + b"\x0a" for dx, dy in
                 [(-50, 0), (30, 10), (20, 0), (20, 0), (30, -10), (50, 0)]) +
        n(50) + n(250) + n(0) + n(0) + b"\x0a")
glyph_a = (n(50) + n(600) + b"\x0d" + n(0) + n(50) + b"\x01" + n(0) + n(80) + b"\x03" +
           n(0) + b"\x04" + flex + n(500) + b"\x07" + n(4) + n(1) + n(3) + b"\x0c\x10\x0c\x11\x0a" +
           n(-200) + b"\x06" + b"\x09\x0e")
glyph_b = n(50) + n(1800) + n(3) + b"\x0c\x0c\x0d" + n(20) + n(100) + n(300) + n(65) + n(194) + b"\x0c\x06"
type1_pdf("font_type1_flex_hints_accents.pdf",
          [(b"A", glyph_a), (b"B", glyph_b), (b"acute", n(20) + n(300) + b"\x0d" + n(0) + b"\x04" +
                                             n(100) + n(100) + b"\x05" + n(-100) + b"\x06\x09\x0e")],
          flex_subrs)
