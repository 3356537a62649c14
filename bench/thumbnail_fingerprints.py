#!/usr/bin/env python3
"""Prints a fingerprint of every thumbnail plyx-thumbnail makes of the
project's documents and pictures, one line each: the input, the size asked
for, the exit status and the SHA-256 of the written PNG's size and pixels
(as bench/png_pixels gives them). Two builds that print the same lines make
the same pictures, pixel for pixel, whatever their PNG writers' filters and
compression.

The inputs: the samples, the test documents, every test picture wrapped as
the preview of a small document, and the documents in the extra folders
given (bench/make_pictures' pictures). Each at its own size and scaled to
fit 256, 64 and 7 pixels.

usage: thumbnail_fingerprints.py TOOL PNG_PIXELS [DOCUMENT_DIR...] > FINGERPRINTS
       diff FINGERPRINTS_OF_MAIN FINGERPRINTS_OF_BRANCH"""
import base64
import glob
import hashlib
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [None, 256, 64, 7]


def documents(work, extra_dirs):
    """(label, path) of every input, in a fixed order."""
    found = []
    for pattern in ["samples/*.plyx[3-6]", "tests/data/documents/*.plyx6"]:
        found += [(os.path.relpath(p, ROOT), p) for p in sorted(glob.glob(os.path.join(ROOT, pattern)))]
    for picture in sorted(glob.glob(os.path.join(ROOT, "tests/data/images/*"))):
        wrapped = os.path.join(work, os.path.basename(picture) + ".plyx6")
        with open(picture, "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        with open(wrapped, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plyx version="6">\n'
                    '  <meta title="fingerprint"/>\n  <preview data="%s"/>\n</plyx>\n' % data)
        found.append((os.path.relpath(picture, ROOT) + " (wrapped)", wrapped))
    for folder in extra_dirs:
        found += [(os.path.basename(p), p) for p in sorted(glob.glob(os.path.join(folder, "*.plyx6")))]
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    png_pixels = os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="plyx-fingerprints-") as work:
        # No registry: the tool takes the modules beside it.
        env = dict(os.environ, XDG_DATA_HOME=work)
        out = os.path.join(work, "out.png")
        for label, path in documents(work, sys.argv[3:]):
            for size in SIZES:
                if os.path.exists(out):
                    os.remove(out)
                command = [tool] + (["-s", str(size)] if size else []) + [path, out]
                status = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode
                digest = "-"
                if os.path.exists(out):
                    pixels = subprocess.run([png_pixels, out], stdout=subprocess.PIPE, check=True).stdout
                    digest = hashlib.sha256(pixels).hexdigest()
                print("%s size=%s status=%d %s" % (label, size or "own", status, digest))


if __name__ == "__main__":
    main()
