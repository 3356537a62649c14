#!/usr/bin/env python3
"""Whole-process comparison: plyx-thumbnail -s 256 DOC against GNOME's
gdk-pixbuf-thumbnailer -s 256 PICTURE on the same picture, as a file manager
runs one process per file. Runs the pairs interleaved, in a shuffled order
each round, and prints the medians of CPU time (user + system) and of peak
memory as a Markdown table.

usage: compare_processes.py TOOL PICTURE_DIR [ROUNDS]"""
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
    ("4000x3000 PNG", "photo-4000x3000.png", "<= 1.0"),
    ("1200x900 JPEG", "photo-1200x900-jpeg.jpg", "report"),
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
    tool, pictures = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    work = tempfile.mkdtemp(prefix="plyx-compare-")
    # No registry: the tool takes the modules beside it, as an unregistered
    # build does.
    env = dict(os.environ, XDG_DATA_HOME=work)
    commands = {}
    for name, picture, _ in PICTURES:
        document = os.path.join(pictures, os.path.splitext(picture)[0] + ".plyx6")
        commands[(name, "plyx")] = [tool, "-s", "256", document, os.path.join(work, "a.png")]
        commands[(name, "gdk")] = ["gdk-pixbuf-thumbnailer", "-s", "256", os.path.join(pictures, picture),
                                   os.path.join(work, "b.png")]
    results = {key: [] for key in commands}
    keys = list(commands)
    for _ in range(rounds):
        random.shuffle(keys)
        for key in keys:
            results[key].append(run(commands[key], env, work))

    print("| picture | plyx-thumbnail CPU | gdk-pixbuf-thumbnailer CPU | ratio | goal | peak memory (plyx / gdk) |")
    print("|---|---|---|---|---|---|")
    for name, picture, goal in PICTURES:
        ours = statistics.median(cpu for cpu, _ in results[(name, "plyx")])
        theirs = statistics.median(cpu for cpu, _ in results[(name, "gdk")])
        our_rss = statistics.median(rss for _, rss in results[(name, "plyx")]) / 1024
        their_rss = statistics.median(rss for _, rss in results[(name, "gdk")]) / 1024
        print("| %s | %.0f ms | %.0f ms | %.2f | %s | %.1f / %.1f MB |" %
              (name, ours * 1000, theirs * 1000, ours / theirs, goal, our_rss, their_rss))

    # Peak memory on the largest picture against the goal: 1.5 times the
    # 32-bit picture plus the document.
    document = os.path.join(pictures, "photo-4000x3000.plyx6")
    limit = 1.5 * (4000 * 3000 * 4 + os.path.getsize(document)) / 2**20
    peak = statistics.median(rss for _, rss in results[("4000x3000 PNG", "plyx")]) / 1024
    print("\nPeak memory of plyx-thumbnail on the 4000x3000 PNG: %.1f MiB, goal at most %.1f MiB (%.2f of it)."
          % (peak, limit, peak / limit))


if __name__ == "__main__":
    main()
