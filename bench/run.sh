#!/usr/bin/env bash
# Builds and runs the benchmarks (release, native) and prints the ratios,
# each measured side by side in the same run.
# usage: bench/run.sh [extra benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target plyx_bench >/dev/null
out=build/linux-release/bench/results.json
build/linux-release/bench/plyx_bench --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
python3 - "$out" <<'PY'
import json, sys
rows = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
t = lambda name: rows[name]["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[rows[name]["time_unit"]]
c = lambda name, key: rows[name][key]
per_byte = lambda name: 1 / c(name, "bytes_per_second")
lines = [
    ("1 overhead: typical document / its PNG alone", t("BM_TypicalDocument") / t("BM_TypicalImageAlone"), "<= 1.10"),
    ("2 early stop: preview at start of 100 MiB / of 1 KiB", t("BM_EarlyPreview/100") / t("BM_EarlyPreview/0"), "~ 1.0"),
    ("2 reads before the tag in the 100 MiB document", c("BM_EarlyPreview/100", "reads"), "1"),
    ("3 deep preview: 64 MiB / 16 MiB", t("BM_DeepPreview/64") / t("BM_DeepPreview/16"), "~ 4"),
    ("3 deep preview: 32 MiB / 16 MiB", t("BM_DeepPreview/32") / t("BM_DeepPreview/16"), "~ 2"),
    ("3 XML: handler on 64 MiB / plain Expat SAX on it", t("BM_DeepPreview/64") / t("BM_PlainExpat64"), "small"),
    ("4 large payload: 4 MiB attribute / its PNG alone", t("BM_LargePayload") / t("BM_LargeImageAlone"), "report"),
    ("4 of which plain Expat on that document / PNG alone", t("BM_PlainExpatLargePayload") / t("BM_LargeImageAlone"), "report"),
    ("5 Base64: platform decode / memcpy (time)", t("BM_Base64Platform") / t("BM_Base64Memcpy"), "report"),
    ("5 Base64: platform decode / plain table decoder", t("BM_Base64Platform") / t("BM_Base64PlainTable"), "report"),
]
for name in ("BM_EarlyPreview/100", "BM_DeepPreview/16", "BM_DeepPreview/32", "BM_DeepPreview/64", "BM_LargePayload"):
    size = lambda n: "%.1f MB" % (n / 1e6) if n >= 1e6 else "%.0f KB" % (n / 1e3)
    lines.append(("6 peak bytes / bytes read, " + name[3:], c(name, "peak_per_read_byte"),
                  "%s held for %s read" % (size(c(name, "peak_bytes")), size(c(name, "read_bytes")))))
lines += [
    ("7 wide tag: time per byte, 1 MiB tag / 100 KiB tag", per_byte("BM_WideTag/1024") / per_byte("BM_WideTag/100"), "<= 1.2"),
    ("7 wide tag: time per byte, 4 MiB tag / 100 KiB tag", per_byte("BM_WideTag/4096") / per_byte("BM_WideTag/100"), "<= 1.2"),
    ("7 wide tag: 4 MiB with a '>' every KiB / without", t("BM_WideTagWithAngles") / t("BM_WideTag/4096"), "~ 1"),
]
print("| measure | ratio | goal or note |\n|---|---|---|")
for name, value, note in lines:
    print("| %s | %.2f | %s |" % (name, value, note))
PY
