#!/usr/bin/env python3
"""Writes documents that keep the handler busy into OUTDIR: small files
whose reading costs far more than any good document's, each with a preview
at its end, so that only a limit stops them.

- default-attributes.plyx6 (1.1 MB): a DTD gives one element 40,000
  attributes with default values, and 100,000 empty elements of it stand
  before the preview; the parser fills in every default at every one of
  them (20 s of CPU time natively, more under Wine).
- deep-nesting.plyx6 (12 MB): the preview inside 4,000,000 nested
  elements, each of which the reader keeps (900 MB, 2 s natively).

usage: make-busy-documents.py OUTDIR"""
import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(HERE, "images", "alpha.png"), "rb") as f:
        preview = '<preview data="%s"/>' % base64.b64encode(f.read()).decode("ascii")

    attributes = "".join(' a%d CDATA "v"\n' % i for i in range(40000))
    write(os.path.join(out, "default-attributes.plyx6"),
          '<?xml version="1.0"?>\n<!DOCTYPE plyx [\n<!ATTLIST e\n%s>\n]>\n<plyx version="6">\n%s%s</plyx>\n'
          % (attributes, "<e/>" * 100000, preview))
    # Nothing after the preview is read: the closing tags are left out.
    write(os.path.join(out, "deep-nesting.plyx6"),
          '<?xml version="1.0"?>\n<plyx version="6">%s%s' % ("<a>" * 4000000, preview))


def write(path, text):
    # Written whole under another name first: a test that starts meanwhile
    # never reads half a document.
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
