#!/usr/bin/python3 -B
"""PDFs built to exhaust a reader or a compressor: streams that inflate to
gigabytes, lying lengths, forms that draw themselves or fan out, cyclic page
trees, bogus image dictionaries, broken files, and documents of very many
pages, images or drawings.

    gen_pdfs.py FOLDER    (after gen_images.py into the same FOLDER: two
                           documents embed its JPEGs)
"""
import os
import random
import sys
import zlib

from hostile import CATALOG, grey_image, page, page_tree, pdf, pdf_stream, write, zlib_of

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def out(name, data):
    write(folder, name, data)


DRAW = b"q 612 0 0 792 0 0 cm /Im1 Do Q"
WITH_IMAGE = b"<< /XObject << /Im1 5 0 R >> >>"
IMAGE = grey_image(128, 128, zlib.compress(bytes(range(256)) * 64))


def one_page(contents, image=IMAGE, more=None):
    """A document of one page drawing object 5 (an image) by `contents`."""
    return pdf({1: CATALOG, 2: page_tree([3]), 3: page(4, WITH_IMAGE), 4: contents, 5: image, **(more or {})})


out("pdf_flate_1g_content.pdf", one_page(pdf_stream(b"/Filter /FlateDecode", zlib_of(ord(" "), 1 << 30))))
out("pdf_image_flate_2g.pdf", one_page(pdf_stream(b"", DRAW), image=grey_image(46341, 46341, zlib_of(0, 2 << 30))))
out("pdf_length_lie_big.pdf", one_page(pdf_stream(b"", DRAW, length=10_000_000)))
out("pdf_length_lie_negative.pdf", one_page(pdf_stream(b"", DRAW, length=-5)))


def form(drawn):
    """A form drawing the image and then form `drawn`."""
    return pdf_stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Fa %d 0 R "
                      b"/Im1 5 0 R >> >>" % drawn, b"q /Im1 Do Q /Fa Do")


def drawing_form(resources):
    return pdf({1: CATALOG, 2: page_tree([3]), 3: page(4, resources), 4: pdf_stream(b"", b"/Fm1 Do"), 5: IMAGE})


with_form = b"<< /XObject << /Fm1 6 0 R /Im1 5 0 R >> >>"
out("pdf_cyclic_forms.pdf", pdf({1: CATALOG, 2: page_tree([3]), 3: page(4, with_form), 4: pdf_stream(b"", b"/Fm1 Do"),
                                 5: IMAGE, 6: form(7), 7: form(6)}))
out("pdf_self_form.pdf", pdf({1: CATALOG, 2: page_tree([3]), 3: page(4, with_form), 4: pdf_stream(b"", b"/Fm1 Do"),
                              5: IMAGE, 6: form(6)}))

# Ten levels of forms, each drawing the next ten times: 10^9 draws of the image.
fan_out = {1: CATALOG, 2: page_tree([3]), 3: page(4, b"<< /XObject << /F0 10 0 R /Im1 5 0 R >> >>"),
           4: pdf_stream(b"", b"/F0 Do"), 5: IMAGE}
for level in range(10):
    last = level == 9
    resources = b"<< /XObject << /Im1 5 0 R >> >>" if last else b"<< /XObject << /F0 %d 0 R /Im1 5 0 R >> >>" % (11 + level)
    body = b"q 1 0 0 1 0 0 cm /Im1 Do Q" if last else b"/F0 Do " * 10
    fan_out[10 + level] = pdf_stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources, body)
out("pdf_form_fanout.pdf", pdf(fan_out))

shared = {1: CATALOG, 2: page_tree(range(10, 20010)), 4: pdf_stream(b"", DRAW), 5: IMAGE}
shared.update({10 + i: page(4, WITH_IMAGE) for i in range(20000)})
out("pdf_20000_pages.pdf", pdf(shared))

# Image dictionaries no reader should trust.
bogus = {
    "bpc0": b"/Width 128 /Height 128 /ColorSpace /DeviceGray /BitsPerComponent 0",
    "bpc3": b"/Width 128 /Height 128 /ColorSpace /DeviceGray /BitsPerComponent 3",
    "bpc64": b"/Width 128 /Height 128 /ColorSpace /DeviceGray /BitsPerComponent 64",
    "bpcneg": b"/Width 128 /Height 128 /ColorSpace /DeviceGray /BitsPerComponent -8",
    "bpc_string": b"/Width 128 /Height 128 /ColorSpace /DeviceGray /BitsPerComponent (eight)",
    "width_huge": b"/Width 2147483647 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
    "width_neg": b"/Width -128 /Height -128 /ColorSpace /DeviceGray /BitsPerComponent 8",
    "cs_indexed_bad": b"/Width 128 /Height 128 /ColorSpace [/Indexed /DeviceRGB 255 <00>] /BitsPerComponent 8",
    "cs_cmyk_short": b"/Width 128 /Height 128 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
    "cs_cyclic": b"/Width 128 /Height 128 /ColorSpace 6 0 R /BitsPerComponent 8",
}
for name, dictionary in bogus.items():
    image = pdf_stream(b"/Type /XObject /Subtype /Image /Filter /FlateDecode " + dictionary,
                       zlib.compress(bytes(range(256)) * 64))
    more = {6: b"[/ICCBased 7 0 R]", 7: pdf_stream(b"/N 1 /Alternate 6 0 R", b"")} if name == "cs_cyclic" else {}
    out("pdf_img_%s.pdf" % name, one_page(pdf_stream(b"", DRAW), image=image, more=more))


def dct_image(width, height, jpeg):
    return pdf_stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                      b"/BitsPerComponent 8 /Filter /DCTDecode" % (width, height), jpeg)


for jpeg_name, pdf_name, size in [("jpeg_65500_header.jpg", "pdf_dct_65500.pdf", 64),
                                  ("jpeg_10k_in_budget.jpg", "pdf_dct_10k.pdf", 10000)]:
    jpeg_path = os.path.join(folder, jpeg_name)
    if os.path.exists(jpeg_path):
        with open(jpeg_path, "rb") as jpeg:
            out(pdf_name, one_page(pdf_stream(b"", DRAW), image=dct_image(size, size, jpeg.read())))

out("pdf_cyclic_pagetree.pdf", pdf({1: CATALOG, 2: b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                                    3: page(4, WITH_IMAGE), 4: pdf_stream(b"", DRAW), 5: IMAGE}))
good = one_page(pdf_stream(b"", DRAW))
out("pdf_truncated.pdf", good[: len(good) * 2 // 3])
out("pdf_garbage.pdf", b"%PDF-1.7\n" + random.Random(56).randbytes(4096))
