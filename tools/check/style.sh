#!/usr/bin/env bash
# A stage of both test commands: the project's style, kept. Every C++ file
# as clang-format (the project's .clang-format) writes it, every script
# clean of shellcheck's warnings, every Python file clean of flake8's
# (.flake8), and all shipped C++ (the handler, the server, the platform
# layer and the programs) clean of the project's clang-tidy checks.
# clang-tidy reads how each file is compiled from a native build's
# compile_commands.json, and runs over the files in parallel.
# usage: tools/check/style.sh BUILD   (a configured native build folder)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
build=$1
jobs=$(nproc)

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t unformatted < <(printf '%s\0' "${sources[@]}" |
  xargs -0 -n 20 -P "$jobs" clang-format-14 --dry-run 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} = 0 ]; then
  echo "ok - clang-format: ${#sources[@]} C++ files as .clang-format writes them"
else
  echo "not ok - clang-format: ${#unformatted[@]} of ${#sources[@]} C++ files differ (clang-format-14 -i FILE):"
  printf '    %s\n' "${unformatted[@]}"
fi

mapfile -t scripts < <(git ls-files '*.sh')
if report=$(shellcheck -S warning -f gcc "${scripts[@]}"); then
  echo "ok - shellcheck: ${#scripts[@]} scripts without a warning"
else
  echo "not ok - shellcheck: $(grep -c . <<<"$report") warnings in ${#scripts[@]} scripts:"
  sed 's/^/    /' <<<"$report"
fi

mapfile -t pythons < <(git ls-files '*.py')
if ! command -v flake8 >/dev/null; then
  echo "not ok - flake8: not installed (tools/setup.sh)"
elif report=$(flake8 "${pythons[@]}"); then
  echo "ok - flake8: ${#pythons[@]} Python files without a finding"
else
  echo "not ok - flake8: $(grep -c . <<<"$report") findings in ${#pythons[@]} Python files:"
  sed 's/^/    /' <<<"$report"
fi

# The shipped C++ files this build compiles (tests and fuzz programs stay out).
mapfile -t checked < <(python3 -c '
import json, os, sys
root = os.getcwd()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.split(os.sep)[0] in ("thumbnail", "server", "platform", "programs"):
        print(path)' "$build/compile_commands.json" | sort -u)
if [ ${#checked[@]} = 0 ]; then
  echo "not ok - clang-tidy: no shipped C++ file in $build/compile_commands.json"
else
  # Judged by what it reports: clang-tidy's status is not 0 on an
  # error-level finding, which would make a pipeline's status look clean.
  report=$(printf '%s\0' "${checked[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy-14 -p "$build" --quiet 2>/dev/null |
    grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u)
  if [ -n "$report" ]; then
    echo "not ok - clang-tidy: $(grep -c . <<<"$report") findings in ${#checked[@]} shipped C++ files:"
    sed 's/^/    /' <<<"$report"
  else
    echo "ok - clang-tidy: ${#checked[@]} shipped C++ files without a finding"
  fi
fi
