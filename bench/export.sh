#!/usr/bin/env bash
# Builds the export benchmark and runs it beside `lame --silent -b 128 -m s`.
# Usage: bench/export.sh [rounds]   (default 2; prints both times and the ratio)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_export --parallel 2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_export" "$work" "${1:-2}"
