#!/usr/bin/env python3
"""Writes the sample documents in this folder: one per format version
(sample.plyx3 to sample.plyx6), each with its own preview picture, and
no-preview.plyx6 without one. Rerun it to make them again:

    python3 samples/make_samples.py

The previews are PNG files drawn here: a sky-to-sea gradient, a sun that is
half transparent, and the format version as a large digit. Only the
standard library is needed."""
import base64
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 160, 120

# Seven-segment shapes of the digits 3 to 6: top, top-left, top-right,
# middle, bottom-left, bottom-right, bottom.
SEGMENTS = {3: "acdfg", 4: "bcdf", 5: "abdfg", 6: "abdefg"}


def png(width, height, rgba_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(row) for row in rgba_rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def in_segment(x, y, segments, left, top, w, h, t):
    boxes = {
        "a": (left, top, left + w, top + t),
        "b": (left, top, left + t, top + h // 2),
        "c": (left + w - t, top, left + w, top + h // 2),
        "d": (left, top + h // 2 - t // 2, left + w, top + h // 2 + t // 2),
        "e": (left, top + h // 2, left + t, top + h),
        "f": (left + w - t, top + h // 2, left + w, top + h),
        "g": (left, top + h - t, left + w, top + h),
    }
    return any(x0 <= x < x1 and y0 <= y < y1 for s in segments for (x0, y0, x1, y1) in [boxes[s]])


def preview(version):
    hue = {3: (220, 90, 60), 4: (60, 160, 90), 5: (70, 110, 220), 6: (170, 80, 200)}[version]
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            t = y / (HEIGHT - 1)
            r, g, b = (int(c * (1 - t) + 255 * t * 0.3) for c in hue)
            a = 255
            # A half-transparent sun, fading out at its rim.
            d = ((x - 118) ** 2 + (y - 34) ** 2) ** 0.5
            if d < 24:
                r, g, b = 255, 220, 90
                a = 160 if d < 20 else int(160 * (24 - d) / 4)
            # The version digit in white.
            if in_segment(x, y, SEGMENTS[version], 24, 24, 44, 72, 10):
                r, g, b, a = 255, 255, 255, 255
            # Transparent corners.
            if min(x, WIDTH - 1 - x) + min(y, HEIGHT - 1 - y) < 6:
                a = 0
            row += [r, g, b, a]
        rows.append(row)
    return png(WIDTH, HEIGHT, rows)


def wrapped(text, width=76):
    return "\n          ".join(text[i:i + width] for i in range(0, len(text), width))


def document(version, with_preview=True, encoding="UTF-8", title="Sample drawing"):
    data = base64.b64encode(preview(version)).decode("ascii")
    layers = "\n".join('    <layer id="%d" name="Layer %d" visible="true"/>' % (i, i) for i in range(1, 40))
    body = (
        '<?xml version="1.0" encoding="%s"?>\n'
        '<plyx version="%d">\n'
        '  <meta title="%s" author="PLYX samples"/>\n'
        '  <layers>\n%s\n  </layers>\n' % (encoding, version, title, layers))
    if with_preview:
        body += '  <preview format="png" width="%d" height="%d"\n    data="%s"/>\n' % (WIDTH, HEIGHT, wrapped(data))
    body += '  <content>\n' + "".join('    <shape kind="path" d="M %d %d L %d %d"/>\n' % (i, i, i + 5, i * 2)
                                      for i in range(200)) + '  </content>\n</plyx>\n'
    return body.encode("latin-1" if encoding == "ISO-8859-1" else "utf-8")


def main():
    for version in (3, 4, 5, 6):
        encoding = "ISO-8859-1" if version == 4 else "UTF-8"
        title = "Caf\u00e9 sketch" if version == 4 else "Sample drawing"
        with open(os.path.join(HERE, "sample.plyx%d" % version), "wb") as out:
            out.write(document(version, encoding=encoding, title=title))
        with open(os.path.join(HERE, "preview-plyx%d.png" % version), "wb") as out:
            out.write(preview(version))
    with open(os.path.join(HERE, "no-preview.plyx6"), "wb") as out:
        out.write(document(6, with_preview=False))


if __name__ == "__main__":
    main()
