#!/usr/bin/env bash
# Quality of each stretch beside soundstretch and the rubberband command:
# formant shift of a voice, attack sharpness, length error.
#   bench/quality.sh [VOICE.wav]   (default: a voice spoken by espeak-ng)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build bench_quality
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
voice="${1:-}"
if [ -z "$voice" ] && command -v espeak-ng >/dev/null; then
  voice="$work/voice.wav"
  espeak-ng -v ko -s 140 -w "$voice" "노래하는 사람의 목소리는 사람처럼 들려야 합니다. 아에이오우." || voice=""
fi
"$build/bench/bench_quality" "$work" ${voice:+"$voice"}
