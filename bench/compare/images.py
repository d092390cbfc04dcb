"""Readers for the picture formats the harness meets (XWD from xwd, PNG and PPM from our
controller), PSNR and the count of exactly equal pixels between two RGB pictures. Standard
library only.
"""
import struct
import zlib


class Picture:
    """Packed 8-bit RGB, row after row."""

    def __init__(self, width, height, rgb):
        assert len(rgb) == width * height * 3
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    def crop(self, x, y, w, h):
        if x < 0 or y < 0 or x + w > self.width or y + h > self.height:
            raise ValueError(f"crop {w}x{h}+{x}+{y} outside {self.width}x{self.height}")
        stride = self.width * 3
        rows = [self.rgb[(y + r) * stride + x * 3:(y + r) * stride + (x + w) * 3] for r in range(h)]
        return Picture(w, h, b"".join(rows))

    def scaled(self, width, height):
        """Nearest-neighbour resize, as a picture smaller than the screen is shown stretched."""
        if (width, height) == (self.width, self.height):
            return self
        stride = self.width * 3
        cols = [(x * self.width // width) * 3 for x in range(width)]
        rows = {}
        out = []
        for y in range(height):
            sy = y * self.height // height
            if sy not in rows:
                src = self.rgb[sy * stride:(sy + 1) * stride]
                rows[sy] = b"".join(src[c:c + 3] for c in cols)
            out.append(rows[sy])
        return Picture(width, height, b"".join(out))

    def to_png(self):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        ihdr = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 6))
                + chunk(b"IEND", b""))


def _mask_shift(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def read_xwd(data):
    """A ZPixmap XWD dump at 24 or 32 bits per pixel (what xwd writes for a TrueColor screen)."""
    if len(data) < 100:
        raise ValueError("xwd: file too short")
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoff, byte_order, _unit, _bit_order,
     _pad, bpp, bytes_per_line, _vclass, red_mask, green_mask, blue_mask, _bits_rgb, _cmap_entries,
     ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2:
        raise ValueError(f"xwd: need version 7 ZPixmap, got version {version} format {pixmap_format}")
    if bpp not in (24, 32) or depth < 24:
        raise ValueError(f"xwd: need a 24/32-bit TrueColor dump, got depth {depth} at {bpp} bpp")
    start = header_size + ncolors * 12
    pixels = data[start:start + bytes_per_line * height]
    if len(pixels) < bytes_per_line * height:
        raise ValueError("xwd: pixel data cut short")
    step = bpp // 8
    # Position of each channel's byte within a pixel, from the masks and the byte order.
    offsets = []
    for mask in (red_mask, green_mask, blue_mask):
        bit = _mask_shift(mask)
        if bit % 8 or mask >> bit != 0xFF:
            raise ValueError(f"xwd: unsupported channel mask {mask:#x}")
        byte = bit // 8
        offsets.append(byte if byte_order == 0 else step - 1 - byte)
    out = bytearray(width * height * 3)
    row_len = width * step
    dst_stride = width * 3
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + row_len]
        base = y * dst_stride
        dst = memoryview(out)[base:base + dst_stride]
        for c, off in enumerate(offsets):
            dst[c::3] = row[off::step]
    return Picture(width, height, out)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(data):
    """8-bit RGB or RGBA, not interlaced; any filter (filter 0 rows take the fast path)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("png: bad signature")
    pos, idat, ihdr = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if ihdr is None:
        raise ValueError("png: no IHDR")
    width, height, bit_depth, color_type, _comp, _filt, interlace = ihdr
    if bit_depth != 8 or color_type not in (2, 6) or interlace:
        raise ValueError(f"png: need 8-bit RGB/RGBA without interlace (depth {bit_depth}, type {color_type})")
    bpp = 3 if color_type == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    prev = bytearray(stride)
    out = bytearray(width * height * 3)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif ftype == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 0xFF
        elif ftype != 0:
            raise ValueError(f"png: bad filter {ftype}")
        prev = line
        if bpp == 3:
            out[y * width * 3:(y + 1) * width * 3] = line
        else:
            dst = memoryview(out)[y * width * 3:(y + 1) * width * 3]
            for c in range(3):
                dst[c::3] = line[c::4]
    return Picture(width, height, out)


def read_ppm(data):
    """Binary PPM (P6) with maxval 255, as `connect --snapshot-lines` writes for a .ppm name."""
    fields, pos = [], 0
    while len(fields) < 4:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        if end == pos:
            raise ValueError("ppm: header cut short")
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"ppm: need P6 with maxval 255, got {fields[0]!r} {fields[3]!r}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("ppm: pixel data cut short")
    return Picture(width, height, pixels)


def equal_pixels(a, b):
    """How many pixels of two same-sized pictures are exactly equal in R, G and B."""
    if (a.width, a.height) != (b.width, b.height):
        raise ValueError(f"equal_pixels: size {a.width}x{a.height} vs {b.width}x{b.height}")
    if a.rgb == b.rgb:
        return a.width * a.height
    stride = a.width * 3
    equal = 0
    for y in range(a.height):
        ra = a.rgb[y * stride:(y + 1) * stride]
        rb = b.rgb[y * stride:(y + 1) * stride]
        if ra == rb:
            equal += a.width
            continue
        # Whole-row integer arithmetic keeps this in C: XOR marks differing bytes, OR of the three
        # channel planes marks differing pixels, and the zero bytes left are the equal ones.
        diff = (int.from_bytes(ra, "little") ^ int.from_bytes(rb, "little")).to_bytes(stride, "little")
        per_pixel = (int.from_bytes(diff[0::3], "little") | int.from_bytes(diff[1::3], "little")
                     | int.from_bytes(diff[2::3], "little"))
        equal += per_pixel.to_bytes(a.width, "little").count(0)
    return equal


# Squared difference by index a-b; negative indices wrap to the upper half of the table.
_SQ = [d * d for d in range(256)] + [(511 - i) ** 2 for i in range(256, 511)]


def psnr(a, b):
    """PSNR in dB over R, G and B; None when identical (infinite)."""
    if (a.width, a.height) != (b.width, b.height):
        raise ValueError(f"psnr: size {a.width}x{a.height} vs {b.width}x{b.height}")
    import math
    import operator
    stride = a.width * 3
    total = 0
    for y in range(a.height):
        ra = a.rgb[y * stride:(y + 1) * stride]
        rb = b.rgb[y * stride:(y + 1) * stride]
        if ra != rb:
            total += sum(map(_SQ.__getitem__, map(operator.sub, ra, rb)))
    if total == 0:
        return None
    mse = total / (a.width * a.height * 3)
    return 10 * math.log10(255 * 255 / mse)
