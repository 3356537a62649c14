#!/usr/bin/env python3
"""Drives GNOME's thumbnail factory as GNOME Files does: a thumbnail of
GOOD saved to the cache, and for BAD (no preview) a failure recorded.
Prints the cached thumbnail's path. usage: gnome_factory.py GOOD BAD [API]
API is gnome-desktop's: 3.0 (Debian 12's GNOME Files), 4.0 (Debian 13's)."""
import os
import sys

import gi

gi.require_version("GnomeDesktop", sys.argv[3] if len(sys.argv) > 3 else "3.0")
from gi.repository import GLib, Gio, GnomeDesktop  # noqa: E402


def modified(path):
    return int(os.stat(path).st_mtime)


def main(good, bad):
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
    for path in (good, bad):
        uri = Gio.File.new_for_path(path).get_uri()
        mime = Gio.File.new_for_path(path).query_info("standard::content-type", 0, None).get_content_type()
        if not factory.can_thumbnail(uri, mime, modified(path)):
            sys.exit(f"the factory cannot thumbnail {path} ({mime})")
        # Older factories return nothing, without an error, when the thumbnailer fails.
        reason = "the factory returned no picture and no error"
        try:
            picture = factory.generate_thumbnail(uri, mime, None)
        except GLib.Error as error:
            picture = None
            reason = error.message
        if path == good:
            if picture is None:
                sys.exit(f"no thumbnail of {path}: {reason}")
            factory.save_thumbnail(picture, uri, modified(path), None)
            cached = factory.lookup(uri, modified(path))
            if not cached:
                sys.exit(f"the thumbnail of {path} is not in the cache")
            print(cached)
        else:
            if picture is not None:
                sys.exit(f"a thumbnail of {path}, which has no preview")
            factory.create_failed_thumbnail(uri, modified(path), None)
            if not factory.has_valid_failed_thumbnail(uri, modified(path)):
                sys.exit(f"no failure recorded for {path}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
