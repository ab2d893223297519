#!/usr/bin/env python3
"""Writes the PDF analyser harness's hand-made seeds into corpus/pdf_analyser/:
pages that place images directly and through forms, a turned page, samples of
each bit depth the compressor reads, a JPEG image with a soft mask, object and
cross-reference streams, and encrypted copies (qpdf). Each stays a few KB.
Usage: tests/fuzz/pdf_analyser_seeds.py (from the project's root)"""
import os, subprocess, zlib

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

# The same documents as libqpdf's own writer packs them, and encrypted.
qpdf = "/usr/bin/qpdf"
if os.path.exists(qpdf):
    source = os.path.join(out, "placed_images.pdf")
    runs = [("object_streams.pdf", ["--object-streams=generate", "--compress-streams=y"]),
            ("encrypted_owner_aes256.pdf", ["--encrypt", "", "owner", "256", "--"]),
            ("encrypted_user_rc4.pdf", ["--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"])]
    for name, arguments in runs:
        subprocess.run([qpdf, *arguments, source, os.path.join(out, name)], check=True)
