#!/usr/bin/env bash
# zel showing a tone on a private X server and accessibility bus, read over
# AT-SPI by atspi_check.py as a screen reader reads it.
#   atspi_check.sh ZEL_BINARY
# Exits 77 (skipped) where the accessibility bus or pyatspi is missing.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python=/usr/bin/python3
for need in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher "$python"; do
  command -v "$need" >/dev/null || { echo "skipped: $need is missing"; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "skipped: pyatspi is missing"; exit 77; }

# A session bus of our own, so that nothing else on the machine is asked.
if [ "${1:-}" != --in-session ]; then
  exec dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$@"
fi
zel="$2"
work="$(mktemp -d)"
chmod 700 "$work"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_RUNTIME_DIR="$work"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)

# Six seconds of a 440 Hz tone, 44.1 kHz 16-bit stereo.
"$python" - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    frames = bytearray()
    for i in range(6 * 44100):
        v = int(8000 * math.sin(2 * math.pi * 440 * i / 44100))
        frames += struct.pack("<hh", v, v)
    w.writeframes(bytes(frames))
PY

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 SDL_AUDIODRIVER=dummy \
  "$zel" "$work/tone.wav" >"$work/zel.log" 2>&1 &
pids+=($!)

"$python" "$here/atspi_check.py"
status=$?
[ $status -eq 0 ] || { echo "--- zel"; cat "$work/zel.log"; }
exit $status
