#!/usr/bin/python3 -B
"""Copies of one small file under names a shelf must take as they are:
control characters, leading dashes, lengths up to NAME_MAX, composed and
decomposed forms of the same Japanese name, bytes that are no UTF-8.

    gen_names.py SMALL_PNG FOLDER
"""
import os
import shutil
import sys
import unicodedata

source, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
japanese = "がぎぐ写真.png"
names = {
    "newline": "a\nb.png",
    "control": "c\x01\x1b[31mred\x7f.png",
    "leading_dash": "-o.png",
    "leading_dashdash": "--output=x.png",
    "spaces": "  spaced  .png",
    "len255": "n" * 251 + ".png",
    "len250": "m" * 246 + ".png",
    "len240": "k" * 236 + ".png",
    "dots": "...png",
    "dotonly_ext": ".png",
    "nfc": unicodedata.normalize("NFC", japanese),
    "nfd": unicodedata.normalize("NFD", japanese),
    # 83 three-byte characters and ".png": 253 bytes, within NAME_MAX
    "japanese253": "写" * 83 + ".png",
    "upper_ext": "UPPER.PNG",
    "colon": "file:x.png",
    "percent": "%2e%2e%2fx.png",
    "invalid_utf8": b"bad\xff\xfe.png",
}
for key, name in names.items():
    encoded = name if isinstance(name, bytes) else name.encode()
    shutil.copyfile(source, os.path.join(folder.encode(), encoded))
    print(key, repr(name), len(encoded))
