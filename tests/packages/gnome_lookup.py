#!/usr/bin/env python3
"""Looks each DOCUMENT up in the thumbnail cache as GNOME Files does before
it makes a thumbnail (the factory's lookup, by URI and modification time)
and prints the thumbnail found; exits 1, naming the document, when the
factory finds none. SIZE is the factory's: normal or large. With SIZE
"failed", prints instead whether the factory holds a failure of its own for
each document (it makes the thumbnail itself, once, when it holds none).
With SIZE "record", records such a failure for each document, as the
factory does when its thumbnailer gives nothing.
usage: gnome_lookup.py API SIZE DOCUMENT...
API is gnome-desktop's: 3.0 (Debian 12's GNOME Files), 4.0 (Debian 13's)."""
import os
import sys

import gi

# Gdk's overrides, which GnomeDesktop loads, hand sys.argv to gdk_init, and
# that takes no argument that is not UTF-8: a file name is bytes.
arguments, sys.argv = sys.argv, sys.argv[:1]
gi.require_version("GnomeDesktop", arguments[1])
from gi.repository import Gio, GnomeDesktop  # noqa: E402


def main(size, documents):
    sizes = {"normal": GnomeDesktop.DesktopThumbnailSize.NORMAL, "large": GnomeDesktop.DesktopThumbnailSize.LARGE}
    factory = GnomeDesktop.DesktopThumbnailFactory.new(sizes.get(size, sizes["normal"]))
    missing = 0
    for path in documents:
        uri = Gio.File.new_for_path(path).get_uri()
        mtime = int(os.stat(path).st_mtime)
        if size == "record":
            factory.create_failed_thumbnail(uri, mtime, None)
            continue
        if size == "failed":
            failed = factory.has_valid_failed_thumbnail(uri, mtime)
            print("%s: %s" % (path, "recorded as failed by GNOME" if failed else "no failure of GNOME's own"))
            continue
        found = factory.lookup(uri, mtime)
        if found:
            print(found)
        else:
            print("no valid %s thumbnail of %s (%s) in the cache" % (size, path, uri), file=sys.stderr)
            missing = 1
    sys.exit(missing)


if __name__ == "__main__":
    if len(arguments) < 4:
        sys.exit(__doc__)
    main(arguments[2], arguments[3:])
