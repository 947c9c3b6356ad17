#!/usr/bin/env bash
# Tempo and pitch processing against soundstretch: bench/process.sh [ROUNDS]
# First what the user waits for, in the window: from "음성변조하기" to the range
# drawn again (with the finer engine too, against the rubberband command).
# Then the worker on its own, and how its joins sound.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build bench_process bench_apply
echo "== the window: apply to redrawn"
bench_report "apply (window)" "$build/bench/bench_apply" "${1:-5}"
# The finer engine with formants (F) against the rubberband command, both on
# one core (the command's engine runs on one thread).
echo "== the window, finer engine with formants, one core"
bench_report "apply finer+F (1 core)" taskset -c 0 "$build/bench/bench_apply" 1 formants
echo "== the window, finer engine with formants, every core (the command still on one)"
bench_report "apply finer+F" "$build/bench/bench_apply" 1 formants
echo "== the worker"
bench_report process "$build/bench/bench_process" "${1:-3}"
