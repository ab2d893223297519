#!/usr/bin/python3 -B
"""Pictures a clipboard owner offers under every image type it can name, each
a few bytes (or kilobytes) of 10,000 × 10,000 pixels that a whole decode makes
hundreds of megabytes of: a one-colour lossless WebP, one cut short halfway,
and a HEIC grid of 400 tiles that all are the same few hundred bytes.

    gen_clipboard_owner.py FOLDER
"""
import os
import struct
import subprocess
import sys
import tempfile

from hostile import write

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def out(name, data):
    write(folder, name, data)


def riff(kind, payload):
    if len(payload) % 2:
        payload += b"\0"
    body = b"WEBP" + kind + struct.pack("<I", len(payload)) + payload
    return b"RIFF" + struct.pack("<I", len(body)) + body


class Bits:
    """A little-endian bit writer, as VP8L reads its stream."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, count):
        self.value |= value << self.count
        self.count += count

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def one_colour_lossless(width, height):
    """A lossless WebP whose five prefix codes each hold one symbol: every
    pixel takes no bits, so the whole picture is a handful of bytes."""
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(0, 1)  # no alpha
    bits.put(0, 3)  # version 0
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # one set of prefix codes for the whole picture
    for _ in range(5):
        bits.put(1, 1)  # a simple code
        bits.put(0, 1)  # of one symbol
        bits.put(0, 1)  # given in one bit
        bits.put(0, 1)  # symbol 0
    return riff(b"VP8L", bits.bytes())


def cut_short_lossless(width, height, fraction):
    """A lossless WebP whose pixels are copies of the one to their left, 4096
    at a time (a bit for the code and ten for the length), the stream ending
    after `fraction` of the picture: the decoder fills that much of it, then
    fails for want of bits."""
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(0, 4)  # no alpha, version 0
    bits.put(0, 3)  # no transform, no colour cache, one set of prefix codes
    # Green: a normal code whose two symbols, the literal 0 and the length
    # prefix 23, take one bit each. Its code lengths are coded with 18 (a
    # run of zeros) in one bit, 0 and 1 in two.
    bits.put(0, 1)
    bits.put(0, 4)  # lengths of the code-length symbols 17, 18, 0, 1
    for length in (0, 1, 2, 2):
        bits.put(length, 3)
    bits.put(0, 1)  # every symbol's length follows

    def code_length(symbol, repeat=None):
        if symbol == 18:
            bits.put(0, 1)
            bits.put(repeat - 11, 7)
        else:
            bits.put(1, 1)
            bits.put(symbol, 1)

    code_length(1)  # the literal 0
    code_length(18, 138)
    code_length(18, 138)
    code_length(0)
    code_length(0)
    code_length(1)  # symbol 279: the length prefix 23
    for _ in range(3):  # red, blue, alpha: the one symbol 0
        bits.put(0b0001, 4)
    bits.put(0b1001, 4)  # distance: the one symbol 1, the pixel to the left
    bits.put(0, 1)  # the first pixel, a literal
    for _ in range(int(width * height * fraction) // 4096):
        bits.put(1, 1)
        bits.put(1023, 10)  # 4096 pixels
    return riff(b"VP8L", bits.bytes())


out("webp_10k_one_colour.webp", one_colour_lossless(10000, 10000))
out("webp_10k_truncated.webp", cut_short_lossless(10000, 10000, 0.5))


# HEIC: a grid of 20 × 20 tiles of 512 × 512 pixels, cut to 10,000 × 10,000,
# whose 400 tile items all point at the same few hundred bytes of HEVC. The
# tile comes from ffmpeg's x265 in an MP4: its hvcC box and its one sample.
def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def mp4_boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8:
            break
        yield kind, at + 8, at + size
        at += size


def find_box(data, path, start=0, end=None):
    kind, rest = path[0], path[1:]
    for found, body, stop in mp4_boxes(data, start, end):
        if found == kind:
            if not rest:
                return data[body:stop]
            return find_box(data, rest, body + skip_for(found), stop)
    return None


def skip_for(kind):
    # Bytes before a container's children: stsd's version and count, a
    # visual sample entry's fields.
    return {b"stsd": 8, b"hvc1": 78}.get(kind, 0)


def hevc_tile(side):
    with tempfile.TemporaryDirectory() as scratch:
        movie = os.path.join(scratch, "tile.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c=0x3050e0:s={side}x{side}",
                        "-frames:v", "1", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none",
                        "-pix_fmt", "yuv420p", "-tag:v", "hvc1", movie], check=True)
        data = open(movie, "rb").read()
    hvcc = find_box(data, [b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd", b"hvc1", b"hvcC"])
    sample = find_box(data, [b"mdat"])
    return hvcc, sample


def heic_grid(width, height, tile, hvcc, sample):
    columns = (width + tile - 1) // tile
    rows = (height + tile - 1) // tile
    tiles = list(range(2, 2 + rows * columns))
    grid = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height)

    hdlr = full_box(b"hdlr", 0, 0, bytes(4) + b"pict" + bytes(12) + b"\0")
    pitm = full_box(b"pitm", 0, 0, struct.pack(">H", 1))
    entries = [full_box(b"infe", 2, 0, struct.pack(">HH", 1, 0) + b"grid" + b"\0")]
    entries += [full_box(b"infe", 2, 1, struct.pack(">HH", item, 0) + b"hvc1" + b"\0") for item in tiles]
    iinf = full_box(b"iinf", 0, 0, struct.pack(">H", len(entries)) + b"".join(entries))
    iref = full_box(b"iref", 0, 0, box(b"dimg", struct.pack(">HH", 1, len(tiles))
                                         + b"".join(struct.pack(">H", item) for item in tiles)))
    ipco = box(b"ipco", box(b"hvcC", hvcc) + full_box(b"ispe", 0, 0, struct.pack(">II", tile, tile))
               + full_box(b"ispe", 0, 0, struct.pack(">II", width, height)))
    associations = [struct.pack(">HB", 1, 1) + bytes([3])]
    associations += [struct.pack(">HB", item, 2) + bytes([0x80 | 1, 2]) for item in tiles]
    ipma = full_box(b"ipma", 0, 0, struct.pack(">I", len(associations)) + b"".join(associations))
    iprp = box(b"iprp", ipco + ipma)

    ftyp = box(b"ftyp", b"heic" + bytes(4) + b"mif1heic")

    def meta_with(mdat_start):
        # iloc version 0: offset and length 4 bytes each, no base offset.
        items = [(1, mdat_start, len(grid))] + [(item, mdat_start + len(grid), len(sample)) for item in tiles]
        iloc = full_box(b"iloc", 0, 0, struct.pack(">BBH", 0x44, 0x00, len(items))
                        + b"".join(struct.pack(">HHHII", item, 0, 1, offset, length)
                                   for item, offset, length in items))
        return full_box(b"meta", 0, 0, hdlr + pitm + iinf + iref + iprp + iloc)

    meta = meta_with(0)
    mdat_start = len(ftyp) + len(meta) + 8
    meta = meta_with(mdat_start)
    return ftyp + meta + box(b"mdat", grid + sample)


hvcc, sample = hevc_tile(512)
out("heic_10k_grid.heic", heic_grid(10000, 10000, 512, hvcc, sample))
