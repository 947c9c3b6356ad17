#!/usr/bin/env bash
# Live preview: CPU per second of previewed sound (beside soundstretch, or
# the rubberband command for the finer engine) and the delay from a step
# change to the device.
#   bench/preview.sh [CHANGES]   (default 6)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build bench_preview
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench_report preview "$build/bench/bench_preview" "$work" "${1:-6}"
# The finer engine with formants, the costlier of its two kinds.
bench_report "preview finer+F" "$build/bench/bench_preview" "$work" "${1:-6}" formants
