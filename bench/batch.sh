#!/usr/bin/env bash
# The command line against the usual tools, side by side in one run:
#   bench/batch.sh [ROUNDS]   (default 2; best of the rounds)
# Four 4-minute 44.1 kHz stereo MP3s with tags and a 0.5 MB cover picture,
# tempo step +3 and pitch step +2, to MP3:
#   ours:      zel --tempo 3 --pitch 2 --jobs 2 (both cores)
#   reference: per file, ffmpeg decode to WAV, soundstretch -tempo=30 -pitch=2,
#              lame -b 128, one file after the other.
# Then the same four files without tags, once, to show what tags cost; one
# 20-minute file on every core against the same on one (ZEL_THREADS=1); and
# the peak memory of one job on a 3-minute and a 60-minute file.
# The wall-clock ratio needs two idle cores; on a shared machine compare the
# CPU seconds too (time measures the children of the reference's shell).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build zel
rounds="${1:-2}"
zel="$build/zel"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Music-like sound: drifting partials, a slow swell and soft noise, different per channel.
music() { # SECONDS OUTPUT [ffmpeg codec options...]
  local seconds="$1" out="$2"; shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs=\
(0.6+0.4*sin(2*PI*0.25*t))*(0.25*sin(2*PI*220*t*(1+0.002*sin(0.5*t)))+0.12*sin(2*PI*440*t)+0.08*sin(2*PI*660*t))+0.03*(random(0)-0.5)|\
(0.6+0.4*sin(2*PI*0.2*t))*(0.25*sin(2*PI*277.2*t*(1+0.002*sin(0.4*t)))+0.12*sin(2*PI*554.4*t)+0.08*sin(2*PI*831.6*t))+0.03*(random(1)-0.5)\
:s=44100:d=$seconds" "$@" "$out"
}

echo "making four 4-minute MP3s ..."
music 240 plain1.mp3 -c:a libmp3lame -b:a 192k
ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=size=1000x1000" -frames:v 1 -q:v 1 cover.jpg
ffmpeg -nostdin -v error -y -i plain1.mp3 -i cover.jpg -map 0 -map 1 -c copy -id3v2_version 3 \
  -metadata title="노래 제목" -metadata artist="가수" -metadata album="앨범" -metadata track=1/4 \
  -metadata date=2024 -metadata genre=Ballad -metadata:s:v comment="Cover (front)" song1.mp3
for i in 2 3 4; do cp song1.mp3 "song$i.mp3"; cp plain1.mp3 "plain$i.mp3"; done
echo "cover $(($(stat -c %s cover.jpg) / 1024)) KiB"

# wall seconds, peak resident KiB (of the largest process) and CPU seconds of a command
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt" >&2; return 1; }
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt"
}

reference() {
  for i in 1 2 3 4; do
    ffmpeg -nostdin -v error -y -i "song$i.mp3" "ref$i.wav"
    soundstretch "ref$i.wav" "ref$i.st.wav" -tempo=30 -pitch=2 >/dev/null 2>&1
    lame --silent -b 128 "ref$i.st.wav" "ref$i.mp3"
    rm -f "ref$i.wav" "ref$i.st.wav"
  done
}
export -f reference

best_ours=""; best_ref=""; ours_kib=0
for r in $(seq "$rounds"); do
  # Alternate the order so neither side always runs on a warmer machine.
  for side in $( [ $((r % 2)) -eq 1 ] && echo "ours ref" || echo "ref ours"); do
    if [ "$side" = ours ]; then
      mkdir -p out && rm -f out/*
      read -r s kib cpu < <(measure "$zel" --tempo 3 --pitch 2 --jobs 2 --output out song1.mp3 song2.mp3 song3.mp3 song4.mp3)
      echo "round $r  zel        wall $s s  cpu $cpu s  peak $((kib / 1024)) MiB (2 files in flight)"
      [ -z "$best_ours" ] || awk -v a="$s" -v b="$best_ours" 'BEGIN { exit !(a < b) }' && best_ours="$s"
      [ "$kib" -gt "$ours_kib" ] && ours_kib="$kib"
    else
      read -r s _ cpu < <(measure bash -c reference)
      echo "round $r  reference  wall $s s  cpu $cpu s"
      [ -z "$best_ref" ] || awk -v a="$s" -v b="$best_ref" 'BEGIN { exit !(a < b) }' && best_ref="$s"
    fi
  done
done
ls out/*.mp3 | wc -l | grep -qx 4 || { echo "zel did not write four files" >&2; exit 1; }
ffprobe -v error -show_entries format_tags=title -of csv=p=0 out/song1.tempo+3.pitch+2.mp3 | grep -qx "노래 제목" \
  || { echo "zel did not keep the tags" >&2; exit 1; }
awk -v a="$best_ours" -v b="$best_ref" -v m="$ours_kib" 'BEGIN {
  printf "best wall: zel %.2f s, reference %.2f s, ratio %.3f (target <= 0.50)\n", a, b, a / b
  printf "peak memory: %.1f MiB per file in flight (target < 64)\n", m / 1024 / 2 }'

rm -f out/*
read -r sp kp cp < <(measure "$zel" --tempo 3 --pitch 2 --jobs 2 --output out plain1.mp3 plain2.mp3 plain3.mp3 plain4.mp3)
echo "without tags  zel        wall $sp s  cpu $cp s  peak $((kp / 1024)) MiB (with tags: best wall $best_ours s)"

echo "making a 20-minute MP3 ..."
music 1200 twenty.mp3 -c:a libmp3lame -b:a 192k
best_one=""; best_all=""
for r in $(seq "$rounds"); do
  rm -f out/*
  read -r s1 _ c1 < <(measure env ZEL_THREADS=1 "$zel" --tempo 3 --pitch 2 --output out twenty.mp3)
  rm -f out/*
  read -r s2 k2 c2 < <(measure "$zel" --tempo 3 --pitch 2 --output out twenty.mp3)
  echo "round $r  20 min  one core wall $s1 s cpu $c1 s;  every core wall $s2 s cpu $c2 s  peak $((k2 / 1024)) MiB"
  [ -z "$best_one" ] || awk -v a="$s1" -v b="$best_one" 'BEGIN { exit !(a < b) }' && best_one="$s1"
  [ -z "$best_all" ] || awk -v a="$s2" -v b="$best_all" 'BEGIN { exit !(a < b) }' && best_all="$s2"
done
awk -v a="$best_all" -v b="$best_one" 'BEGIN {
  printf "one 20-minute file, best wall: every core %.2f s, one core %.2f s, ratio %.3f (target <= 0.60)\n", a, b, a / b }'
printf 'result:one-file-(every-core)\t%s\tzel-on-one-core\t%s\t-\n' "$best_all" "$best_one"

echo "making a 3-minute and a 60-minute FLAC ..."
music 180 short.flac -c:a flac
music 3600 long.flac -c:a flac
read -r s3 k3 _ < <(measure "$zel" --tempo 3 --pitch 2 --jobs 1 --output out short.flac)
read -r s60 k60 _ < <(measure "$zel" --tempo 3 --pitch 2 --jobs 1 --output out long.flac)
echo "one job:  3 min  wall $s3 s  peak $((k3 / 1024)) MiB;  60 min  wall $s60 s  peak $((k60 / 1024)) MiB"
printf 'result\t%s\tffmpeg+soundstretch+lame\t%s\t-\n' "$best_ours" "$best_ref"
