#!/usr/bin/env python3
"""The ratios of bench/plyx_bench's results, each between two benchmarks run
side by side, as a Markdown table: every row, or the rows asked for.

usage: ratios.py RESULTS.json [--rows 1,2,3]"""
import json
import sys


def size(n):
    return "%.1f MB" % (n / 1e6) if n >= 1e6 else "%.0f KB" % (n / 1e3)


def main():
    wanted = sys.argv[3].split(",") if len(sys.argv) > 3 and sys.argv[2] == "--rows" else None
    runs = json.load(open(sys.argv[1]))["benchmarks"]
    rows = {b["run_name"]: b for b in runs if b.get("aggregate_name") == "median"}
    units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}

    def t(name):
        return rows[name]["real_time"] * units[rows[name]["time_unit"]]

    def c(name, key):
        return rows[name][key]

    def per_byte(name):
        return 1 / c(name, "bytes_per_second")

    def peak(name):
        return (lambda: c(name, "peak_per_read_byte"),
                "%s held for %s read" % (size(c(name, "peak_bytes")), size(c(name, "read_bytes"))))

    # Row, what it measures, how, and its goal; computed only when asked for.
    lines = [
        ("1", "overhead: typical document / its PNG alone",
         lambda: t("BM_TypicalDocument") / t("BM_TypicalImageAlone"), "<= 1.10"),
        ("2", "early stop: preview at start of 100 MiB / of 1 KiB",
         lambda: t("BM_EarlyPreview/100") / t("BM_EarlyPreview/0"), "~ 1.0"),
        ("2", "reads before the tag in the 100 MiB document", lambda: c("BM_EarlyPreview/100", "reads"), "1"),
        ("3", "deep preview: 64 MiB / 16 MiB", lambda: t("BM_DeepPreview/64") / t("BM_DeepPreview/16"), "~ 4"),
        ("3", "deep preview: 32 MiB / 16 MiB", lambda: t("BM_DeepPreview/32") / t("BM_DeepPreview/16"), "~ 2"),
        ("3", "XML: handler on 64 MiB / plain Expat SAX on it",
         lambda: t("BM_DeepPreview/64") / t("BM_PlainExpat64"), "small"),
        ("4", "large payload: 4 MiB attribute / its PNG alone",
         lambda: t("BM_LargePayload") / t("BM_LargeImageAlone"), "report"),
        ("4", "of which plain Expat on that document / PNG alone",
         lambda: t("BM_PlainExpatLargePayload") / t("BM_LargeImageAlone"), "report"),
        ("5", "Base64: platform decode / memcpy (time)",
         lambda: t("BM_Base64Platform") / t("BM_Base64Memcpy"), "report"),
        ("5", "Base64: platform decode / plain table decoder",
         lambda: t("BM_Base64Platform") / t("BM_Base64PlainTable"), "report"),
    ]
    for name in ("BM_EarlyPreview/100", "BM_DeepPreview/16", "BM_DeepPreview/32", "BM_DeepPreview/64",
                 "BM_LargePayload"):
        if name in rows:
            value, note = peak(name)
            lines.append(("6", "peak bytes / bytes read, " + name[3:], value, note))
    lines += [
        ("7", "wide tag: time per byte, 1 MiB tag / 100 KiB tag",
         lambda: per_byte("BM_WideTag/1024") / per_byte("BM_WideTag/100"), "<= 1.2"),
        ("7", "wide tag: time per byte, 4 MiB tag / 100 KiB tag",
         lambda: per_byte("BM_WideTag/4096") / per_byte("BM_WideTag/100"), "<= 1.2"),
        ("7", "wide tag: 4 MiB with a '>' every KiB / without",
         lambda: t("BM_WideTagWithAngles") / t("BM_WideTag/4096"), "~ 1"),
        ("8", "tokenized attributes: a tag with 20000 / with 10000",
         lambda: t("BM_TokenizedAttributes/20000") / t("BM_TokenizedAttributes/10000"), "~ 2"),
    ]
    for kind in ("DefaultedAttributes", "DeepNesting"):
        for scale in ("2", "4"):
            lines.append(("9", "busy document past the budget, %s: %sx / 1x" % (kind, scale),
                          lambda kind=kind, scale=scale: t("BM_Busy%s/%s" % (kind, scale)) / t("BM_Busy%s/1" % kind),
                          "<= " + scale))
    print("| measure | ratio | goal or note |\n|---|---|---|")
    for row, name, value, note in lines:
        if wanted is None or row in wanted:
            print("| %s %s | %.2f | %s |" % (row, name, value(), note))


if __name__ == "__main__":
    main()
