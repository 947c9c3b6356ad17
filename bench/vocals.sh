#!/usr/bin/env bash
# The vocal stage: what each part of a synthetic song keeps, and what the stage
# costs alone, in the preview and in "음성변조하기", beside sox's oops effect.
#   bench/vocals.sh [ROUNDS]   (default 3)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build bench_vocals
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench_report vocals "$build/bench/bench_vocals" "$work" "${1:-3}"
