#!/usr/bin/env bash
# The engine benchmarks (Google Benchmark, against OpenCV), the inner loops alone in all four builds
# (kernel_loops), then usm-sharpen --benchmark in the four builds on the same frames: native
# x86-64, native 32-bit x86, and the two Windows builds under Wine. Not run by CI.
# usage: bench/run.sh   (QTZ_BENCH_FRAMES=N frames per tool run, default 30; QTZ_BENCH_RUNS=N tool
#                        runs per cell, default 5, of which the fastest is shown;
#                        QTZ_BENCH_ENGINE=0 skips the Google Benchmark part)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

./scripts/setup.sh g++-multilib
for preset in native native-i686 win32 win64; do
  cmake --preset "$preset" >/dev/null
done
cmake --build --preset native --target engine_bench usm-sharpen kernel_loops
cmake --build --preset native-i686
cmake --build --preset win32 --target usm-sharpen kernel_loops
cmake --build --preset win64 --target usm-sharpen kernel_loops

stop_wine() {
  for preset in win32 win64; do
    WINEPREFIX="$root/build/$preset/wineprefix" wineserver -k >/dev/null 2>&1 || true
  done
  rm -f "${input:-}" "${output:-}"
}
trap stop_wine EXIT

if [ "${QTZ_BENCH_ENGINE:-1}" != 0 ]; then
  build/native/bin/engine_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi

echo
echo "The inner loops alone, x86-64 and 32-bit x86, native and under Wine (kernel_loops):"
build/native/bin/kernel_loops
build/native-i686/bin/kernel_loops
for preset in win32 win64; do
  echo "$preset (Wine):"
  cmake/wine-run.sh "$root/build/$preset/wineprefix" "$preset" "build/$preset/bin/kernel_loops.exe"
done

frames=${QTZ_BENCH_FRAMES:-30}
runs=${QTZ_BENCH_RUNS:-5}
threads=$(nproc)
input=$(mktemp)
output=$(mktemp)

# One run of one build: its median time in ms.
tool_ms() {
  local build=$1 size=$2 radius=$3 count=$4 line
  case $build in
    native | native-i686)
      line=$("build/$build/bin/usm-sharpen" --size "$size" --radius "$radius" --threads "$count" \
        --quiet --overwrite --benchmark "$frames" "$input" "$output" 2>&1 | tail -1) ;;
    *)
      line=$(cmake/wine-run.sh "$root/build/$build/wineprefix" "$build" "build/$build/bin/usm-sharpen.exe" \
        --size "$size" --radius "$radius" --threads "$count" --quiet --overwrite --benchmark "$frames" \
        "Z:$input" "Z:$output" 2>&1 | tail -1) ;;
  esac
  sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$line"
}

echo
echo "usm-sharpen --benchmark $frames: the fastest of $runs runs (each the median of its frames), ms"
echo "per frame (amount 250, threshold 0); each run times the four builds one after another, and"
echo "the fastest run is the one least disturbed by the other work of a shared machine"
builds=(native native-i686 win32 win64)
for size in 1920x1080 3840x2160; do
  head -c $((${size%x*} * ${size#*x} * 3)) /dev/urandom >"$input"
  declare -A cell=()
  for count in 1 "$threads"; do
    for radius in 1 10 100; do
      for _ in $(seq "$runs"); do
        for build in "${builds[@]}"; do
          ms=$(tool_ms "$build" "$size" "$radius" "$count")
          previous=${cell[$build,$count,$radius]:-}
          if [ -z "$previous" ] || awk -v a="$ms" -v b="$previous" 'BEGIN { exit !(a < b) }'; then
            cell[$build,$count,$radius]=$ms
          fi
        done
      done
    done
  done
  echo
  echo "| $size | radius 1, 1 thread | radius 10, 1 thread | radius 100, 1 thread | radius 1, $threads threads | radius 10, $threads threads | radius 100, $threads threads |"
  echo "|---|---|---|---|---|---|---|"
  for build in "${builds[@]}" "win32 / win64"; do
    row="| $build"
    for count in 1 "$threads"; do
      for radius in 1 10 100; do
        if [ "$build" = "win32 / win64" ]; then
          row="$row | $(awk -v a="${cell[win32,$count,$radius]}" -v b="${cell[win64,$count,$radius]}" 'BEGIN { printf "%.2f", a / b }')"
        else
          row="$row | ${cell[$build,$count,$radius]}"
        fi
      done
    done
    echo "$row |"
  done
  unset cell
done
