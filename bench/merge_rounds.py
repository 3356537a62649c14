#!/usr/bin/env python3
"""Merges rounds of bench/plyx_bench results (Google Benchmark JSON, median
aggregates) into one file with the median of each benchmark's round medians,
for ratios.py; with --against OLD.json, prints each benchmark's time in this
file against that one as a Markdown table instead.

usage: merge_rounds.py OUT.json ROUND.json...
       merge_rounds.py --against OLD.json NEW.json"""
import json
import statistics
import sys


def medians(path):
    return {b["run_name"]: b for b in json.load(open(path))["benchmarks"] if b.get("aggregate_name") == "median"}


def main():
    if sys.argv[1] == "--against":
        old, new = medians(sys.argv[2]), medians(sys.argv[3])
        print("| benchmark | old | new | new / old |\n|---|---|---|---|")
        for name in (n for n in new if n in old):
            o, n = old[name]["real_time"], new[name]["real_time"]
            unit = new[name]["time_unit"]
            print("| %s | %.4g %s | %.4g %s | %.2f |" % (name, o, unit, n, unit, n / o))
        return
    rounds = [medians(path) for path in sys.argv[2:]]
    merged = []
    for name, first in rounds[0].items():
        entry = dict(first)
        for key, value in first.items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                entry[key] = statistics.median(r[name][key] for r in rounds if name in r)
        merged.append(entry)
    json.dump({"benchmarks": merged}, open(sys.argv[1], "w"), indent=1)


if __name__ == "__main__":
    main()
