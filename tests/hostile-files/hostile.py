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
