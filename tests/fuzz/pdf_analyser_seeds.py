#!/usr/bin/env python3
"""Writes the PDF analyser harness's hand-made seeds into corpus/pdf_analyser/:
pages that place images directly and through forms, a turned page, samples of
each bit depth the compressor reads, a JPEG image with a soft mask, object and
cross-reference streams, and encrypted copies (qpdf). Each stays a few KB.
Usage: tests/fuzz/pdf_analyser_seeds.py (from the project's root)"""
import os, struct, subprocess, zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "pdf_analyser")
os.makedirs(out, exist_ok=True)
jpeg = open(os.path.join(os.path.dirname(out), "still_image_readers", "small.jpg"), "rb").read()  # 8 x 6, RGB


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def pdf(objects):
    o = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(o)
        o += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    xref, size = len(o), max(objects) + 1
    o += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        o += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    o += b"trailer\n<< /Size %d /Root 1 0 R /Info 99 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(o)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def gradient(width, height, components):
    return bytes((x * 5 + y * 3 + c * 40) % 256 for y in range(height) for x in range(width) for c in range(components))


catalog = b"<< /Type /Catalog /Pages 2 0 R >>"
info = b"<< /Creator (seed) /Title <FEFF30C630B930C8> >>"
font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"

# Two pages, the second turned: an unfiltered RGB image drawn at two sizes,
# once through a form with its own /Matrix, and a line of text.
rgb = stream(b"/Type /XObject /Subtype /Image /Width 48 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8",
             gradient(48, 48, 3))
form = stream(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [2 0 0 2 10 10] /Resources << /XObject << /Im1 5 0 R >> >>",
              b"q 1 0 0 1 0 0 cm /Im1 Do Q")
write("placed_images.pdf", pdf({
    1: catalog,
    2: b"<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 /MediaBox [0 0 595 842] >>",
    3: b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 5 0 R /Fm1 6 0 R >> /Font << /F1 8 0 R >> >> /Contents 4 0 R >>",
    4: stream(b"", b"q 200 0 0 150 50 600 cm /Im1 Do Q q 100 0 0 100 300 300 cm /Fm1 Do Q BT /F1 12 Tf 72 72 Td (seed) Tj ET"),
    5: rgb, 6: form,
    7: b"<< /Type /Page /Parent 2 0 R /Rotate 90 /MediaBox [0 0 300 200] /Resources << /XObject << /Im1 5 0 R >> >> /Contents [9 0 R 10 0 R] >>",
    8: font,
    9: stream(b"/Filter /FlateDecode", zlib.compress(b"q 36 0 0")),
    10: stream(b"", b" 36 20 20 cm /Im1 Do Q"),
    99: info}))

# Grey samples at 1, 2, 4 and 16 bits (Flate, ASCIIHex, run-length), an
# ICC-based RGB image with /Decode, a JPEG with a soft mask.
def image(n, entries, data):
    return stream(b"/Type /XObject /Subtype /Image " + entries, data)

icc = stream(b"/N 3 /Alternate /DeviceRGB", b"\0" * 128)
names = b" ".join(b"/I%d %d 0 R" % (n, n) for n in range(10, 16))
draws = b" ".join(b"q 64 0 0 64 %d 100 cm /I%d Do Q" % (40 + 70 * (n - 10), n) for n in range(10, 16))
write("image_encodings.pdf", pdf({
    1: catalog,
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " + names + b" >> >> /Contents 4 0 R >>",
    4: stream(b"", draws),
    10: image(10, b"/Width 32 /Height 32 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
              zlib.compress(bytes([0xAA, 0x55, 0xF0, 0x0F]) * 32)),
    11: image(11, b"/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 2 /Filter /ASCIIHexDecode",
              gradient(4, 16, 1).hex().encode() + b">"),
    12: image(12, b"/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 4 /Filter /RunLengthDecode",
              b"".join(bytes([127]) + gradient(8, 16, 1)[i:i + 128] for i in range(0, 128, 128)) + b"\x80"),
    13: image(13, b"/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 16 /Filter [/FlateDecode]",
              zlib.compress(gradient(32, 16, 1))),
    14: image(14, b"/Width 16 /Height 16 /ColorSpace [/ICCBased 16 0 R] /BitsPerComponent 8 /Decode [1 0 1 0 1 0]",
              gradient(16, 16, 3)),
    15: image(15, b"/Width 8 /Height 6 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /SMask 17 0 R", jpeg),
    16: icc,
    17: image(17, b"/Width 8 /Height 6 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0 0 0]", gradient(8, 6, 1)),
    99: info}))

def truetype(glyph_count):
    """A TrueType font of `glyph_count` outlines after .notdef, mapped from
    U+0041 on by a format 4 subtable (3,1) and from byte 0x41 on by a format 0
    one (1,0), with a version 3 post table: the embedded-font subsetter's input."""
    import struct
    n = glyph_count + 1
    seed = 1

    def outline():
        # An octagon of scattered points: outlines that deflate as poorly as
        # real ones, so that dropping most of them is worth a rewrite.
        nonlocal seed
        points = []
        for _ in range(8):
            seed = (seed * 1103515245 + 12345) % 2 ** 31
            points.append((seed % 600, (seed >> 12) % 800))
        xs, ys = [x for x, _ in points], [y for _, y in points]
        deltas = lambda values: [b - a for a, b in zip([0] + values, values)]
        return struct.pack(">hhhhhHH8B8h8h", 1, min(xs), min(ys), max(xs), max(ys), 7, 0, *[1] * 8,
                           *deltas(xs), *deltas(ys))

    glyphs = [outline() for _ in range(n)]
    loca, glyf = [], b""
    for g in glyphs:
        loca.append(len(glyf) // 2)
        glyf += g
    loca.append(len(glyf) // 2)
    last = 0x41 + glyph_count - 1
    format4 = struct.pack(">HHHHHHH", 4, 32, 0, 4, 4, 1, 0) + struct.pack(">HH", last, 0xFFFF) + b"\0\0" + \
        struct.pack(">HH", 0x41, 0xFFFF) + struct.pack(">hh", 1 - 0x41, 1) + struct.pack(">HH", 0, 0)
    format0 = struct.pack(">HHH", 0, 262, 0) + bytes(c - 0x40 if 0x41 <= c <= min(last, 255) else 0 for c in range(256))
    cmap = struct.pack(">HH", 0, 2) + struct.pack(">HHI", 1, 0, 4 + 16) + struct.pack(">HHI", 3, 1, 4 + 16 + len(format0)) + format0 + format4
    tables = {
        b"cmap": cmap,
        b"glyf": glyf,
        b"head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000, 0, 0, 0, 0, 600, 800, 0, 8, 2, 0, 0),
        b"hhea": struct.pack(">Ihhh H hhh hhh hhhh h H", 0x10000, 800, -200, 0, 700, 0, 0, 600, 1, 0, 0, 0, 0, 0, 0, 0, n),
        b"hmtx": b"".join(struct.pack(">Hh", 700, 0) for _ in range(n)),
        b"loca": b"".join(struct.pack(">H", o) for o in loca),
        b"maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x10000, n, 8, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0),
        b"name": struct.pack(">HHH", 0, 0, 6),
        b"post": struct.pack(">IIhhIIIII", 0x30000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    directory = struct.pack(">IHHHH", 0x10000, len(tables), 128, 3, len(tables) * 16 - 128)
    offset, body = 12 + 16 * len(tables), b""
    for tag in sorted(tables):
        data = tables[tag]
        directory += tag + struct.pack(">III", 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return directory + body


# Two whole embedded fonts, one simple (WinAnsi) and one CID-keyed
# (Identity-H), each drawing three of its glyphs on the page and one more in
# an annotation's appearance.
program = truetype(120)
descriptor = lambda file: b"<< /Type /FontDescriptor /FontName /Squares /Flags 32 /FontBBox [0 0 600 800] " \
    b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 %d 0 R >>" % file
write("embedded_fonts.pdf", pdf({
    1: catalog,
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R /F2 20 0 R >> >> "
       b"/Contents 4 0 R /Annots [5 0 R] >>",
    4: stream(b"", b"BT /F1 24 Tf 72 700 Td (ABC) Tj /F2 24 Tf 0 -40 Td <000100020003> Tj [<0001> -200 <0004>] TJ ET"),
    5: b"<< /Type /Annot /Subtype /Stamp /Rect [72 500 200 540] /AP << /N 6 0 R >> >>",
    6: stream(b"/Type /XObject /Subtype /Form /BBox [0 0 128 40] /Resources << /Font << /S 10 0 R >> >>",
              b"BT /S 12 Tf 2 10 Td (D) Tj ET"),
    10: b"<< /Type /Font /Subtype /TrueType /BaseFont /Squares /FirstChar 65 /LastChar 68 /Widths [700 700 700 700] "
        b"/Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>",
    11: descriptor(12),
    12: stream(b"/Length1 %d" % len(program), program),
    20: b"<< /Type /Font /Subtype /Type0 /BaseFont /Squares /Encoding /Identity-H /DescendantFonts [21 0 R] >>",
    21: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Squares /CIDSystemInfo << /Registry (Adobe) "
        b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor 22 0 R /CIDToGIDMap /Identity /DW 700 >>",
    22: descriptor(23),
    23: stream(b"/Length1 %d" % len(program), program),
    99: info}))


def cff_index(entries):
    if not entries:
        return b"\0\0"
    offsets, at = [], 1
    for entry in entries:
        offsets.append(at)
        at += len(entry)
    offsets.append(at)
    return struct.pack(">HB", len(entries), 4) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(entries)


def cid_keyed_cff(n):
    """A bare CID-keyed CFF program of n glyphs, each but .notdef a square;
    glyph g has CID 2g (charset format 0)."""
    number = lambda v: b"\x1d" + struct.pack(">i", v)  # every offset as 5 bytes, so the layout is fixed
    square = bytes([139, 139, 21, 248, 136, 6, 248, 136, 7, 252, 136, 6, 14])  # 0 0 rmoveto 500 hlineto ... endchar
    char_strings = cff_index([bytes([14])] + [square] * (n - 1))
    charset = b"\0" + b"".join(struct.pack(">H", 2 * g) for g in range(1, n))
    fd_select = struct.pack(">BHHBH", 3, 1, 0, 0, n)
    private = bytes([139, 20])  # defaultWidthX 0

    def top(charset_at, select_at, strings_at, fds_at):
        return (number(391) + number(392) + number(0) + b"\x0c\x1e" + number(n) + b"\x0c\x22" +
                number(charset_at) + b"\x0f" + number(strings_at) + b"\x11" + number(select_at) + b"\x0c\x25" +
                number(fds_at) + b"\x0c\x24")

    head = b"\x01\x00\x04\x04" + cff_index([b"Squares"])
    strings = cff_index([b"Adobe", b"Identity"]) + cff_index([])
    start = len(head) + len(cff_index([top(0, 0, 0, 0)])) + len(strings)
    charset_at = start
    select_at = charset_at + len(charset)
    strings_at = select_at + len(fd_select)
    fds_at = strings_at + len(char_strings)
    private_at = fds_at + len(cff_index([number(0) + number(0) + b"\x12"]))
    fds = cff_index([number(len(private)) + number(private_at) + b"\x12"])
    return (head + cff_index([top(charset_at, select_at, strings_at, fds_at)]) + strings + charset + fd_select +
            char_strings + fds + private)


# A CID-keyed CFF program embedded whole (/CIDFontType0C), its CIDs not its
# glyph ids, three of its glyphs drawn.
cff_program = cid_keyed_cff(400)
write("embedded_cff_font.pdf", pdf({
    1: catalog,
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> >> "
       b"/Contents 4 0 R >>",
    4: stream(b"", b"BT /F1 24 Tf 72 700 Td <000200040006> Tj ET"),
    10: b"<< /Type /Font /Subtype /Type0 /BaseFont /Squares /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
    11: b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Squares /CIDSystemInfo << /Registry (Adobe) "
        b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor 12 0 R /DW 700 >>",
    12: b"<< /Type /FontDescriptor /FontName /Squares /Flags 4 /FontBBox [0 0 600 800] /ItalicAngle 0 "
        b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 13 0 R >>",
    13: stream(b"/Subtype /CIDFontType0C", cff_program),
    99: info}))

# The same documents as libqpdf's own writer packs them, and encrypted.
qpdf = "/usr/bin/qpdf"
if os.path.exists(qpdf):
    source = os.path.join(out, "placed_images.pdf")
    runs = [("object_streams.pdf", ["--object-streams=generate", "--compress-streams=y"]),
            ("encrypted_owner_aes256.pdf", ["--encrypt", "", "owner", "256", "--"]),
            ("encrypted_user_rc4.pdf", ["--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"])]
    for name, arguments in runs:
        subprocess.run([qpdf, *arguments, source, os.path.join(out, name)], check=True)
