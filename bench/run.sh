#!/usr/bin/env bash
# Runs the engine benchmarks and usm-sharpen --benchmark natively and under Wine. Not run by CI.
# usage: bench/run.sh [BUILD_DIR]   (default build/native; the win32 tool from build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}

"$build/bin/engine_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

frames=${QTZ_BENCH_FRAMES:-50}
input=$(mktemp)
output=$(mktemp)
trap 'rm -f "$input" "$output"' EXIT
for size in 1920x1080 3840x2160; do
  w=${size%x*}
  h=${size#*x}
  head -c $((w * h * 3)) /dev/urandom >"$input"
  for radius in 1 10 100; do
    echo "native: $("$build/bin/usm-sharpen" --size "$size" --radius "$radius" --quiet \
      --benchmark "$frames" "$input" "$output" 2>&1 | tail -1)"
    for preset in win32 win64; do
      exe=$root/build/$preset/bin/usm-sharpen.exe
      [ -x "$exe" ] || continue
      echo "$preset:  $("$root/cmake/wine-run.sh" "$root/build/$preset/wineprefix" "$preset" "$exe" \
        --size "$size" --radius "$radius" --quiet --benchmark "$frames" "Z:$input" "Z:$output" 2>&1 | tail -1)"
    done
  done
done
