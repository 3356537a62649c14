#!/usr/bin/env python3
"""Exits 0 when two PNG files hold the same picture: the same size and no
channel more than 2 apart as they are shown, each colour weighed by its
alpha (premultiplying on the way may round, and a fully transparent pixel
may lose its colour)."""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


def pixels(path):
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    if not image.get_has_alpha():
        image = image.add_alpha(False, 0, 0, 0)
    data = image.get_pixels()
    stride = image.get_rowstride()
    width, height = image.get_width(), image.get_height()
    rows = [data[y * stride:y * stride + width * 4] for y in range(height)]
    straight = b"".join(rows)
    shown = bytearray(straight)
    for i in range(0, len(shown), 4):
        alpha = straight[i + 3]
        for c in range(3):
            shown[i + c] = (straight[i + c] * alpha + 127) // 255
    return width, height, bytes(shown)


made, expected = pixels(sys.argv[1]), pixels(sys.argv[2])
if made[:2] != expected[:2]:
    sys.exit(f"{sys.argv[1]} is {made[0]}x{made[1]}, expected {expected[0]}x{expected[1]}")
worst = max(abs(a - b) for a, b in zip(made[2], expected[2]))
if worst > 2:
    sys.exit(f"{sys.argv[1]} differs from {sys.argv[2]} by up to {worst}")
