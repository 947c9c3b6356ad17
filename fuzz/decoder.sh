#!/usr/bin/env bash
# Builds the decoder fuzz target with clang and runs it (default 60 s) from a
# small seed corpus of real media files.
#   fuzz/decoder.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZEL_BUILD_FUZZ=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_decoder --parallel 2 >/dev/null

work="${XDG_CACHE_HOME:-$HOME/.cache}/zel-fuzz-decoder"
seeds="$work/seeds"
corpus="$work/corpus"
mkdir -p "$seeds" "$corpus"
make_seed() { # name, ffmpeg arguments...
  local name="$1"; shift
  [ -s "$seeds/$name" ] || ffmpeg -nostdin -v error -y "$@" "$seeds/$name"
}
tone="sine=frequency=440:duration=0.2:sample_rate=22050"
make_seed s16.wav -f lavfi -i "$tone" -ac 2 -c:a pcm_s16le
make_seed u8.wav -f lavfi -i "$tone" -c:a pcm_u8
make_seed six.wav -f lavfi -i "$tone" -ac 6 -c:a pcm_s16le
make_seed tone.mp3 -f lavfi -i "$tone" -c:a libmp3lame -b:a 32k
make_seed tone.m4a -f lavfi -i "$tone" -c:a aac -b:a 32k
make_seed tone.flac -f lavfi -i "$tone" -c:a flac
make_seed tone.ogg -f lavfi -i "$tone" -c:a libvorbis
make_seed clip.mp4 -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -f lavfi -i "$tone" -c:v mpeg4 -c:a aac -shortest

cd "$work"
"$build/fuzz/fuzz_decoder" "$corpus" "$seeds" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
