#!/usr/bin/env python3
"""Writes the small image files the image! script tests decode, byte by byte
(zlib and struct only), into tests/scripts/images/; the CMYK JPEGs come from
ImageMagick's convert and from libturbojpeg through ctypes. Run it from
anywhere; its output is committed."""
import ctypes
import os
import struct
import subprocess
import tempfile
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "scripts", "images")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# --- PNG -----------------------------------------------------------------------------

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, rows):
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# --- BMP -----------------------------------------------------------------------------

def bmp(header, palette, bits, extra=b""):
    offset = 14 + len(header) + len(extra) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset) + header + extra + palette + bits


def info(width, height, bpp, compression=0, size=40, masks=(), colours=0):
    h = struct.pack("<iiHHIIiiII", width, height, 1, bpp, compression, 0, 2835, 2835, colours, 0)
    h = struct.pack("<I", size) + h
    if size > 40:
        m = b"".join(struct.pack("<I", x) for x in masks)
        h += m + b"\0" * (size - 40 - len(m))
    return h


def pal(*colours):
    return b"".join(bytes([b, g, r, 0]) for r, g, b in colours)


# --- TIFF ----------------------------------------------------------------------------

def tiff_rgba(width, height, pixels, extra):
    """Little-endian, uncompressed, one strip; extra is the ExtraSamples value."""
    data = bytes(pixels)
    entries = [
        (256, 3, 1, width), (257, 3, 1, height), (258, 3, 4, None), (259, 3, 1, 1), (262, 3, 1, 2),
        (273, 4, 1, None), (277, 3, 1, 4), (278, 3, 1, height), (279, 4, 1, len(data)), (284, 3, 1, 1),
        (338, 3, 1, extra),
    ]
    ifd_at = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bps_at = ifd_at + ifd_size
    data_at = bps_at + 8
    out = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bps_at
            kind = 3
            out += struct.pack("<HHII", tag, kind, count, value)
            continue
        if tag == 273:
            value = data_at
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHHH", 8, 8, 8, 8) + data
    return out


# --- GIF -----------------------------------------------------------------------------

def lzw_plain(indexes, min_size):
    """LZW data that never grows its table: a clear code before every two pixels."""
    clear, end, width = 1 << min_size, (1 << min_size) + 1, min_size + 1
    codes = []
    for i in range(0, len(indexes), 2):
        codes.append(clear)
        codes.extend(indexes[i:i + 2])
    codes.append(end)
    acc = bits = 0
    out = bytearray()
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + out[i:i + 255] for i in range(0, len(out), 255))
    return bytes([min_size]) + blocks + b"\0"


def gif(width, height, colours, indexes, transparent=None, interlace=False):
    table = b"".join(bytes(c) for c in colours)
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | 1, 0, 0) + table
    if transparent is not None:
        out += b"\x21\xf9\x04\x01\0\0" + bytes([transparent]) + b"\0"
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0x40 if interlace else 0)
    return out + lzw_plain(indexes, 2) + b"\x3b"


# --- TIFF cut short ---------------------------------------------------------------

def tiff_grey(width, height, rows_per_strip):
    """Little-endian, uncompressed 8-bit grey, the directory before the strips."""
    data = bytes((x + 3 * y) & 255 for y in range(height) for x in range(width))
    strips = (height + rows_per_strip - 1) // rows_per_strip
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, strips, None), (277, 3, 1, 1), (278, 3, 1, rows_per_strip), (279, 4, strips, None)]
    ifd_at = 8
    arrays_at = ifd_at + 2 + 12 * len(entries) + 4
    data_at = arrays_at + (8 * strips if strips > 1 else 0)
    offsets = [data_at + i * rows_per_strip * width for i in range(strips)]
    counts = [min(rows_per_strip, height - i * rows_per_strip) * width for i in range(strips)]
    out = b"II*\0" + struct.pack("<IH", ifd_at, len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = offsets[0] if strips == 1 else arrays_at
        if tag == 279:
            value = counts[0] if strips == 1 else arrays_at + 4 * strips
        out += struct.pack("<HHIHH", tag, kind, count, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    if strips > 1:
        out += b"".join(struct.pack("<I", o) for o in offsets) + b"".join(struct.pack("<I", c) for c in counts)
    return out + data


# --- TIFF of any sample layout ----------------------------------------------------------

def tiff(width, height, photometric, bits, extra, pixels, tile=None, order="<"):
    """Uncompressed, samples together; pixels is a list of rows of sample
    tuples. One strip, or tiles of tile x tile whose parts past the picture's
    edges hold 7s, which no pixel may show."""
    samples = len(pixels[0][0])
    kind = "B" if bits == 8 else "H"
    def pack(values):
        return struct.pack(order + kind * len(values), *values)
    if tile:
        across, down = -(-width // tile), -(-height // tile)
        chunks = []
        for ty in range(down):
            for tx in range(across):
                out = []
                for y in range(ty * tile, ty * tile + tile):
                    for x in range(tx * tile, tx * tile + tile):
                        out += pixels[y][x] if x < width and y < height else (7,) * samples
                chunks.append(pack(out))
    else:
        chunks = [pack([s for row in pixels for p in row for s in p])]
    # Tags in order; a value that does not fit its entry goes after the directory.
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples), (259, 3, [1]),
               (262, 3, [photometric])]
    entries += [(277, 3, [samples])]
    offsets_tag = 324 if tile else 273
    if tile:
        entries += [(322, 3, [tile]), (323, 3, [tile])]
    else:
        entries += [(278, 4, [height])]
    entries += [(offsets_tag, 4, [0] * len(chunks)), (offsets_tag + (1 if tile else 6), 4, [len(c) for c in chunks])]
    if extra is not None:
        entries += [(338, 3, [extra])]
    entries.sort()
    directory = 8
    spill = directory + 2 + 12 * len(entries) + 4
    arrays = b""
    def value_bytes(kind, values):
        return struct.pack(order + ("H" if kind == 3 else "I") * len(values), *values)
    data_at = spill + sum(len(value_bytes(k, v)) for _, k, v in entries if len(value_bytes(k, v)) > 4)
    starts = [data_at + sum(len(c) for c in chunks[:i]) for i in range(len(chunks))]
    out = (b"II*\0" if order == "<" else b"MM\0*") + struct.pack(order + "IH", directory, len(entries))
    for tag, kind, values in entries:
        if tag == offsets_tag:
            values = starts
        raw = value_bytes(kind, values)
        if len(raw) > 4:
            out += struct.pack(order + "HHII", tag, kind, len(values), spill + len(arrays))
            arrays += raw
        else:
            out += struct.pack(order + "HHI", tag, kind, len(values))[:8] + raw.ljust(4, b"\0")
    return out + struct.pack(order + "I", 0) + arrays + b"".join(chunks)


# Grey with alpha over a picture of 24x20: both samples change with x and y.
def grey_alpha_pixels(width, height):
    return [[((x * 10 + y * 3) & 255, 255 - (x * 7 + y * 11) % 256) for x in range(width)] for y in range(height)]


# --- CMYK JPEG -----------------------------------------------------------------------

# Four 8x8 blocks of flat colour, so that JPEG keeps them nearly exact.
CMYK_COLOURS = [(200, 30, 40), (20, 180, 90), (60, 70, 220), (240, 240, 240)]


def blocks_rgb():
    return b"".join(bytes(CMYK_COLOURS[x // 8]) for y in range(8) for x in range(32))


def cmyk_jpeg_magick():
    """Plain CMYK with an Adobe segment, as ImageMagick writes it."""
    with tempfile.TemporaryDirectory() as d:
        ppm = os.path.join(d, "in.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6 32 8 255\n" + blocks_rgb())
        jpg = os.path.join(d, "out.jpg")
        subprocess.run(["convert", ppm, "-colorspace", "CMYK", "-quality", "100", "-sampling-factor", "1x1",
                        "-strip", jpg], check=True)
        with open(jpg, "rb") as f:
            return f.read()


def ycck_jpeg_turbo():
    """YCCK, as libjpeg makes it from inverted CMYK (255 is no ink)."""
    px = bytearray()
    for i in range(0, len(blocks_rgb()), 3):
        r, g, b = blocks_rgb()[i:i + 3]
        k = 255 - max(r, g, b)
        ink = [0 if k == 255 else round((255 - v - k) * 255 / (255 - k)) for v in (r, g, b)]
        px += bytes(255 - v for v in ink + [k])
    tj = ctypes.CDLL("libturbojpeg.so.0")
    tj.tjInitCompress.restype = ctypes.c_void_p
    h = ctypes.c_void_p(tj.tjInitCompress())
    buf, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_ulong(0)
    TJPF_CMYK, TJSAMP_444 = 11, 0
    rc = tj.tjCompress2(h, bytes(px), 32, 128, 8, TJPF_CMYK, ctypes.byref(buf), ctypes.byref(size), TJSAMP_444,
                        100, 0)
    assert rc == 0
    out = ctypes.string_at(buf, size.value)
    tj.tjFree(buf)
    tj.tjDestroy(h)
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    # 16-bit samples scale to 8 bits without a gamma change.
    write("rgb16.png", png(1, 1, 16, 2, [struct.pack(">HHH", 0x8080, 0x4040, 0xFFFF)]))
    # 8-bit grey with alpha.
    write("grey-alpha.png", png(2, 1, 8, 4, [bytes([10, 255, 200, 0])]))
    # Plain 24-bit, bottom-up, rows padded: 3x2.
    rows = [bytes([3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0]), bytes([12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0])]
    write("rgb24.bmp", bmp(info(3, 2, 24), b"", rows[1] + rows[0]))
    # 32-bit BI_RGB, top-down: the fourth byte is reserved, so the pixels are opaque.
    write("topdown32.bmp", bmp(info(2, -1, 32), b"", bytes([3, 2, 1, 7, 6, 5, 4, 99])))
    # Core header, 24-bit 1x1.
    core = struct.pack("<IHHHH", 12, 1, 1, 1, 24)
    write("core.bmp", bmp(core, b"", bytes([30, 20, 10, 0])))
    # 1-bit and 4-bit palettes; 9 pixels spill into the row's second byte.
    write("pal1.bmp", bmp(info(9, 1, 1, colours=2), pal((0, 0, 0), (255, 255, 255)), bytes([0xAA, 0x80, 0, 0])))
    write("pal4.bmp", bmp(info(3, 1, 4, colours=3), pal((255, 0, 0), (0, 255, 0), (0, 0, 255)), bytes([0x01, 0x20, 0, 0])))
    # RLE8 4x2: a run, an absolute run, an end of line, a run, end of bitmap.
    rle8 = bytes([1, 1, 0, 3, 0, 1, 2, 0, 0, 0, 4, 2, 0, 1])
    write("rle8.bmp", bmp(info(4, 2, 8, compression=1, colours=3), pal((0, 0, 0), (255, 0, 0), (0, 0, 255)), rle8))
    # RLE4 4x1: a run of four alternating 1 and 2, end of bitmap.
    write("rle4.bmp", bmp(info(4, 1, 4, compression=2, colours=3), pal((0, 0, 0), (255, 0, 0), (0, 0, 255)),
                          bytes([4, 0x12, 0, 1])))
    # 16-bit 5-6-5 masks after a 40-byte header: pure red and pure green.
    write("rgb565.bmp", bmp(info(2, 1, 16, compression=3), b"", struct.pack("<HH", 0xF800, 0x07E0),
                            extra=struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
    # V5 header with an alpha mask: alpha is read.
    v5 = info(1, 1, 32, compression=3, size=124, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    write("alpha-v5.bmp", bmp(v5, b"", bytes([3, 2, 1, 64])))
    # A header that declares far more pixels than the file holds.
    write("huge.bmp", bmp(info(60000, 60000, 24), b"", b"\0" * 16))
    write("too-wide.bmp", bmp(info(70000, 1, 24), b"", b"\0" * 16))
    # Unassociated alpha must come back exact.
    write("unassoc.tif", tiff_rgba(1, 1, [201, 3, 77, 10], 2))
    # Associated alpha is un-premultiplied: 100.50.0 at alpha 128.
    write("assoc.tif", tiff_rgba(1, 1, [50, 25, 0, 128], 1))
    # Grey with unassociated alpha keeps its grey; associated is divided:
    # 75 at alpha 127 is 151. The same at 16 bits, big-endian, keeps its alpha.
    write("grey-unassoc.tif", tiff(2, 1, 1, 8, 2, [[(149, 127), (50, 255)]]))
    write("grey-assoc.tif", tiff(2, 1, 1, 8, 1, [[(75, 127), (50, 255)]]))
    write("grey-unassoc16.tif", tiff(2, 1, 1, 16, 2, [[(149 * 257, 127 * 257), (50 * 257, 65535)]], order=">"))
    # Tiles of 16x16 over 24x20: the right and bottom tiles are partial.
    write("grey-alpha-tiles.tif", tiff(24, 20, 1, 8, 2, grey_alpha_pixels(24, 20), tile=16))
    # RGBA tiles, unassociated: exact, not premultiplied on the way.
    rgba = [[(x * 10, y * 12, 255 - x, 3 + x + y) for x in range(24)] for y in range(20)]
    write("rgba-tiles.tif", tiff(24, 20, 2, 8, 2, rgba, tile=16))
    # GIF: index 1 is transparent; and the same picture interlaced (4 rows).
    colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
    write("transparent.gif", gif(2, 1, colours, [0, 1], transparent=1))
    # Interlaced rows are stored in the order 0, 2, 1, 3 for a 1x4 picture.
    write("interlaced.gif", gif(1, 4, colours, [0, 2, 1, 3], interlace=True))
    # One strip cut short: libtiff splits it into smaller ones, and the rows
    # past the cut must not come from a stale buffer.
    write("grey-cut.tif", tiff_grey(512, 600, 600)[:12000])
    # Strips of 8 rows, cut in the third.
    write("strips-cut.tif", tiff_grey(64, 48, 8)[:1300])
    write("cmyk.jpg", cmyk_jpeg_magick())
    write("ycck.jpg", ycck_jpeg_turbo())


if __name__ == "__main__":
    main()
