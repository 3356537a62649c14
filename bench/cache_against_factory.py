#!/usr/bin/env python3
"""The cache mode against GNOME's own thumbnail factory: 400 mixed documents
(PNG previews RGBA and RGB of three sizes, JPEG ones, some without a preview,
some damaged), made at run time from make_pictures' documents, put in the
thumbnail cache once by `plyx-thumbnail --cache` and once by
GnomeDesktopThumbnailFactory (gnome-desktop 3, through gi, as GNOME Files
asks it: generate, then save or record the failure), each into a fresh
XDG_CACHE_HOME. Prints the medians over ROUNDS of the CPU time (user +
system) of each side's whole process tree, their ratio, and the load.

The factory runs the thumbnailer entry's command in bubblewrap, which shows
the sandbox /usr alone: the script runs in a private mount namespace of its
own (unshare, as root) where a tmpfs over /usr/local holds a copy of the
tool's build output and the entry names that copy; nothing outside the
namespace changes.

usage: cache_against_factory.py TOOL PICTURE_DIR [ROUNDS] [--flavor NAME]
TOOL is the build tree's plyx-thumbnail (its modules beside it),
PICTURE_DIR what make_pictures wrote; NAME normal or large (large: what
GNOME Files asks for)."""
import ctypes
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

# kind, document make_pictures wrote (None: made here), how many
MIX = [
    ("64x48 RGBA PNG", "photo-64x48.plyx6", 100),
    ("1200x900 RGBA PNG", "photo-1200x900.plyx6", 90),
    ("1200x900 RGB PNG", "photo-1200x900-rgb.plyx6", 80),
    ("1200x900 JPEG", "photo-1200x900-jpeg.plyx6", 90),
    ("4000x3000 RGB PNG", "photo-4000x3000-rgb.plyx6", 8),
    ("no preview", None, 16),
    ("damaged preview", "photo-1200x900.plyx6", 16),
]
FLAVORS = {"normal": "NORMAL", "large": "LARGE"}
PR_SET_CHILD_SUBREAPER = 36
SANDBOX_ROOT = "/usr/local/plyx-bench"
MIME = "application/x-plyx6"
# Debian's, which has gi (python3-gi), whatever python3 comes first on PATH.
SYSTEM_PYTHON = "/usr/bin/python3"


def make_documents(pictures, folder):
    os.makedirs(folder)
    count = 0
    for kind, source, copies in MIX:
        if source is None:
            body = b'<?xml version="1.0"?>\n<plyx version="6"><layers/></plyx>\n'
        else:
            with open(os.path.join(pictures, source), "rb") as f:
                body = f.read()
            if kind.startswith("damaged"):
                # Cut inside the preview's data: the XML never closes.
                at = body.index(b'data="')
                body = body[:at + (len(body) - at) // 2]
        for _ in range(copies):
            # Each document its own bytes, as in a real folder (a damaged
            # one ends where it was cut).
            tail = b"" if kind.startswith("damaged") else b"<!-- %d -->\n" % count
            with open(os.path.join(folder, "%03d-%s.plyx6" % (count, kind.replace(" ", "-"))), "wb") as f:
                f.write(body + tail)
            count += 1
    return count


def cpu_of(command, env):
    """CPU seconds of command's whole process tree, and what it printed.
    This process is its subreaper: bubblewrap's sandboxed processes, which
    no one waits for, come to it and are waited for too; the children's
    usage before and after is the tree's (no other child runs meanwhile)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE)
    out = process.stdout.read()
    status = process.wait()
    if status not in (0, 1):  # 1: some documents have no thumbnail
        sys.exit("failed: " + " ".join(command))
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime, out


def count_entries(cache, flavor):
    folder = os.path.join(cache, "thumbnails", flavor)
    return len(os.listdir(folder)) if os.path.isdir(folder) else 0


def factory_fill(flavor, documents):
    """Runs in the child: GNOME's factory over every document, as GNOME
    Files does. Prints the CPU time this process took to start."""
    import gi
    gi.require_version("GnomeDesktop", "3.0")
    from gi.repository import GLib, Gio, GnomeDesktop

    factory = GnomeDesktop.DesktopThumbnailFactory.new(getattr(GnomeDesktop.DesktopThumbnailSize, FLAVORS[flavor]))
    paths = sorted(os.path.join(documents, name) for name in os.listdir(documents))
    # Python's and gi's start, not the factory's: taken off the tree's time.
    print(sum(os.times()[:2]), flush=True)
    for path in paths:
        uri = Gio.File.new_for_path(path).get_uri()
        mtime = int(os.stat(path).st_mtime)
        if factory.lookup(uri, mtime) or factory.has_valid_failed_thumbnail(uri, mtime):
            continue
        if not factory.can_thumbnail(uri, MIME, mtime):
            sys.exit("the factory cannot thumbnail " + path)
        try:
            picture = factory.generate_thumbnail(uri, MIME, None)
        except GLib.Error:
            picture = None
        if picture is not None:
            factory.save_thumbnail(picture, uri, mtime, None)
        else:
            factory.create_failed_thumbnail(uri, mtime, None)


def in_sandbox_view(tool):
    """Copies the tool's folder, and the link to it that its run path
    names, under a tmpfs on /usr/local, where bubblewrap shows them;
    returns the copy's tool."""
    subprocess.run(["mount", "-t", "tmpfs", "plyx-bench", "/usr/local"], check=True)
    tool = os.path.realpath(tool)
    build = os.path.dirname(os.path.dirname(tool))  # build/PRESET
    copy = SANDBOX_ROOT + "/" + os.path.basename(build)
    shutil.copytree(os.path.dirname(tool), os.path.join(copy, os.path.basename(os.path.dirname(tool))))
    lib = os.path.join(build, "lib")
    for multiarch in os.listdir(lib):
        link = os.path.join(lib, multiarch, "plyx-thumbnail")
        if os.path.islink(link):
            os.makedirs(os.path.join(copy, "lib", multiarch))
            os.symlink(os.readlink(link), os.path.join(copy, "lib", multiarch, "plyx-thumbnail"))
    return os.path.join(copy, os.path.relpath(tool, build))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--factory-fill":
        factory_fill(args[1], args[2])
        return
    flavor = "large"
    if "--flavor" in args:
        at = args.index("--flavor")
        flavor = args[at + 1]
        del args[at:at + 2]
    if os.environ.get("PLYX_BENCH_NAMESPACE") != "1":
        if os.geteuid() != 0:
            sys.exit("needs root, for a private mount namespace (unshare)")
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "env", "PLYX_BENCH_NAMESPACE=1",
                              sys.executable, os.path.abspath(__file__)] + args + ["--flavor", flavor])
    tool, pictures = args[0], args[1]
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    rounds = int(args[2]) if len(args) > 2 else 5
    sandboxed = in_sandbox_view(tool)
    work = tempfile.mkdtemp(prefix="plyx-cache-bench-")
    documents = os.path.join(work, "docs")
    total = make_documents(pictures, documents)
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "thumbnailers"))
    with open(os.path.join(data, "thumbnailers", "plyx.thumbnailer"), "w") as f:
        f.write("[Thumbnailer Entry]\nTryExec=%s\nExec=%s -s %%s %%i %%o\nMimeType=%s;\n" %
                (sandboxed, sandboxed, MIME))
    results = {"plyx": [], "factory": []}
    made = {}
    for _ in range(rounds):
        sides = list(results)
        random.shuffle(sides)
        for side in sides:
            cache = tempfile.mkdtemp(prefix="cache-", dir=work)
            # No registry: the tool takes the modules beside it.
            env = dict(os.environ, XDG_CACHE_HOME=cache, XDG_DATA_HOME=data)
            if side == "plyx":
                cpu, _ = cpu_of([tool, "--cache", "--flavor", flavor, documents], env)
            else:
                cpu, out = cpu_of([SYSTEM_PYTHON, os.path.abspath(__file__), "--factory-fill", flavor, documents], env)
                cpu -= float(out.split()[0])
            results[side].append(cpu)
            made[side] = count_entries(cache, flavor)
            shutil.rmtree(cache)
    shutil.rmtree(work)
    plyx = statistics.median(results["plyx"])
    factory = statistics.median(results["factory"])
    print("%d documents, flavor %s, %d rounds, load average %s" %
          (total, flavor, rounds, " ".join(open("/proc/loadavg").read().split()[:3])))
    print("| side | CPU s (median) | per document ms | entries made |")
    print("|---|---|---|---|")
    print("| plyx-thumbnail --cache | %.3f | %.1f | %d |" % (plyx, plyx * 1000 / total, made["plyx"]))
    print("| GNOME's factory | %.3f | %.1f | %d |" % (factory, factory * 1000 / total, made["factory"]))
    print("ratio plyx / factory: %.2f (goal <= 0.50)" % (plyx / factory))


if __name__ == "__main__":
    main()
