#!/usr/bin/env bash
# Regenerates the image fixtures in images/ with ImageMagick (Debian's
# imagemagick package) and a few crafted headers, and those of layouts/
# with make-layouts.py. Rerunnable; the tests check the pixels named in the
# comments below.
set -euo pipefail
cd "$(dirname "$0")/images"

# 32x32 in four 16x16 quadrants: opaque red (top left), half-transparent
# green (top right), fully transparent (bottom left), opaque blue (bottom right).
quadrants() {
  convert -size 16x16 xc:'rgba(255,0,0,1)' xc:'rgba(0,255,0,0.5)' +append \
    \( -size 16x16 xc:'rgba(0,0,0,0)' xc:'rgba(0,0,255,1)' +append \) -append +repage "$@"
}
quadrants -define png:color-type=6 PNG32:alpha.png
quadrants -alpha on -depth 8 -define tiff:alpha=unassociated -compress lzw straight.tif
quadrants -alpha on -depth 8 -define tiff:alpha=associated -compress lzw premultiplied.tif
quadrants -quality 95 webp:alpha.webp

# Opaque pictures with no alpha channel.
convert -size 16x16 xc:'#ff0000' xc:'#00ff00' +append \( -size 16x16 xc:'#0000ff' xc:'#ffffff' +append \) \
  -append -quality 95 -sampling-factor 1x1 photo.jpg
convert -size 32x32 gradient:black-white -colorspace Gray -depth 8 PNG8:gray-temp.png
convert gray-temp.png -define png:color-type=0 -define png:bit-depth=8 gray.png && rm gray-temp.png
quadrants -depth 16 PNG64:deep.png

# Two frames: red with a transparent top half, then blue.
convert -size 32x16 xc:none -size 32x16 xc:red -append \( -size 32x32 xc:blue \) -loop 0 anim.gif
# Two pages: green, then red.
convert -size 8x8 xc:'#00ff00' xc:'#ff0000' -compress none multipage.tif

# 4000x3000: a red top row, a blue bottom row, white between.
convert -size 4000x3000 xc:white -fill red -draw 'rectangle 0,0 3999,0' \
  -fill blue -draw 'rectangle 0,2999 3999,2999' -define png:compression-level=9 big.png

# A PNG header claiming 100000 x 100000 pixels, then nothing: a few bytes.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
ihdr = struct.pack('>IIBBBBB', 100000, 100000, 8, 6, 0, 0, 0)
idat = zlib.compress(b'\0' * 1000)
open('bomb.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b''))

# A whole 16384 x 16384 black-and-white PNG, all zeros: 33 KB that decode to
# a gigabyte as 32-bit pixels.
row = b'\0' * (1 + 16384 // 8)
ihdr = struct.pack('>IIBBBBB', 16384, 16384, 1, 0, 0, 0, 0)
open('bomb-16k.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
                                 chunk(b'IDAT', zlib.compress(row * 16384, 9)) + chunk(b'IEND', b''))
good = open('alpha.png', 'rb').read()
open('truncated.png', 'wb').write(good[:len(good) // 2])
bad = bytearray(good)
bad[-20] ^= 0xFF  # inside the last IDAT or its CRC
open('badcrc.png', 'wb').write(bytes(bad))

# A PNG that declares 0 x 0 pixels.
open('zero.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 0, 0, 8, 6, 0, 0, 0)) +
                             chunk(b'IDAT', zlib.compress(b'')) + chunk(b'IEND', b''))

# A GIF whose LZW data is noise after the first code.
gif = bytearray(open('anim.gif', 'rb').read())
start = gif.index(b',')  # the first image descriptor
for i in range(start + 12, min(start + 40, len(gif) - 1)):
    gif[i] = (gif[i] * 37 + 11) & 0xFF
open('broken-lzw.gif', 'wb').write(bytes(gif))

# A little-endian TIFF of 64 x 64 grey pixels whose one strip lies far
# beyond the end of the file.
entries = [(256, 3, 1, 64), (257, 3, 1, 64), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, 0x7FFFFF00), (277, 3, 1, 1), (278, 3, 1, 64), (279, 4, 1, 4096)]
ifd = struct.pack('<H', len(entries)) + b''.join(struct.pack('<HHII', *e) for e in entries) + struct.pack('<I', 0)
open('strips-outside.tif', 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd)

# Small pictures in the layouts whose reported pixel format matters: left
# half one colour, right half another (grey: black and white).
def png(name, width, height, depth, color_type, rows):
    ihdr = struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, 0)
    raw = b''.join(b'\0' + row for row in rows)
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw)) +
                           chunk(b'IEND', b''))
def halves(width, left, right):
    return left * (width // 2) + right * (width // 2)
png('rgb.png', 8, 8, 8, 2, [halves(8, b'\xff\0\0', b'\0\0\xff')] * 8)
png('rgb16.png', 8, 8, 16, 2, [halves(8, b'\xff\xff\0\0\0\0', b'\0\0\0\0\xff\xff')] * 8)
png('gray1.png', 16, 8, 1, 0, [b'\x00\xff'] * 8)
png('graya.png', 8, 8, 8, 4, [halves(8, b'\x00\xff', b'\xff\x80')] * 8)
# 7 x 5, every pixel different, a width that is no multiple of 4: RGB, and
# RGBA with every kind of alpha.
def odd(x, y, c):
    return (x * 40 + y * 7 + c * 85) & 0xFF
png('odd.png', 7, 5, 8, 2, [bytes(odd(x, y, c) for x in range(7) for c in range(3)) for y in range(5)])
png('odd-alpha.png', 7, 5, 8, 6, [bytes(odd(x, y, c) if c < 3 else (0, 1, 128, 254, 255)[(x + y) % 5]
                                        for x in range(7) for c in range(4)) for y in range(5)])

# A 4-bit palette with a transparent entry (red, then clear), and 8-bit grey
# whose shade 0 is transparent (clear, then white).
def png_with(name, width, height, depth, color_type, rows, extra):
    ihdr = struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, 0)
    raw = b''.join(b'\0' + row for row in rows)
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + b''.join(chunk(k, v) for k, v in extra) +
                           chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
png_with('pal4.png', 8, 8, 4, 3, [b'\x00\x00\x11\x11'] * 8,
         [(b'PLTE', b'\xff\0\0' + b'\0\0\xff'), (b'tRNS', b'\xff\x00')])
png_with('graytrns.png', 8, 8, 8, 0, [halves(8, b'\x00', b'\xff')] * 8, [(b'tRNS', b'\0\0')])

# Uncompressed little-endian TIFFs, 4 x 4: CMYK (cyan left, black right)
# and 16-bit RGB (green left, red right).
def tiff(name, samples, bits, photometric, pixels, extra=()):
    data_at = 8
    bits_at = data_at + len(pixels)
    entries = [(256, 3, 1, 4), (257, 3, 1, 4), (258, 3, samples, bits_at if samples > 2 else bits),
               (259, 3, 1, 1), (262, 3, 1, photometric), (273, 4, 1, data_at), (277, 3, 1, samples),
               (278, 3, 1, 4), (279, 4, 1, len(pixels)), (284, 3, 1, 1)] + list(extra)
    entries.sort()
    bits_field = struct.pack('<' + 'H' * samples, *([bits] * samples))
    ifd_at = bits_at + len(bits_field)
    ifd = struct.pack('<H', len(entries)) + b''.join(struct.pack('<HHII', *e) for e in entries) + struct.pack('<I', 0)
    open(name, 'wb').write(b'II*\0' + struct.pack('<I', ifd_at) + pixels + bits_field + ifd)
tiff('cmyk.tif', 4, 8, 5, halves(4, b'\xff\0\0\0', b'\0\0\0\xff') * 4)
tiff('rgb16.tif', 3, 16, 2, halves(4, b'\0\0\xff\xff\0\0', b'\xff\xff\0\0\0\0') * 4)

# The quadrants again, as an 8-bit RGBA PNG with Adam7 interlacing.
def quadrant(x, y):
    return [b'\xff\0\0\xff', b'\0\xff\0\x80', b'\0\0\0\0', b'\0\0\xff\xff'][(y >= 16) * 2 + (x >= 16)]
passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
raw = b''
for x0, y0, dx, dy in passes:
    for y in range(y0, 32, dy):
        raw += b'\0' + b''.join(quadrant(x, y) for x in range(x0, 32, dx))
ihdr = struct.pack('>IIBBBBB', 32, 32, 8, 6, 0, 0, 1)
open('interlaced.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw)) +
                                   chunk(b'IEND', b''))

# Damaged TIFFs, each a small picture with one fault, and the same picture
# undamaged. A little-endian TIFF of one directory: tags {tag: (type, values)},
# the value OFFSETS standing for the offsets of the chunks of image data. The
# directory and the values that do not fit an entry follow the chunks, or
# come first (directory_first); moved points a tag's values elsewhere.
OFFSETS = 'offsets'
def tiff_bytes(tags, chunks, directory_first=False, next_directory=0, directory_at=None, moved=None):
    moved = moved or {}
    entries = sorted(tags.items())
    def packed(kind, values):
        return b''.join(struct.pack('<II', *v) if kind == 5 else struct.pack('<H' if kind == 3 else '<I', v)
                        for v in values)
    def layout(chunk_offsets):
        return [(tag, kind, chunk_offsets if values == OFFSETS else values) for tag, (kind, values) in entries]
    directory_size = 2 + 12 * len(entries) + 4
    outside_size = sum(len(packed(k, v)) for _, k, v in layout([0] * len(chunks)) if len(packed(k, v)) > 4)
    chunk_offsets = [(8 + directory_size + outside_size if directory_first else 8) + sum(map(len, chunks[:i]))
                     for i in range(len(chunks))]
    outside_at = 8 + directory_size if directory_first else 8 + sum(map(len, chunks))
    outside, records = b'', b''
    for tag, kind, values in layout(chunk_offsets):
        raw = packed(kind, values)
        if len(raw) > 4:
            raw, outside = struct.pack('<I', moved.get(tag, outside_at + len(outside))), outside + raw
        records += struct.pack('<HHI', tag, kind, len(values)) + raw.ljust(4, b'\0')
    directory = struct.pack('<H', len(entries)) + records + struct.pack('<I', next_directory)
    body = b''.join(chunks)
    if directory_first:
        return b'II*\0' + struct.pack('<I', directory_at or 8) + directory + outside + body
    return b'II*\0' + struct.pack('<I', directory_at or outside_at + len(outside)) + body + outside + directory

# 8 x 8 grey in four strips of two rows: black and white in the top half,
# white and black in the bottom half.
GREY_STRIPS = [(b'\0' * 4 + b'\xff' * 4) * 2] * 2 + [(b'\xff' * 4 + b'\0' * 4) * 2] * 2
def grey_strips(name, chunks=GREY_STRIPS, edit=lambda tags: None, compression=1, cut=0, **layout):
    tags = {256: (3, [8]), 257: (3, [8]), 258: (3, [8]), 259: (3, [compression]), 262: (3, [1]),
            273: (4, OFFSETS), 277: (3, [1]), 278: (3, [2]), 279: (4, [len(c) for c in chunks])}
    edit(tags)
    data = tiff_bytes(tags, chunks, **layout)
    open(name, 'wb').write(data[:len(data) - cut])
grey_strips('strips.tif')
grey_strips('strip-offsets-too-few.tif', chunks=GREY_STRIPS[:1])  # one offset, one count for four strips
grey_strips('strip-counts-too-few.tif', edit=lambda t: t.__setitem__(279, (4, [16])))
grey_strips('strip-short.tif', edit=lambda t: t.__setitem__(279, (4, [16, 16, 16, 8])))
grey_strips('strip-cut.tif', directory_first=True, cut=8)  # the file ends inside the last strip
deflated = [zlib.compress(c) for c in GREY_STRIPS]
grey_strips('deflate-cut.tif', chunks=deflated[:3] + [deflated[3][:len(deflated[3]) // 2]], compression=8)
grey_strips('no-photometric.tif', edit=lambda t: t.pop(262))
grey_strips('directory-cut.tif', cut=60)
grey_strips('next-directory-past-end.tif', next_directory=0x7FFFFF00)
grey_strips('tag-past-end.tif', edit=lambda t: t.__setitem__(318, (5, [(1, 1)] * 2)), moved={318: 0x7FFFFF00})
# White is zero, with rows stored bottom-up.
grey_strips('white-is-zero-bottom-up.tif', edit=lambda t: (t.__setitem__(262, (3, [0])), t.__setitem__(274, (3, [4]))))

# 32 x 32 grey in 16 x 16 tiles: black, white, then white, black.
TILES = [bytes([v]) * 256 for v in (0, 255, 255, 0)]
def grey_tiles(name, chunks=TILES, edit=lambda tags: None):
    tags = {256: (3, [32]), 257: (3, [32]), 258: (3, [8]), 259: (3, [1]), 262: (3, [1]), 277: (3, [1]),
            322: (3, [16]), 323: (3, [16]), 324: (4, OFFSETS), 325: (4, [256] * 4)}
    edit(tags)
    open(name, 'wb').write(tiff_bytes(tags, chunks))
grey_tiles('tiles.tif')
grey_tiles('tile-offsets-too-few.tif', chunks=TILES[:1])
grey_tiles('tile-past-end.tif', edit=lambda t: t.__setitem__(324, (4, [8, 264, 520, 0x7FFFFF00])))
grey_tiles('tile-short.tif', edit=lambda t: t.__setitem__(325, (4, [256, 256, 256, 100])))
PY

# One small file for each layout a codec hands back, in ../layouts.
python3 ../make-layouts.py
ls -l
