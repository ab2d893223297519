#!/usr/bin/python3 -B
"""Valid PDFs that take a compressor long: COUNT of one thing.

    gen_pdf_workloads.py KIND COUNT OUT.pdf

KIND is one of
  distinct-images   COUNT pages, each drawing an image of its own of about
                    a megapixel (flat grey, a different size or shade each)
  flat-pages        COUNT pages sharing one small content stream
  lost-xref         flat-pages whose startxref points nowhere: a reader
                    finds every object again by scanning the whole file
  drawn-image       one page drawing one image COUNT times
  nested-arrays     one page whose dictionary holds arrays nested COUNT deep
"""
import sys
import zlib

from hostile import CATALOG, grey_image, page, page_tree, pdf, pdf_stream, write, zlib_of

kind, count, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
IMAGE = grey_image(128, 128, zlib.compress(bytes(range(256)) * 64))
objects = {1: CATALOG}
if kind == "distinct-images":
    # Pages are objects 10, 12, ...; their images 11, 13, ...; one content stream for all.
    objects[2] = page_tree(range(10, 10 + 2 * count, 2))
    objects[4] = pdf_stream(b"", b"q 612 0 0 792 0 0 cm /Im1 Do Q")
    pieces = {}
    for i in range(count):
        height = 1000 + i // 256
        shade = i % 256
        if shade not in pieces:
            pieces[shade] = zlib_of(shade, 1000 * 1000)
        data = zlib_of(shade, 1000 * height) if height != 1000 else pieces[shade]
        objects[10 + 2 * i] = page(4, b"<< /XObject << /Im1 %d 0 R >> >>" % (11 + 2 * i))
        objects[11 + 2 * i] = grey_image(1000, height, data)
elif kind in ("flat-pages", "lost-xref"):
    objects[2] = page_tree(range(10, 10 + count))
    objects[4] = pdf_stream(b"", b"0 0 m 612 792 l S")
    objects.update({10 + i: page(4) for i in range(count)})
elif kind == "drawn-image":
    objects[2] = page_tree([3])
    objects[3] = page(4, b"<< /XObject << /Im1 5 0 R >> >>")
    objects[4] = pdf_stream(b"/Filter /FlateDecode", zlib.compress(b"q 0.6 0 0 0.8 0 0 cm /Im1 Do Q\n" * count, 9))
    objects[5] = IMAGE
elif kind == "nested-arrays":
    objects[2] = page_tree([3])
    nested = b"[" * count + b"]" * count
    objects[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                  b"/Resources << /XObject << /Im1 5 0 R >> >> /PieceInfo << /Deep " + nested + b" >> >>")
    objects[4] = pdf_stream(b"", b"q 612 0 0 792 0 0 cm /Im1 Do Q")
    objects[5] = IMAGE
else:
    sys.exit("unknown kind " + kind)
document = pdf(objects)
if kind == "lost-xref":
    document = document[:document.rindex(b"startxref")] + b"startxref\n999\n%%EOF\n"
write(".", output, document)
