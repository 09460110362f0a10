#!/usr/bin/env bash
# Sets everything up, builds the three presets and runs every test: native, then the 32-bit and the
# 64-bit Windows builds under Wine. Any failure fails the whole run.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

./scripts/setup.sh

presets=(native win32 win64)

stop_wine() {
  for preset in win32 win64; do
    if [ -d "$root/build/$preset/wineprefix" ]; then
      WINEPREFIX="$root/build/$preset/wineprefix" wineserver -k >/dev/null 2>&1 || true
    fi
  done
}
trap stop_wine EXIT

for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# A cold Wine start also starts Wine's services, which hold the output of whoever started them until
# the server ends; ctest would wait on them. So each prefix gets a server of its own for the whole
# run, and its services are started here with no output.
warm_wine() {
  local preset=$1 arch=$2 prefix="$root/build/$1/wineprefix"
  cmake/wine-run.sh "$prefix" "$arch" cmd /c exit </dev/null >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" setsid wineserver -p </dev/null >/dev/null 2>&1 &
  sleep 1
  cmake/wine-run.sh "$prefix" "$arch" wineboot </dev/null >/dev/null 2>&1
}

failed=()
for preset in "${presets[@]}"; do
  [ "$preset" = native ] || warm_wine "$preset" "$preset"
  echo "== test $preset"
  if ! ctest --preset "$preset"; then
    failed+=("$preset")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: tests failed in: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all tests passed in: ${presets[*]}"
