#!/usr/bin/python3 -B
"""A PDF of one page drawing nested forms: LEVELS levels, each drawing the
next FAN times, the last one a 128 × 128 image, so FAN^(LEVELS-1) draws of it.

    gen_fanout_pdf.py LEVELS FAN OUT.pdf
"""
import sys
import zlib

from hostile import CATALOG, grey_image, page, page_tree, pdf, pdf_stream, write

levels, fan, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
objects = {1: CATALOG, 2: page_tree([3]), 3: page(4, b"<< /XObject << /F0 10 0 R >> >>"),
           4: pdf_stream(b"", b"/F0 Do"), 5: grey_image(128, 128, zlib.compress(bytes(range(256)) * 64))}
for level in range(levels):
    last = level == levels - 1
    resources = b"<< /XObject << /Im1 5 0 R >> >>" if last else b"<< /XObject << /F0 %d 0 R >> >>" % (11 + level)
    body = b"q 612 0 0 792 0 0 cm /Im1 Do Q" if last else b"/F0 Do " * fan
    objects[10 + level] = pdf_stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources, body)
write(".", output, pdf(objects))
