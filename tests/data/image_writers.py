"""Writers of small PNG, GIF, TIFF, JPEG and WebP files in exactly the layout
asked for: every sample, bit depth, table and scan is the caller's, with no
encoder's choices in between. make-images.sh writes the fixtures with them,
bench/scan_limit.py its large JPEGs."""
import struct
import zlib


# PNG: rows of pixels, each pixel a tuple of samples (one for grey and for
# palette indices, two for grey and alpha, three or four for colour).

def png_chunk(kind, data, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', crc)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def packed_row(pixels, depth, byte_order='>'):
    """Samples of one row: whole bytes from 8 bits on (16-bit ones in the
    byte order given), else packed most significant bits first."""
    if depth >= 8:
        code = byte_order + ('B' if depth == 8 else 'H')
        return b''.join(struct.pack(code, s) for p in pixels for s in p)
    bits = ''.join(format(s, '0%db' % depth) for p in pixels for s in p)
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def png(rows, depth, color_type, chunks=(), interlaced=False):
    """chunks: (kind, data) or (kind, data, crc) between IHDR and IDAT."""
    height, width = len(rows), len(rows[0])
    raw = b''
    for x0, y0, dx, dy in ADAM7 if interlaced else [(0, 0, 1, 1)]:
        for y in range(y0, height, dy):
            if rows[y][x0::dx]:
                raw += b'\0' + packed_row(rows[y][x0::dx], depth)
    ihdr = struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, int(interlaced))
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', ihdr) + b''.join(png_chunk(*c) for c in chunks) +
            png_chunk(b'IDAT', zlib.compress(raw)) + png_chunk(b'IEND', b''))


# GIF: rows of palette indices, the palette as (r, g, b) colours.

def gif_lzw(indices, min_size):
    """LZW data that never grows its code width: a clear code before every
    2^min_size - 2 pixels, one code per pixel."""
    clear = 1 << min_size
    codes = []
    for i, v in enumerate(indices):
        if i % (clear - 2) == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(clear + 1)
    out, acc, bits = bytearray(), 0, 0
    for code in codes:
        acc |= code << bits
        bits += min_size + 1
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    blocks = b''.join(bytes([len(out[i:i + 255])]) + out[i:i + 255] for i in range(0, len(out), 255))
    return bytes([min_size]) + blocks + b'\0'


def gif(rows, palette, transparent=None, interlaced=False, local=False, screen=None, at=(0, 0)):
    height, width = len(rows), len(rows[0])
    bits = max(1, (len(palette) - 1).bit_length())
    table = b''.join(bytes(c) for c in palette) + b'\0\0\0' * ((1 << bits) - len(palette))
    screen_width, screen_height = screen or (width, height)
    table_flags = 0x80 | (bits - 1)
    out = b'GIF89a' + struct.pack('<HHBBB', screen_width, screen_height, 0 if local else table_flags | 0x70, 0, 0)
    if not local:
        out += table
    if transparent is not None:
        out += b'\x21\xf9\x04\x01\0\0' + bytes([transparent]) + b'\0'
    order = list(range(height))
    if interlaced:
        order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, height, step)]
    out += b',' + struct.pack('<HHHHB', at[0], at[1], width, height,
                              (table_flags if local else 0) | (0x40 if interlaced else 0))
    if local:
        out += table
    return out + gif_lzw([i for y in order for i in rows[y]], max(2, bits)) + b';'


# TIFF: one page in one strip (one a plane when planar) or in one tile of
# 16 x 16, rows of pixels as for PNG, uncompressed or deflated; tags adds or
# replaces entries, {tag: (type, values)}, type 3 SHORT or 4 LONG.

def tiff(rows, bits, photometric, tags=None, big_endian=False, planar=False, deflated=False, tiled=False):
    order = '>' if big_endian else '<'
    height, width = len(rows), len(rows[0])
    samples = len(rows[0][0])
    if tiled:
        blank = (0,) * samples
        tile = [row + [blank] * (16 - width) for row in rows] + [[blank] * 16] * (16 - height)
        strips = [b''.join(packed_row(row, bits, order) for row in tile)]
    elif planar:
        strips = [b''.join(packed_row([(p[s],) for p in row], bits, order) for row in rows) for s in range(samples)]
    else:
        strips = [b''.join(packed_row(row, bits, order) for row in rows)]
    if deflated:
        strips = [zlib.compress(strip, 9) for strip in strips]
    entries = {256: (3, [width]), 257: (3, [height]), 258: (3, [bits] * samples), 259: (3, [8 if deflated else 1]),
               262: (3, [photometric]), 273: (4, [0] * len(strips)), 277: (3, [samples]), 278: (3, [height]),
               279: (4, [len(s) for s in strips]), 284: (3, [2 if planar else 1])}
    if tiled:
        for tag in (273, 278, 279):
            del entries[tag]
        entries.update({322: (3, [16]), 323: (3, [16]), 324: (4, [0]), 325: (4, [len(strips[0])])})
    entries.update(tags or {})
    data = b''.join(strips)
    entries[324 if tiled else 273] = (4, [8 + sum(map(len, strips[:i])) for i in range(len(strips))])
    outside_at = 8 + len(data)
    outside, records = b'', b''
    for tag, (kind, values) in sorted(entries.items()):
        raw = b''.join(struct.pack(order + ('H' if kind == 3 else 'I'), v) for v in values)
        if len(raw) > 4:
            raw, outside = struct.pack(order + 'I', outside_at + len(outside)), outside + raw
        records += struct.pack(order + 'HHI', tag, kind, len(values)) + raw.ljust(4, b'\0')
    directory = struct.pack(order + 'H', len(entries)) + records + struct.pack(order + 'I', 0)
    header = (b'MM\0*' if big_endian else b'II*\0') + struct.pack(order + 'I', outside_at + len(outside))
    return header + data + outside + directory


# JPEG of flat 8 x 8 blocks: planes holds, for each component, rows of block
# values (0 to 255); each block decodes to its value exactly (a quantiser
# of 8 for DC, no AC coefficient). Every component is sampled 1 x 1.
# scans: None for one baseline scan, else the progressive script, a list of
# (component indices, Ss, Se, Ah, Al).

class _Bits:
    def __init__(self):
        self.out, self.acc, self.count = bytearray(), 0, 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out += b'\xff\0' if self.acc == 0xFF else bytes([self.acc])
                self.acc = self.count = 0

    def finish(self):
        if self.count:
            self.put(0x7F, 8 - self.count)
        return bytes(self.out)


def _segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack('>H', len(body) + 2) + body


def _magnitude(value):
    category = abs(value).bit_length()
    return category, (value if value >= 0 else value + (1 << category) - 1)


def _eob_runs(bits, blocks):
    """AC scans of blocks that are all zero: end-of-band runs, symbol r << 4
    for a run of 2^r to 2^(r+1) - 1 blocks, its code r in 4 bits."""
    while blocks:
        run = min(blocks, 32767)
        r = run.bit_length() - 1
        bits.put(r, 4)
        bits.put(run - (1 << r), r)
        blocks -= run


SEQUENTIAL = None
# DC: categories 0 to 11, code c for category c; AC: end-of-band runs (0x00
# is also the sequential end of block), code r for r << 4.
_TABLES = _segment(0xC4, b'\x00' + bytes([0, 0, 0, 12] + [0] * 12) + bytes(range(12)) +
                   b'\x10' + bytes([0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15)))


def jpeg(planes, ids=None, adobe=None, jfif=False, scans=SEQUENTIAL):
    block_rows, block_columns = len(planes[0]), len(planes[0][0])
    ids = ids or list(range(1, len(planes) + 1))
    out = b'\xff\xd8'
    if jfif:
        out += _segment(0xE0, b'JFIF\0\1\1\0\0\1\0\1\0\0')
    if adobe is not None:
        out += _segment(0xEE, b'Adobe' + struct.pack('>HHHB', 100, 0, 0, adobe))
    out += _segment(0xDB, b'\0' + bytes([8] + [1] * 63))
    frame = struct.pack('>BHHB', 8, block_rows * 8, block_columns * 8, len(planes))
    frame += b''.join(bytes([i, 0x11, 0]) for i in ids)
    out += _segment(0xC0 if scans is SEQUENTIAL else 0xC2, frame)
    out += _TABLES
    coefficients = [[[v - 128 for v in row] for row in plane] for plane in planes]
    for components, ss, se, ah, al in scans or [(list(range(len(planes))), 0, 63, 0, 0)]:
        bits = _Bits()
        blocks = [(y, x) for y in range(block_rows) for x in range(block_columns)]
        if ss == 0 and ah == 0:
            predictions = [0] * len(planes)
            for y, x in blocks:
                for c in components:
                    value = coefficients[c][y][x] >> al
                    category, extra = _magnitude(value - predictions[c])
                    predictions[c] = value
                    bits.put(category, 4)
                    bits.put(extra, category)
                    if scans is SEQUENTIAL:
                        bits.put(0, 4)  # end of block
        elif ss == 0:
            for y, x in blocks:
                for c in components:
                    bits.put((coefficients[c][y][x] >> al) & 1, 1)
        else:
            _eob_runs(bits, len(blocks))
        header = bytes([len(components)]) + b''.join(bytes([ids[c], 0]) for c in components)
        out += _segment(0xDA, header + bytes([ss, se, (ah << 4) | al])) + bits.finish()
    return out + b'\xff\xd9'


def jpeg_flat(width, height, components, scans, adobe=None):
    """A mid-grey picture of any size, fast to write: every coefficient is 0,
    so a DC first scan codes difference 0 (code 0000) for every block, a DC
    refinement one zero bit, an AC scan end-of-band runs."""
    blocks = ((height + 7) // 8) * ((width + 7) // 8)
    out = b'\xff\xd8'
    if adobe is not None:
        out += _segment(0xEE, b'Adobe' + struct.pack('>HHHB', 100, 0, 0, adobe))
    out += _segment(0xDB, b'\0' + bytes([8] + [1] * 63))
    frame = struct.pack('>BHHB', 8, height, width, components)
    out += _segment(0xC2, frame + b''.join(bytes([i + 1, 0x11, 0]) for i in range(components))) + _TABLES
    for scan_components, ss, se, ah, al in scans:
        if ss == 0:
            bits = blocks * len(scan_components) * (1 if ah else 4)
            data = bytes(bits // 8) + (bytes([0xFF >> (bits % 8)]) if bits % 8 else b'')
        else:
            runs = _Bits()
            _eob_runs(runs, blocks)
            data = runs.finish()
        header = bytes([len(scan_components)]) + b''.join(bytes([c + 1, 0]) for c in scan_components)
        out += _segment(0xDA, header + bytes([ss, se, (ah << 4) | al])) + data
    return out + b'\xff\xd9'


# WebP, lossless (VP8L): rows of (r, g, b, a) pixels in which each channel
# takes at most two values, each channel a simple prefix code of one bit.

def webp_lossless(rows, alpha_used):
    height, width = len(rows), len(rows[0])
    out, state = bytearray(), [0, 0]

    def put(value, count):  # least significant bit first
        state[0] |= value << state[1]
        state[1] += count
        while state[1] >= 8:
            out.append(state[0] & 0xFF)
            state[0] >>= 8
            state[1] -= 8

    put(0x2F, 8)
    put(width - 1, 14)
    put(height - 1, 14)
    put(int(alpha_used), 1)
    put(0, 3)  # version
    put(0, 1)  # no transform
    put(0, 1)  # no colour cache
    put(0, 1)  # no meta prefix codes
    channels = [1, 0, 2, 3]  # green, red, blue, alpha, as they are coded
    symbols = [sorted({p[c] for row in rows for p in row}) for c in channels]
    for values in symbols + [[0]]:  # the fifth code, distances, is never used
        put(1, 1)  # a simple code
        put(len(values) - 1, 1)
        wide = values[0] > 1
        put(int(wide), 1)
        put(values[0], 8 if wide else 1)
        if len(values) == 2:
            put(values[1], 8)
    for row in rows:
        for p in row:
            for c, values in zip(channels, symbols):
                if len(values) == 2:
                    put(values.index(p[c]), 1)
    if state[1]:
        out.append(state[0])
    body = bytes(out) + (b'\0' if len(out) % 2 else b'')
    return b'RIFF' + struct.pack('<I', 4 + 8 + len(body)) + b'WEBP' + b'VP8L' + struct.pack('<I', len(out)) + body
