"""Building blocks of the hostile-file generators: deflate streams of any
length made in constant time, PNG chunks, PDF files from numbered objects."""
import os
import struct
import zlib

_BLOCK = 1 << 16
_pieces = {}


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
    print(name, len(data))


def raw_deflate_of(byte, total):
    """A raw deflate stream inflating to `total` copies of `byte`. A block
    of them compressed after a full flush comes out the same each time: the
    stream is that piece repeated, so even gigabytes take no time to make."""
    whole, tail = divmod(total, _BLOCK)
    parts = []
    if whole:
        if byte not in _pieces:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            _pieces[byte] = c.compress(bytes([byte]) * _BLOCK) + c.flush(zlib.Z_FULL_FLUSH)
        parts.append(_pieces[byte] * whole)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    parts.append(c.compress(bytes([byte]) * tail) + c.flush())
    return b"".join(parts)


def adler32_of(byte, total):
    """Adler-32 of `total` copies of `byte`, in closed form."""
    a = (1 + byte * total) % 65521
    b = (total + byte * (total * (total + 1) // 2)) % 65521
    return (b << 16) | a


def zlib_of(byte, total):
    """A zlib stream inflating to `total` copies of `byte`."""
    return b"\x78\xda" + raw_deflate_of(byte, total) + struct.pack(">I", adler32_of(byte, total))


def zeros_zlib(total):
    return zlib_of(0, total)


# PNG

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, idat, colour_type=0, depth=8, before_idat=b""):
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + before_idat + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


# PDF

def pdf_stream(dictionary, data, length=None):
    declared = len(data) if length is None else length
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % declared + data + b"\nendstream"


def pdf(objects, root=1, version=b"1.5"):
    """A PDF of `objects` (number -> body) with a classic cross-reference
    table; numbers not given are free entries."""
    out = bytearray(b"%PDF-" + version + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[number]) if number in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
    return bytes(out)


CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"


def page_tree(kids):
    return (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d >>" % len(kids))


def page(contents, resources=b"<< >>", parent=2):
    return (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources " % parent + resources
            + b" /Contents %d 0 R >>" % contents)


def grey_image(width, height, data, extra=b""):
    """An image XObject of 8-bit grey pixels, deflated."""
    return pdf_stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                      b"/BitsPerComponent 8 /Filter /FlateDecode" % (width, height) + extra, data)


# TIFF

def tiff(width, height, strip=bytes(8), compression=1):
    """One IFD of one strip of 8-bit grey, little-endian."""
    tags = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, compression), (262, 3, 1),
            (273, 4, None), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    strip_offset = 8 + 2 + 12 * len(tags) + 4
    ifd = struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        value = strip_offset if value is None else value
        ifd += struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, 1, value)
    return b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + strip


# TrueType

def _sfnt_checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def _polygon_glyph(index, points):
    """A simple glyph of one closed contour of `points` on-curve points, each
    glyph its own shape so that glyphs differ."""
    xs = [100 + (index * 7 + 37 * p) % 800 for p in range(points)]
    ys = [(index * 13 + 53 * p) % 900 for p in range(points)]
    deltas_x = [xs[0]] + [xs[p] - xs[p - 1] for p in range(1, points)]
    deltas_y = [ys[0]] + [ys[p] - ys[p - 1] for p in range(1, points)]
    glyph = struct.pack(">hhhhh", 1, min(xs), min(ys), max(xs), max(ys))
    glyph += struct.pack(">HH", points - 1, 0) + b"\x01" * points
    glyph += struct.pack(">%dh" % points, *deltas_x) + struct.pack(">%dh" % points, *deltas_y)
    return glyph + b"\0" * (-len(glyph) % 4)


def cmap_format4(segments):
    """A format-4 subtable of (start, end, delta) segments; the closing
    0xFFFF segment is added. Its 16-bit length wraps past 64 KB, as a writer
    of such a table would leave it."""
    segments = list(segments) + [(0xFFFF, 0xFFFF, 1)]
    count = len(segments)
    body = struct.pack(">HHHH", count * 2, 0, 0, 0)
    body += b"".join(struct.pack(">H", end) for _, end, _ in segments) + b"\0\0"
    body += b"".join(struct.pack(">H", start) for start, _, _ in segments)
    body += b"".join(struct.pack(">H", delta & 0xFFFF) for _, _, delta in segments)
    body += b"\0\0" * count
    return struct.pack(">HHH", 4, (6 + len(body)) & 0xFFFF, 0) + body


def cmap_format12(groups):
    """A format-12 subtable of (first, last, glyph) groups, given as one
    bytes object of packed groups or as a list."""
    packed = groups if isinstance(groups, bytes) else b"".join(struct.pack(">III", *g) for g in groups)
    return struct.pack(">HHIII", 12, 0, 16 + len(packed), 0, len(packed) // 12) + packed


def cmap_table(records, subtables):
    """A cmap of encoding `records` (platform, encoding, index of a subtable)
    over `subtables` laid out once each after them."""
    offsets = []
    at = 4 + 8 * len(records)
    for subtable in subtables:
        offsets.append(at)
        at += len(subtable)
    head = struct.pack(">HH", 0, len(records))
    head += b"".join(struct.pack(">HHI", platform, encoding, offsets[index]) for platform, encoding, index in records)
    return head + b"".join(subtables)


def plain_cmap(glyph_count):
    """Windows Unicode: the printable ASCII codes on glyphs 1, 2, ..."""
    last = min(0x7E, 0x20 + glyph_count - 2)
    return cmap_table([(3, 1, 0)], [cmap_format4([(0x20, last, 1 - 0x20)])])


def truetype_font(glyph_count=400, points=24, cmap=None):
    """A TrueType program of `glyph_count` distinct polygon glyphs (glyph 0
    is .notdef) with the tables a subsetter and a viewer need."""
    glyphs = [_polygon_glyph(i, points) for i in range(glyph_count)]
    loca = [0]
    for glyph in glyphs:
        loca.append(loca[-1] + len(glyph))
    tables = {
        b"head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 1000, 0, 0,
                             0, 0, 1000, 1000, 0, 8, 2, 1, 0),
        b"hhea": struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 1000, 0, 0, 1000, 1, 0, 0,
                             0, 0, 0, 0, 0, glyph_count),
        b"maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, glyph_count, points, 1, 0, 0, 2, 0, 0, 0, 0, 0,
                             0, 0, 0),
        b"hmtx": b"".join(struct.pack(">Hh", 1000, 0) for _ in range(glyph_count)),
        b"loca": struct.pack(">%dI" % len(loca), *loca),
        b"glyf": b"".join(glyphs),
        b"cmap": cmap if cmap is not None else plain_cmap(glyph_count),
        b"post": struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    tags = sorted(tables)
    entry_selector = max(i for i in range(8) if (1 << i) <= len(tags))
    search_range = (1 << entry_selector) * 16
    out = struct.pack(">IHHHH", 0x00010000, len(tags), search_range, entry_selector, len(tags) * 16 - search_range)
    at = len(out) + 16 * len(tags)
    directory = b""
    body = b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag, _sfnt_checksum(data), at + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + directory + body


def truetype_font_objects(font_number, descriptor_number, program_number, program, name=b"Hostile"):
    """A simple TrueType font in WinAnsiEncoding over the embedded `program`:
    its dictionary, descriptor and deflated program stream."""
    return {
        font_number: b"<< /Type /Font /Subtype /TrueType /BaseFont /" + name + b" /FirstChar 32 /LastChar 126 "
                     b"/Widths [" + b" 1000" * 95 + b" ] /Encoding /WinAnsiEncoding /FontDescriptor %d 0 R >>"
                     % descriptor_number,
        descriptor_number: b"<< /Type /FontDescriptor /FontName /" + name + b" /Flags 32 /FontBBox [0 0 1000 1000] "
                           b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                           b"/FontFile2 %d 0 R >>" % program_number,
        program_number: pdf_stream(b"/Filter /FlateDecode /Length1 %d" % len(program), zlib.compress(program, 9)),
    }


def cff_index(entries):
    """A CFF INDEX of `entries`, its offsets four bytes each."""
    if not entries:
        return b"\0\0"
    offsets, at = [], 1
    for entry in entries:
        offsets.append(at)
        at += len(entry)
    offsets.append(at)
    return struct.pack(">HB", len(entries), 4) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(entries)


# A square of `size` units as a Type 2 charstring: rmoveto, three lines, endchar.
def cff_square(size):
    def number(v):
        return bytes([28]) + struct.pack(">h", v)
    return (number(0) + number(0) + bytes([21]) + number(size) + bytes([6]) + number(size) + bytes([7]) +
            number(-size) + bytes([6, 14]))


def simple_cff(sids, strings, encoding=b"\0\0", char_strings=None):
    """A bare CFF program of a simple font (/Type1C): glyph 0 .notdef and one
    glyph for each SID of `sids` (its charset, format 0; SIDs from 391 on are
    `strings`), each glyph g a square of 100 + g units unless `char_strings`
    are given; `encoding` is the font's own encoding as stored."""
    def number(v):
        return b"\x1d" + struct.pack(">i", v)  # every offset as 5 bytes, so the layout is fixed
    count = len(sids) + 1
    glyphs = char_strings or [bytes([14])] + [cff_square(100 + g % 800) for g in range(1, count)]
    charset = b"\0" + b"".join(struct.pack(">H", sid) for sid in sids)
    private = bytes([139, 20])  # defaultWidthX 0

    def top(charset_at, encoding_at, glyphs_at, private_at):
        return (number(charset_at) + b"\x0f" + number(encoding_at) + b"\x10" + number(glyphs_at) + b"\x11" +
                number(len(private)) + number(private_at) + b"\x12")

    head = b"\x01\x00\x04\x04" + cff_index([b"Hostile"])
    rest = cff_index(strings) + cff_index([])
    charset_at = len(head) + len(cff_index([top(0, 0, 0, 0)])) + len(rest)
    encoding_at = charset_at + len(charset)
    glyphs_at = encoding_at + len(encoding)
    private_at = glyphs_at + len(cff_index(glyphs))
    return (head + cff_index([top(charset_at, encoding_at, glyphs_at, private_at)]) + rest + charset + encoding +
            cff_index(glyphs) + private)


def type1c_font_objects(font_number, descriptor_number, program_number, program, encoding=b"/WinAnsiEncoding",
                        name=b"Compact", char_set=b""):
    """A simple font over the bare CFF `program` (/FontFile3 of /Type1C): its
    dictionary (`encoding` as its /Encoding, none when empty), descriptor
    (with `char_set` as its /CharSet when given) and deflated program stream."""
    return {
        font_number: b"<< /Type /Font /Subtype /Type1 /BaseFont /" + name + b" /FirstChar 32 /LastChar 126 "
                     b"/Widths [" + b" 1000" * 95 + b" ]" + (b" /Encoding " + encoding if encoding else b"") +
                     b" /FontDescriptor %d 0 R >>" % descriptor_number,
        descriptor_number: b"<< /Type /FontDescriptor /FontName /" + name + b" /Flags 4 /FontBBox [0 0 1000 1000] "
                           b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                           + (b"/CharSet (" + char_set + b") " if char_set else b"") +
                           b"/FontFile3 %d 0 R >>" % program_number,
        program_number: pdf_stream(b"/Subtype /Type1C /Filter /FlateDecode", zlib.compress(program, 9)),
    }


# --- Type 1 font programs ------------------------------------------------------------

def t1_number(value):
    """A Type 1 charstring operand."""
    if -107 <= value <= 107:
        return bytes([value + 139])
    if 108 <= value <= 1131:
        return bytes([(value - 108) // 256 + 247, (value - 108) % 256])
    if -1131 <= value <= -108:
        return bytes([(-value - 108) // 256 + 251, (-value - 108) % 256])
    return b"\xff" + struct.pack(">i", value)


def t1_encrypt(data, key, skip):
    out = bytearray()
    r = key
    for byte in bytes(skip) + data:
        c = byte ^ (r >> 8)
        out.append(c)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return bytes(out)


def type1_font(glyphs, subrs=(), encoding=None, name=b"Hostile", len_iv=4, subr_count=None, glyph_count=None):
    """A Type 1 program as a .t1 file holds it: `glyphs` (name, plain
    charstring) and `subrs` (plain charstrings) encrypted, the private part
    eexec-encrypted; `encoding` maps codes to names (None: StandardEncoding).
    `subr_count` and `glyph_count` are the counts the program declares."""
    clear = (b"%!PS-AdobeFont-1.0: " + name + b" 001.000\n11 dict begin\n/FontName /" + name + b" def\n"
             b"/FontType 1 def\n/PaintType 0 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
             b"/FontBBox {0 -200 1000 900} readonly def\n")
    if encoding is None:
        clear += b"/Encoding StandardEncoding def\n"
    else:
        clear += b"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
        clear += b"".join(b"dup %d /%s put\n" % (code, glyph) for code, glyph in sorted(encoding.items()))
        clear += b"readonly def\n"
    clear += b"currentdict end\ncurrentfile eexec\n"

    def entry(data):
        return t1_encrypt(data, 4330, len_iv) if len_iv >= 0 else data

    private = (b"dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
               b"/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n"
               b"/BlueValues [-10 0 500 510 700 710] def\n/StdHW [50] def\n/StdVW [80] def\n"
               b"/BlueScale 0.039625 def\n/lenIV %d def\n" % len_iv)
    private += b"/Subrs %d array\n" % (len(subrs) if subr_count is None else subr_count)
    for i, subr in enumerate(subrs):
        data = entry(subr)
        private += b"dup %d %d RD " % (i, len(data)) + data + b" NP\n"
    private += b"ND\n2 index /CharStrings %d dict dup begin\n" % (len(glyphs) if glyph_count is None else glyph_count)
    for glyph, code in glyphs:
        data = entry(code)
        private += b"/" + glyph + b" %d RD " % len(data) + data + b" ND\n"
    private += b"end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n"
    return clear + t1_encrypt(private, 55665, 4) + b"\n" + (b"0" * 64 + b"\n") * 8 + b"cleartomark\n"


def t1_square(size, width=600):
    """A glyph: hsbw, a hinted square from (50, 0) with closepath, endchar."""
    n = t1_number
    return (n(50) + n(width) + b"\x0d" + n(0) + n(size) + b"\x01" + n(0) + n(size) + b"\x03" + n(0) + b"\x04" +
            n(size) + b"\x06" + n(size) + b"\x07" + n(-size) + b"\x06" + b"\x09\x0e")


def type1_font_objects(font_number, descriptor_number, program_number, program, encoding=b"/WinAnsiEncoding"):
    """A simple Type 1 font drawn with a Type 1 program (/FontFile)."""
    clear = program.index(b"eexec") + 6
    trailer = program.rindex(b"\n" + b"0" * 64) + 1
    return {
        font_number: b"<< /Type /Font /Subtype /Type1 /BaseFont /Compact /FirstChar 32 /LastChar 255 "
                     b"/Widths [" + b"600 " * 224 + b"]" + (b" /Encoding " + encoding if encoding else b"") +
                     b" /FontDescriptor %d 0 R >>" % descriptor_number,
        descriptor_number: b"<< /Type /FontDescriptor /FontName /Compact /Flags 32 /FontBBox [0 -200 1000 900] "
                           b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile %d 0 R >>"
                           % program_number,
        program_number: pdf_stream(b"/Length1 %d /Length2 %d /Length3 %d" % (clear, trailer - clear,
                                                                             len(program) - trailer), program),
    }
