#!/usr/bin/env python3
"""What progressive JPEGs of many scans cost the tool: plyx-thumbnail -s 256
on documents whose preview is an 8192 x 8192 progressive JPEG (2^26 pixels,
the largest picture the handler takes), each scan a pass over the whole
picture. Prints, for each document, whether a thumbnail came out and the
medians of wall-clock and CPU time (user and system) over the rounds, which
run interleaved in a shuffled order; with --before OLD_TOOL an earlier build
runs in the same rounds.

usage: scan_limit.py TOOL [ROUNDS] [--before OLD_TOOL]"""
import base64
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data"))
sys.dont_write_bytecode = True  # no __pycache__ among the test fixtures
import image_writers  # noqa: E402

SIZE = 8192
DC = ([0], 0, 0, 0, 0)


def cheap_bands(scans):
    """DC, then scans of one AC coefficient each, first scans and then their
    refinements: by the standard's rules, as cheap a scan as any."""
    first = scans - 1 - 63
    return ([DC] + [([0], k, k, 0, 1) for k in range(1, first + 1)] +
            [([0], k, k, 0, 0) for k in range(first + 1, 64)] + [([0], k, k, 1, 0) for k in range(1, first + 1)])


def refined_13_times(components):
    """Every coefficient in a first scan to 13 bits and 13 refinements, each
    AC scan over the whole band: the most the standard's rules allow, and
    the refinements are the dearest scans (each block's whole band is
    looked at)."""
    dc = list(range(components))
    scans = [(dc, 0, 0, 0, 13)] + [(dc, 0, 0, ah, ah - 1) for ah in range(13, 0, -1)]
    for c in range(components):
        scans += [([c], 1, 63, 0, 13)] + [([c], 1, 63, ah, ah - 1) for ah in range(13, 0, -1)]
    return scans


def libjpeg_script(components):
    """libjpeg's own progressive script for other than YCbCr and grey."""
    every = range(components)
    return ([(list(every), 0, 0, 0, 1)] + [([c], 1, 5, 0, 2) for c in every] + [([c], 6, 63, 0, 2) for c in every] +
            [([c], 1, 63, 2, 1) for c in every] + [(list(every), 0, 0, 1, 0)] + [([c], 1, 63, 1, 0) for c in every])


PICTURES = [
    # name, components, scan script
    ("grey, one band 999 times over", 1, [DC] + [([0], 1, 63, 0, 0)] * 999),
    ("grey, the band refined 98 times over", 1, [DC, ([0], 1, 63, 0, 1)] + [([0], 1, 63, 1, 0)] * 98),
    ("grey, 100 scans of one coefficient each", 1, cheap_bands(100)),
    ("grey, every coefficient refined 13 times", 1, refined_13_times(1)),
    ("CMYK, every coefficient refined 13 times", 4, refined_13_times(4)),
    ("CMYK, libjpeg's own 18 scans", 4, libjpeg_script(4)),
]


def document(picture):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plyx version="6">\n  <preview data="' +
            base64.b64encode(picture).decode() + '"/>\n</plyx>\n')


def run(command, env):
    """Wall-clock and CPU seconds of one process, and whether it made a
    thumbnail (exit status 0; 1 is "no thumbnail")."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        sys.exit("failed (%d): %s" % (code, " ".join(command)))
    return wall, usage.ru_utime + usage.ru_stime, code == 0


def measure(tools, rounds, work):
    """{(picture, build): [(wall, cpu, made), ...]} over the rounds."""
    env = dict(os.environ, XDG_DATA_HOME=work)  # no registry: the modules beside the tool
    commands = {}
    for number, (name, components, scans) in enumerate(PICTURES):
        path = os.path.join(work, "%d.plyx6" % number)
        picture = image_writers.jpeg_flat(SIZE, SIZE, components, scans, adobe=0 if components == 4 else None)
        with open(path, "w") as out:
            out.write(document(picture))
        for which, tool in tools.items():
            commands[(name, which)] = [tool, "-s", "256", path, os.path.join(work, "out.png")]
    results = {key: [] for key in commands}
    keys = list(commands)
    for _ in range(rounds):
        random.shuffle(keys)
        for key in keys:
            results[key].append(run(commands[key], env))
    return results


def main():
    args = sys.argv[1:]
    tools = {}
    if "--before" in args:
        at = args.index("--before")
        tools["before"] = args[at + 1]
        del args[at:at + 2]
    if not args:
        sys.exit(__doc__)
    tools["now"] = args[0]
    rounds = int(args[1]) if len(args) > 1 else 5
    work = tempfile.mkdtemp(prefix="plyx-scans-")
    try:
        results = measure(tools, rounds, work)
    finally:
        shutil.rmtree(work)
    print("| picture, %d x %d | build | thumbnail | wall-clock | CPU |" % (SIZE, SIZE))
    print("|---|---|---|---|---|")
    for key in results:
        walls, cpus, made = zip(*results[key])
        answer = "yes" if all(made) else "no" if not any(made) else "sometimes"
        print("| %s | %s | %s | %.2f s | %.2f s |" % (key[0], key[1], answer, statistics.median(walls),
                                                      statistics.median(cpus)))


if __name__ == "__main__":
    main()
