#!/usr/bin/env bash
# Sets everything up, builds the three presets and runs every test: native, then the 32-bit and the
# 64-bit Windows builds under Wine, then the installer and the zip (scripts/package.sh) in a fresh
# 64-bit Wine prefix. Any failure fails the whole run.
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

failed=()
for preset in "${presets[@]}"; do
  echo "== test $preset"
  if ! ctest --preset "$preset"; then
    failed+=("$preset")
  fi
done

echo "== test packages"
# The packaging test makes, and ends, a prefix of its own.
if ! ./scripts/package.sh || ! timeout 900 tests/package/test-packages.sh; then
  failed+=(packages)
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: tests failed in: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all tests passed in: ${presets[*]} packages"
