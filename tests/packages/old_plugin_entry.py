#!/usr/bin/env python3
"""Writes into HOME's thumbnail cache the normal thumbnail of DOCUMENT as
KIO saved it from the KDE plugin before its metadata named a
ThumbnailerVersion: Software "KDE Thumbnail Generator PLYX documents", the
document's URI and time, and a 2 x 2 picture of red that no PLYX sample
shows. KIO must drop it and ask the plugin again.
usage: old_plugin_entry.py DOCUMENT HOME"""
import hashlib
import os
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main(document, home):
    path = os.path.realpath(document)  # KIO names a file by its path without links
    if any(c in path for c in "%#?[] \"<>\\^`{|}") or not path.isascii():
        sys.exit("old_plugin_entry.py takes a plain path, not " + path)
    uri = "file://" + path
    text = [("Thumb::URI", uri), ("Thumb::MTime", str(int(os.stat(path).st_mtime))),
            ("Software", "KDE Thumbnail Generator PLYX documents")]
    rows = b"".join(b"\0" + b"\xff\x00\x00\xff" * 2 for _ in range(2))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) +
           b"".join(chunk(b"tEXt", key.encode() + b"\0" + value.encode()) for key, value in text) +
           chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    folder = os.path.join(home, ".cache", "thumbnails", "normal")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, hashlib.md5(uri.encode()).hexdigest() + ".png"), "wb") as f:
        f.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
