#!/usr/bin/env bash
# Tempo and pitch processing against soundstretch: bench/process.sh [rounds]
# Runs twice: as is, and with glibc's transparent-huge-page heap, which removes
# most of the cost of first touching the result's memory on virtual machines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel 2 --target bench_process >/dev/null
echo "== default heap"
"$build/bench/bench_process" "${1:-3}"
echo "== GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$build/bench/bench_process" "${1:-3}"
