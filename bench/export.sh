#!/usr/bin/env bash
# Builds the export benchmark and runs it beside `lame --silent -b 128 -m s`.
#   bench/export.sh [ROUNDS]   (default 2; prints both times and the ratio)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build bench_export
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench_report export "$build/bench/bench_export" "$work" "${1:-2}"
