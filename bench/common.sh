# Shared by the bench scripts (source it): the Release build in build/bench
# and the result line every bench_* program prints last.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL_BENCH_BUILD:-$root/build/bench}"

# bench_build TARGET...: configure once, then build only what is asked for.
bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build" --parallel 2 --target "$@" >/dev/null
}

# bench_report NAME COMMAND...: runs a bench program, passing its output
# through, and names its "result" line (ours, tool, tool's time, MiB/min)
# so that bench/run can gather the lines into one table. A program with
# more than one figure names the others itself: "result:OTHER-NAME ...".
bench_report() {
  local name="$1"; shift
  "$@" | awk -v name="$name" 'BEGIN { OFS = "\t" }
    $1 == "result" { $1 = "RESULT" OFS name; print; next }
    $1 ~ /^result:/ { $1 = "RESULT" OFS substr($1, 8); print; next } { print }'
  return "${PIPESTATUS[0]}"
}
