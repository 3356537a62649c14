#!/usr/bin/env python3
"""plyx-thumbnail -s 256 DOC against gdk-pixbuf-thumbnailer -s 256 PICTURE,
by two measures side by side for each kind of picture: the instructions of
the whole process (callgrind, the same figure whatever else the machine
runs) and the CPU time (user + system) on one core, both programs pinned to
it, in interleaved runs (a shuffled order each round, medians). Ratios are
tool / gdk; at most 1.0 is the goal on every row. With --before OLD_TOOL an
earlier build runs in the same rounds, and each ratio has its figure in
brackets.

The pictures are bench/make_pictures' (made at run time by bench/run.sh).
Needs valgrind, GNU time and gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin).

usage: against_gdk.py TOOL PICTURE_DIR [ROUNDS] [--core N] [--before OLD_TOOL]"""
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

from compare_processes import run

PICTURES = [
    ("1200x900 RGBA PNG", "photo-1200x900.png"),
    ("1200x900 RGB PNG", "photo-1200x900-rgb.png"),
    ("1200x900 JPEG", "photo-1200x900-jpeg.jpg"),
    ("4000x3000 RGB PNG", "photo-4000x3000-rgb.png"),
    ("4000x3000 RGBA PNG", "photo-4000x3000.png"),
]


def instructions(command, env):
    """Instructions of one whole process, as callgrind counts them."""
    with tempfile.NamedTemporaryFile(prefix="plyx-callgrind-") as out:
        result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name] + command,
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0:
            sys.exit("failed under callgrind: " + " ".join(command))
        found = re.search(rb"^summary: *(\d+)", open(out.name, "rb").read(), re.M)
        return int(found.group(1))


def main():
    args = sys.argv[1:]
    options = {}
    for name in ("--core", "--before"):
        if name in args:
            at = args.index(name)
            options[name] = args[at + 1]
            del args[at:at + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    tool, pictures = args[0], args[1]
    rounds = int(args[2]) if len(args) > 2 else 15
    core = options.get("--core", str(os.cpu_count() - 1))
    before = options.get("--before")
    work = tempfile.mkdtemp(prefix="plyx-against-gdk-")
    env = dict(os.environ, XDG_DATA_HOME=work)  # no registry: the modules beside the tool
    programs = [("plyx", tool)] + ([("before", before)] if before else [])
    commands = {}
    for name, picture in PICTURES:
        document = os.path.join(pictures, os.path.splitext(picture)[0] + ".plyx6")
        for who, program in programs:
            commands[(name, who)] = [program, "-s", "256", document, os.path.join(work, who + ".png")]
        commands[(name, "gdk")] = ["gdk-pixbuf-thumbnailer", "-s", "256", os.path.join(pictures, picture),
                                   os.path.join(work, "gdk.png")]
    load = open("/proc/loadavg").read().split()[0]
    counted = {key: instructions(command, env) for key, command in commands.items()}
    times = {key: [] for key in commands}
    keys = list(commands)
    for _ in range(rounds):
        random.shuffle(keys)
        for key in keys:
            times[key].append(run(["taskset", "-c", core] + commands[key], env, work)[0])
    cpu = {key: statistics.median(values) for key, values in times.items()}

    def ratio(measure, name, who):
        text = "%.2f" % (measure[(name, who)] / measure[(name, "gdk")])
        if before and who == "plyx":
            text += " (%s)" % ratio(measure, name, "before")
        return text

    print("| picture | instructions: tool / gdk (M) | ratio | CPU on core %s: tool / gdk (ms) | ratio |" % core)
    print("|---|---|---|---|---|")
    for name, _ in PICTURES:
        print("| %s | %.0f / %.0f | %s | %.1f / %.1f | %s |" %
              (name, counted[(name, "plyx")] / 1e6, counted[(name, "gdk")] / 1e6, ratio(counted, name, "plyx"),
               cpu[(name, "plyx")] * 1000, cpu[(name, "gdk")] * 1000, ratio(cpu, name, "plyx")))
    print("\n%d rounds; load average before the runs: %s" % (rounds, load))


if __name__ == "__main__":
    main()
