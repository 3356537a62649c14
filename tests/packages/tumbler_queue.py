#!/usr/bin/env python3
"""Asks tumbler (XFCE's thumbnail service, on the session bus) for the
normal thumbnail of URI, as Thunar does, and prints what it answers: the
Ready and Error signals of the request, until its Finished one. Exits 0
when tumbler said Ready for URI and no Error. usage: tumbler_queue.py URI MIME"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.thumbnails.Thumbnailer1"


def main(uri, mime):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # The bus starts tumblerd for the first call, as a desktop's does.
    proxy = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.NONE, None, NAME, "/org/freedesktop/thumbnails/Thumbnailer1",
                                   NAME, None)
    loop = GLib.MainLoop()
    heard = []
    handle = []

    def on_signal(_proxy, _sender, name, parameters):
        values = parameters.unpack()
        if not handle or values[0] != handle[0]:
            return
        if name in ("Ready", "Error"):
            heard.append((name, values[1:]))
            print(name, *values[1:])
        elif name == "Finished":
            loop.quit()

    proxy.connect("g-signal", on_signal)
    handle.append(proxy.Queue("(asasssu)", [uri], [mime], "normal", "default", 0))
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    ready = any(name == "Ready" and uri in values[0] for name, values in heard)
    sys.exit(0 if ready and not any(name == "Error" for name, _ in heard) else 1)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
