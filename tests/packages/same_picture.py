#!/usr/bin/env python3
"""Exits 0 when two PNG files hold the same picture: the same size and no
channel more than 2 apart (premultiplying on the way may round)."""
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
    rows = [data[y * stride : y * stride + width * 4] for y in range(height)]
    return width, height, b"".join(rows)


made, expected = pixels(sys.argv[1]), pixels(sys.argv[2])
if made[:2] != expected[:2]:
    sys.exit(f"{sys.argv[1]} is {made[0]}x{made[1]}, expected {expected[0]}x{expected[1]}")
worst = max(abs(a - b) for a, b in zip(made[2], expected[2]))
if worst > 2:
    sys.exit(f"{sys.argv[1]} differs from {sys.argv[2]} by up to {worst}")
