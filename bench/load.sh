#!/usr/bin/env bash
# Loads a 10-minute 44.1 kHz stereo MP3 with our decoder and with the ffmpeg
# tool, side by side, and prints the time ratio and memory per minute.
#   bench/load.sh [ROUNDS]   (default 3)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
rounds="${1:-3}"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/zel-bench"
mkdir -p "$cache"
mp3="$cache/ten-minutes-44k-stereo.mp3"
if [ ! -s "$mp3" ]; then
  echo "making $mp3 ..."
  # Pink noise on the left, a tone on the right: a busy, truly stereo stream.
  ffmpeg -nostdin -v error -y \
    -filter_complex "anoisesrc=d=600:c=pink:r=44100:a=0.3[l];sine=f=440:d=600:r=44100[r];[l][r]amerge=inputs=2" \
    -c:a libmp3lame -b:a 192k "$mp3.part.mp3"
  mv "$mp3.part.mp3" "$mp3"
fi

bench_build bench_load
bench_report load "$build/bench/bench_load" "$mp3" "$rounds"
