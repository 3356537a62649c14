#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus into OUT/thumbnail, OUT/reader and
OUT/base64: documents in several encodings with previews of every image
format, early and deep, of every layout fixture, and Base64 texts.

usage: make_corpus.py OUT"""
import base64
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMAGES = os.path.join(ROOT, "tests", "data", "images")
LAYOUTS = os.path.join(ROOT, "tests", "data", "layouts")


def documents():
    images = sorted(f for f in os.listdir(IMAGES) if f != "big.png")
    for name in images:
        data = base64.b64encode(open(os.path.join(IMAGES, name), "rb").read()).decode()
        yield "early-" + name, ('<?xml version="1.0"?><plyx><preview data="%s"/></plyx>' % data).encode()
        filler = "".join('<item n="%d">text</item>' % i for i in range(1500))
        wrapped = "\n".join(data[i:i + 76] for i in range(0, len(data), 76))
        deep = '<plyx><a><b>%s<preview data="%s"></preview></b></a></plyx>' % (filler, wrapped)
        yield "deep-" + name, deep.encode()
    # Each layout each codec hands back, early (not the strips of 4 MiB).
    for name in sorted(f for f in os.listdir(LAYOUTS) if "big-strip" not in f):
        data = base64.b64encode(open(os.path.join(LAYOUTS, name), "rb").read()).decode()
        yield "layout-" + name, ('<?xml version="1.0"?><plyx><preview data="%s"/></plyx>' % data).encode()
    png = base64.b64encode(open(os.path.join(IMAGES, "alpha.png"), "rb").read()).decode()
    text = '<?xml version="1.0" encoding="UTF-16"?><plyx><preview data="%s"/></plyx>' % png
    yield "utf16le", b"\xff\xfe" + text.encode("utf-16-le")
    yield "utf16be", b"\xfe\xff" + text.encode("utf-16-be")
    latin = '<?xml version="1.0" encoding="ISO-8859-1"?><plyx t="caf\xe9"><preview data="%s"/></plyx>' % png
    yield "latin1", latin.encode("latin-1")
    yield "entity", ('<!DOCTYPE d [<!ENTITY p "<preview data=\'%s\'/>">]><d>&p;</d>' % png).encode()
    yield "no-preview", b"<plyx><meta/><Preview data='AAAA'/><p:preview xmlns:p='u' data='AAAA'/></plyx>"


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    for target in ("thumbnail", "reader", "base64"):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    for name, doc in documents():
        open(os.path.join(out, "thumbnail", name), "wb").write(doc)
        # The reader's inputs start with three bytes of chunking choices.
        open(os.path.join(out, "reader", name), "wb").write(b"\x00\x04\x07" + doc)
    for i, text in enumerate([b"Zm9vYmFy", b"Zm9vYg==", b"Zg", b"Zm9v\r\nYmFy", b"Zg= =", b"====", b"Zm9v!",
                              base64.b64encode(bytes(range(256)))]):
        open(os.path.join(out, "base64", "seed%d" % i), "wb").write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
