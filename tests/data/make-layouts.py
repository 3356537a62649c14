#!/usr/bin/env python3
"""Writes the fixtures of the layout walk into tests/data/layouts/: one small
file for each layout a PNG, GIF, TIFF, JPEG or WebP decoder hands back.
Every picture is 5 x 2 pixels (JPEG: 5 x 2 blocks of 8 x 8), its second row
the first one backwards, with values that tell apart what can go wrong:
16-bit samples whose bytes differ and whose high bytes round otherwise than
they cut, sub-byte pixels across a byte and a row's end, palette entries
past the transparency table, alpha 0, 1, 128, 254 and 255.
tests/platform/wic_codecs_test.cpp holds what each must come out as."""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ among the fixtures
import image_writers as w  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'layouts')


def picture(first_row):
    return [list(first_row), list(reversed(first_row))]


def write(name, data):
    with open(os.path.join(OUT, name), 'wb') as out:
        out.write(data)


def singles(values):
    return [(v,) for v in values]


# Grey at each depth, and the shade with a tRNS chunk: for 16 bits a
# transparent shade whose high byte another pixel shares.
GREY = {1: [0, 1, 1, 0, 1], 2: [0, 1, 2, 3, 1], 4: [0, 5, 10, 15, 9], 8: [0x00, 0x55, 0x12, 0xFF, 0x80],
        16: [0x0000, 0x12FF, 0x1234, 0xFF00, 0xABCD]}
GREY_TRNS = {1: 1, 2: 2, 4: 10, 8: 0x12, 16: 0x12FF}
# Palette indices at each depth; the palette has entries enough for them,
# and the tRNS chunk covers the first four (for 1 bit, the first one).
PALETTE_INDICES = {1: [0, 1, 1, 0, 1], 2: [0, 1, 2, 3, 1], 4: [0, 5, 10, 3, 9], 8: [0, 0x55, 0x12, 0xC7, 0x80]}
PALETTE_ALPHA = [0x00, 0x80, 0xFF, 0x01]


def palette_colour(i):
    return ((i * 37 + 200) & 0xFF, (i * 91 + 17) & 0xFF, (255 - i * 53) & 0xFF)


RGB8 = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0x12, 0x34, 0x56), (255, 255, 255)]
RGB16 = [(0xFF00, 0x00FF, 0x1234), (0x12FF, 0xABCD, 0x0000), (0x12FE, 0xABCD, 0x0000), (0xFFFF, 0x8000, 0x7FFF),
         (0x0001, 0x0100, 0xFFFE)]
ALPHA8 = [0, 1, 128, 254, 255]
ALPHA16 = [0x0000, 0x00FF, 0x8000, 0xFF00, 0xFFFF]


def png_fixtures():
    for depth, values in GREY.items():
        rows = picture(singles(values))
        write('png-gray%d.png' % depth, w.png(rows, depth, 0))
        shade = GREY_TRNS[depth].to_bytes(2, 'big')
        write('png-gray%d-trns.png' % depth, w.png(rows, depth, 0, [(b'tRNS', shade)]))
    for depth, indices in PALETTE_INDICES.items():
        rows = picture(singles(indices))
        plte = b''.join(bytes(palette_colour(i)) for i in range(max(indices) + 1))
        write('png-pal%d.png' % depth, w.png(rows, depth, 3, [(b'PLTE', plte)]))
        trns = bytes(PALETTE_ALPHA[:1 if depth == 1 else 4])
        write('png-pal%d-trns.png' % depth, w.png(rows, depth, 3, [(b'PLTE', plte), (b'tRNS', trns)]))
    for depth, colours, key in ((8, RGB8, RGB8[1]), (16, RGB16, RGB16[1])):
        rows = picture(colours)
        write('png-rgb%d.png' % depth, w.png(rows, depth, 2))
        trns = b''.join(s.to_bytes(2, 'big') for s in key)
        write('png-rgb%d-trns.png' % depth, w.png(rows, depth, 2, [(b'tRNS', trns)]))
        alpha = ALPHA8 if depth == 8 else ALPHA16
        write('png-rgba%d.png' % depth, w.png(picture([c + (a,) for c, a in zip(colours, alpha)]), depth, 6))
        grey = GREY[depth]
        write('png-graya%d.png' % depth, w.png(picture(list(zip(grey, alpha))), depth, 4))
    # Interlaced rows are decoded whole, the others row by row.
    write('png-gray2-interlaced.png', w.png(picture(singles(GREY[2])), 2, 0, interlaced=True))
    write('png-gray16-interlaced.png', w.png(picture(singles(GREY[16])), 16, 0, interlaced=True))
    write('png-rgb16-interlaced.png', w.png(picture(RGB16), 16, 2, interlaced=True))
    write('png-rgb8-trns-interlaced.png', w.png(picture(RGB8), 8, 2, [(b'tRNS', b'\0\0\0\xff\0\0')], interlaced=True))
    # Chunks whose checksum is wrong: an ancillary one (a text), a critical
    # one (the palette).
    write('png-text-badcrc.png', w.png(picture(RGB8), 8, 2, [(b'tEXt', b'Comment\0made by hand', 0x12345678)]))
    plte = b''.join(bytes(palette_colour(i)) for i in range(16))
    write('png-plte-badcrc.png', w.png(picture(singles(PALETTE_INDICES[4])), 4, 3, [(b'PLTE', plte, 0x12345678)]))


def gif_fixtures():
    def colours(n):
        return [palette_colour(i) for i in range(n)]
    write('gif-pal1.gif', w.gif(picture(PALETTE_INDICES[1]), colours(2)))
    write('gif-pal2-transparent.gif', w.gif(picture(PALETTE_INDICES[2]), colours(4), transparent=2))
    write('gif-pal4-local-interlaced.gif', w.gif(picture(PALETTE_INDICES[4]), colours(16), local=True, interlaced=True))
    write('gif-pal8.gif', w.gif(picture(PALETTE_INDICES[8]), colours(256)))
    # An image smaller than the screen it is placed on.
    write('gif-offset.gif', w.gif(picture(PALETTE_INDICES[1]), colours(2), screen=(9, 4), at=(2, 1)))


def tiff_fixtures():
    for depth, values in GREY.items():
        write('tiff-gray%d.tif' % depth, w.tiff(picture(singles(values)), depth, 1))
    for depth in (1, 4, 8):
        write('tiff-white%d.tif' % depth, w.tiff(picture(singles(GREY[depth])), depth, 0))
    write('tiff-gray16-be.tif', w.tiff(picture(singles(GREY[16])), 16, 1, big_endian=True))
    for depth, indices in PALETTE_INDICES.items():
        entries = [palette_colour(i) for i in range(1 << depth)]
        colormap = [c[k] * 257 for k in range(3) for c in entries]
        write('tiff-pal%d.tif' % depth, w.tiff(picture(singles(indices)), depth, 3, {320: (3, colormap)}))
    # A colour map of 8-bit values, as some writers make them.
    entries = [palette_colour(i) for i in range(16)]
    colormap = [c[k] for k in range(3) for c in entries]
    write('tiff-pal4-8-bit-map.tif', w.tiff(picture(singles(PALETTE_INDICES[4])), 4, 3, {320: (3, colormap)}))
    write('tiff-rgb8.tif', w.tiff(picture(RGB8), 8, 2))
    # In a tile of 16 x 16, the picture at its top left.
    write('tiff-rgb8-tiled.tif', w.tiff(picture(RGB8), 8, 2, tiled=True))
    write('tiff-gray1-tiled.tif', w.tiff(picture(singles(GREY[1])), 1, 1, tiled=True))
    write('tiff-rgb16.tif', w.tiff(picture(RGB16), 16, 2))
    write('tiff-rgb16-be.tif', w.tiff(picture(RGB16), 16, 2, big_endian=True))
    write('tiff-rgb8-planar.tif', w.tiff(picture(RGB8), 8, 2, planar=True))
    # libtiff's RGBA reader, which takes separate planes, with the rows
    # stored bottom-up: they come out as stored, the orientation is the
    # caller's to apply.
    write('tiff-rgb8-planar-bottom-up.tif', w.tiff(picture(RGB8), 8, 2, {274: (3, [4])}, planar=True))
    unassociated, associated = {338: (3, [2])}, {338: (3, [1])}
    write('tiff-rgba8.tif', w.tiff(picture([c + (a,) for c, a in zip(RGB8, ALPHA8)]), 8, 2, unassociated))
    write('tiff-rgba16.tif', w.tiff(picture([c + (a,) for c, a in zip(RGB16, ALPHA16)]), 16, 2, unassociated))
    # Premultiplied: each colour sample at most its alpha.
    premultiplied8 = [(0, 0, 0, 0), (1, 0, 1, 1), (0x40, 0x20, 0x10, 0x80), (0xFE, 0x12, 0x80, 0xFE), RGB8[3] + (255,)]
    write('tiff-rgba8-premultiplied.tif', w.tiff(picture(premultiplied8), 8, 2, associated))
    premultiplied16 = [tuple(s * 257 for s in p) for p in premultiplied8]
    write('tiff-rgba16-premultiplied.tif', w.tiff(picture(premultiplied16), 16, 2, associated))
    write('tiff-graya8.tif', w.tiff(picture(list(zip(GREY[8], ALPHA8))), 8, 1, unassociated))
    premultiplied_grey = [(0, 0), (1, 1), (0x12, 0x80), (0xFE, 0xFE), (0x80, 0xFF)]
    write('tiff-graya8-premultiplied.tif', w.tiff(picture(premultiplied_grey), 8, 1, associated))
    # One strip of over 4 MiB, which the codec reads a row at a time: each
    # pixel of the picture as a square of side pixels.

    def blown_up(first_row, side):
        return [[p for p in row for _ in range(side)] for row in picture(first_row) for _ in range(side)]
    write('tiff-rgb8-big-strip.tif', w.tiff(blown_up(RGB8, 384), 8, 2, deflated=True))
    rgba8 = [c + (a,) for c, a in zip(RGB8, ALPHA8)]
    write('tiff-rgba8-big-strip.tif', w.tiff(blown_up(rgba8, 324), 8, 2, unassociated, deflated=True))
    write('tiff-white8-big-strip.tif', w.tiff(blown_up(singles(GREY[8]), 648), 8, 0, deflated=True))
    cmyk8 = [(255, 0, 0, 0), (0, 0, 0, 255), (0, 0x80, 0xFF, 0), (0x12, 0x34, 0x56, 0x78), (0, 0, 0, 0)]
    write('tiff-cmyk8.tif', w.tiff(picture(cmyk8), 8, 5))
    write('tiff-cmyk16.tif', w.tiff(picture([tuple(s * 257 for s in p) for p in cmyk8]), 16, 5))


# JPEG blocks: grey, Y Cb Cr, R G B and C M Y K values of the five blocks.
JPEG_GREY = [0x00, 0x55, 0x12, 0xFF, 0x80]
JPEG_YCC = [JPEG_GREY, [128, 0, 255, 60, 200], [128, 255, 0, 200, 60]]
JPEG_RGB = [[255, 0, 0, 0x12, 255], [0, 255, 0, 0x34, 255], [0, 0, 255, 0x56, 255]]
JPEG_CMYK = [[255, 0, 0, 0x12, 0], [0, 0, 0x80, 0x34, 0], [0, 0, 0xFF, 0x56, 0], [0, 255, 0, 0x78, 0]]


def planes(values):
    return [picture(v) for v in values]


def inverted(values):
    return [[255 - v for v in plane] for plane in values]


def grey_scans(scans):
    """A script of scans of the standard's rules for one component: DC in
    14 scans (13 refinements), then each AC coefficient alone, the first
    few of them first to 1 bit and refined after."""
    refined = scans - 14 - 63
    return ([([0], 0, 0, 0, 13)] + [([0], 0, 0, ah, ah - 1) for ah in range(13, 0, -1)] +
            [([0], k, k, 0, 1) for k in range(1, refined + 1)] + [([0], k, k, 0, 0) for k in range(refined + 1, 64)] +
            [([0], k, k, 1, 0) for k in range(1, refined + 1)])


def jpeg_fixtures():
    write('jpeg-gray.jpg', w.jpeg(planes([JPEG_GREY])))
    write('jpeg-gray-progressive.jpg', w.jpeg(planes([JPEG_GREY]), scans=[
        ([0], 0, 0, 0, 1), ([0], 1, 5, 0, 0), ([0], 6, 63, 0, 0), ([0], 0, 0, 1, 0)]))
    write('jpeg-ycc.jpg', w.jpeg(planes(JPEG_YCC), jfif=True))
    # libjpeg's own script for colour: ten scans.
    write('jpeg-ycc-progressive.jpg', w.jpeg(planes(JPEG_YCC), jfif=True, scans=[
        ([0, 1, 2], 0, 0, 0, 1), ([0], 1, 5, 0, 2), ([2], 1, 63, 0, 1), ([1], 1, 63, 0, 1), ([0], 6, 63, 0, 2),
        ([0], 1, 63, 2, 1), ([0, 1, 2], 0, 0, 1, 0), ([2], 1, 63, 1, 0), ([1], 1, 63, 1, 0), ([0], 1, 63, 1, 0)]))
    write('jpeg-rgb.jpg', w.jpeg(planes(JPEG_RGB), ids=b'RGB', adobe=0))
    # Adobe's CMYK and YCCK hold the inks inverted; without its marker,
    # four components are CMYK as they stand.
    write('jpeg-cmyk.jpg', w.jpeg(planes(inverted(JPEG_CMYK)), adobe=0))
    write('jpeg-cmyk-plain.jpg', w.jpeg(planes(JPEG_CMYK)))
    write('jpeg-ycck.jpg', w.jpeg(planes(JPEG_YCC + [[255 - v for v in JPEG_CMYK[3]]]), adobe=2))
    # The scan limit: as many scans as are taken, and one more.
    write('jpeg-scans-100.jpg', w.jpeg(planes([JPEG_GREY]), scans=grey_scans(100)))
    write('jpeg-scans-101.jpg', w.jpeg(planes([JPEG_GREY]), scans=grey_scans(101)))
    # Scans over each coefficient: the most the standard's rules allow (a
    # first scan to 13 bits, then 13 refinements), and one band coded 15
    # times over.
    deepest = [([0], ss, se, 0, 13) for ss, se in ((0, 0), (1, 63))]
    deepest += [([0], ss, se, ah, ah - 1) for ah in range(13, 0, -1) for ss, se in ((0, 0), (1, 63))]
    write('jpeg-refined-13-times.jpg', w.jpeg(planes([JPEG_GREY]), scans=deepest))
    write('jpeg-band-15-times.jpg', w.jpeg(planes([JPEG_GREY]), scans=[([0], 0, 0, 0, 0)] + [([0], 1, 63, 0, 0)] * 15))


def webp_fixtures():
    opaque = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255), (0, 0, 0, 255)]
    write('webp-lossless.webp', w.webp_lossless(picture(opaque), alpha_used=False))
    clear = [(255, 0, 0, 0), (0, 255, 0, 255), (255, 0, 255, 0), (255, 255, 0, 255), (0, 0, 0, 0)]
    write('webp-lossless-alpha.webp', w.webp_lossless(picture(clear), alpha_used=True))


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    for make in (png_fixtures, gif_fixtures, tiff_fixtures, jpeg_fixtures, webp_fixtures):
        make()
