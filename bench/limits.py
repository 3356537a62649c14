#!/usr/bin/env python3
"""Measures how soon a document that keeps the handler busy is ended by
plyx-thumbnail's CPU time limit: alone, and among a hundred good documents
in a batch (-o, and natively --cache), natively and under wine64. Prints,
for each, the seconds from the start until the runaway was reported and
until the run ended, and the same batch's time without it.

usage: bench/limits.py NATIVE_TOOL BUSY_DOCUMENT [WINDOWS_TOOL WINEPREFIX]
(bench/run.sh runs it on the release and Windows x86-64 builds, with the
tests' default-attributes.plyx6)"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT = 2


def timed(command, env=None):
    """Seconds until the line naming the limit came, until the program
    ended (not its standard error: a wineserver it started holds that on);
    its status."""
    start = time.monotonic()
    reported = []
    run = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)

    def read():
        for line in run.stderr:
            if "CPU time limit" in line and not reported:
                reported.append(time.monotonic() - start)

    reader = threading.Thread(target=read)
    reader.start()
    status = run.wait()
    ended = time.monotonic() - start
    reader.join()
    return (reported or [float("nan")])[0], ended, status


def measure(label, prefix, busy, good, work, cache_env=None):
    def name(path):  # as the program sees it: under Wine, drive Z:
        return "Z:" + path if label == "wine64" else path

    out = os.path.join(work, "out")
    lines = []
    reported, ended, status = timed(prefix + ["--cpu-limit", str(LIMIT), name(busy), name(os.path.join(work, "o.png"))])
    lines.append("%s, alone: reported after %.2f s, ended after %.2f s (status %d)" % (label, reported, ended, status))
    shutil.rmtree(out, ignore_errors=True)
    reported, ended, status = timed(prefix + ["--cpu-limit", str(LIMIT), "-o", name(out), name(busy)] +
                                    [name(p) for p in good])
    made = len(os.listdir(out))
    shutil.rmtree(out, ignore_errors=True)
    _, without, _ = timed(prefix + ["--cpu-limit", str(LIMIT), "-o", name(out)] + [name(p) for p in good])
    lines.append("%s, -o with 100 good documents: reported after %.2f s, ended after %.2f s (status %d, %d made); "
                 "%.2f s without it" % (label, reported, ended, status, made, without))
    if cache_env is not None:
        folder = os.path.join(work, "folder")
        shutil.copy(busy, folder)
        cache = os.path.join(work, "cache")
        env = dict(cache_env, XDG_CACHE_HOME=cache)
        reported, ended, status = timed(prefix + ["--cpu-limit", str(LIMIT), "--cache", folder], env)
        os.remove(os.path.join(folder, os.path.basename(busy)))
        shutil.rmtree(cache)
        _, without, _ = timed(prefix + ["--cpu-limit", str(LIMIT), "--cache", folder], env)
        lines.append("%s, --cache with 100 good documents: reported after %.2f s, ended after %.2f s (status %d); "
                     "%.2f s without it" % (label, reported, ended, status, without))
    return lines


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    tool, busy = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="plyx-limits-") as work:
        folder = os.path.join(work, "folder")
        os.makedirs(folder)
        good = []
        for i in range(100):
            good.append(os.path.join(folder, "g%d.plyx6" % i))
            shutil.copy(os.path.join(ROOT, "samples", "sample.plyx6"), good[-1])
        # No registry of the user's: the tools take the modules beside them.
        env = dict(os.environ, XDG_DATA_HOME=work)
        os.environ.update(env)
        print("\n".join(measure("native", [tool], busy, good, work, env)))
        if len(sys.argv) == 5:
            wine = ["env", "WINEPREFIX=" + os.path.abspath(sys.argv[4]), "WINEDEBUG=-all", "/usr/lib/wine/wine64",
                    os.path.abspath(sys.argv[3])]
            print("\n".join(measure("wine64", wine, busy, good, work)))


if __name__ == "__main__":
    main()
