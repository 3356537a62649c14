#!/usr/bin/env python3
"""Whole-process comparison: plyx-thumbnail -s 256 DOC against GNOME's
gdk-pixbuf-thumbnailer -s 256 PICTURE on the same picture, as a file manager
runs one process per file. Runs the pairs interleaved, in a shuffled order
each round, and prints the medians of CPU time (user + system) and of peak
memory as a Markdown table. With --before OLD_TOOL, an earlier build of
plyx-thumbnail runs in the same rounds, and the table has its figures too.

usage: compare_processes.py TOOL PICTURE_DIR [ROUNDS] [--before OLD_TOOL]"""
import os
import random
import statistics
import subprocess
import sys
import tempfile

PICTURES = [
    # name, picture file, goal for the CPU ratio
    ("64x48 PNG", "photo-64x48.png", "<= 1.2"),
    ("1200x900 PNG", "photo-1200x900.png", "<= 1.0"),
    ("1200x900 RGB PNG", "photo-1200x900-rgb.png", "<= 1.0"),
    ("4000x3000 PNG", "photo-4000x3000.png", "<= 1.2"),
    ("4000x3000 RGB PNG", "photo-4000x3000-rgb.png", "<= 1.2"),
    ("1200x900 JPEG", "photo-1200x900-jpeg.jpg", "<= 1.1"),
]


def run(command, env, work):
    """CPU seconds and peak resident kilobytes of one process. The command
    runs under GNU time, which reads its peak memory (a child of this script
    would start with the script's own memory counted); the CPU time, to the
    microsecond, is what waiting for GNU time reports, its child included."""
    report = os.path.join(work, "time.txt")
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + command, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("failed: " + " ".join(command))
    return usage.ru_utime + usage.ru_stime, int(open(report).read().split()[-1])


def main():
    args = sys.argv[1:]
    before = None
    if "--before" in args:
        at = args.index("--before")
        before = args[at + 1]
        del args[at:at + 2]
    tool, pictures = args[0], args[1]
    rounds = int(args[2]) if len(args) > 2 else 15
    work = tempfile.mkdtemp(prefix="plyx-compare-")
    # No registry: the tool takes the modules beside it, as an unregistered
    # build does.
    env = dict(os.environ, XDG_DATA_HOME=work)
    commands = {}
    for name, picture, _ in PICTURES:
        document = os.path.join(pictures, os.path.splitext(picture)[0] + ".plyx6")
        commands[(name, "plyx")] = [tool, "-s", "256", document, os.path.join(work, "a.png")]
        if before:
            commands[(name, "before")] = [before, "-s", "256", document, os.path.join(work, "c.png")]
        commands[(name, "gdk")] = ["gdk-pixbuf-thumbnailer", "-s", "256", os.path.join(pictures, picture),
                                   os.path.join(work, "b.png")]
    results = {key: [] for key in commands}
    keys = list(commands)
    for _ in range(rounds):
        random.shuffle(keys)
        for key in keys:
            results[key].append(run(commands[key], env, work))

    def cpu(key):
        return statistics.median(c for c, _ in results[key])

    def rss(key):
        return statistics.median(r for _, r in results[key]) / 1024

    if before:
        print("| picture | plyx-thumbnail CPU (before) | gdk-pixbuf-thumbnailer CPU | ratio (before) | goal "
              "| peak memory MiB: plyx (before) / gdk |")
    else:
        print("| picture | plyx-thumbnail CPU | gdk-pixbuf-thumbnailer CPU | ratio | goal "
              "| peak memory MiB (plyx / gdk) |")
    print("|---|---|---|---|---|---|")
    for name, picture, goal in PICTURES:
        ours, theirs = cpu((name, "plyx")), cpu((name, "gdk"))
        if before:
            old = cpu((name, "before"))
            print("| %s | %.0f ms (%.0f ms) | %.0f ms | %.2f (%.2f) | %s | %.1f (%.1f) / %.1f |" %
                  (name, ours * 1000, old * 1000, theirs * 1000, ours / theirs, old / theirs, goal,
                   rss((name, "plyx")), rss((name, "before")), rss((name, "gdk"))))
        else:
            print("| %s | %.0f ms | %.0f ms | %.2f | %s | %.1f / %.1f |" %
                  (name, ours * 1000, theirs * 1000, ours / theirs, goal, rss((name, "plyx")), rss((name, "gdk"))))

    # Peak memory on the largest pictures against the goal: GNOME's
    # thumbnailer's own peak plus the document's size.
    print()
    for name, picture, _ in PICTURES:
        if not name.startswith("4000x3000"):
            continue
        document = os.path.join(pictures, os.path.splitext(picture)[0] + ".plyx6")
        peak = rss((name, "plyx"))
        limit = rss((name, "gdk")) + os.path.getsize(document) / 2**20
        print("Peak memory of plyx-thumbnail on the %s: %.1f MiB, goal at most %.1f MiB "
              "(gdk-pixbuf-thumbnailer's and the document's size; %.2f of it)." % (name, peak, limit, peak / limit))


if __name__ == "__main__":
    main()
