#!/usr/bin/env bash
# Pictures of the two property pages and the settings program for the README, under Xvfb and Wine
# (not run by CI). Shows both pages in Wine's property frame on a live filter, each page alone in a
# window of its own size, and ZOLT Unsharp Mask Settings on its built-in test picture, and writes
# docs/settings-page.png, docs/about-page.png, docs/settings-page-alone.png,
# docs/about-page-alone.png and docs/zolt-settings.png. Needs the win32 build (cmake --preset win32
# && cmake --build --preset win32).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/win32/bin
prefix=$root/build/win32/wineprefix-display
state=$(mktemp)
fixture=$root/tests/pages/display-fixture.sh
[ -x "$bin/show_pages.exe" ] || cmake --build --preset win32 --target show_pages
[ -x "$bin/zolt-settings.exe" ] || cmake --build --preset win32 --target zolt-settings

program_pid=""
finish() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  "$fixture" stop "$state" "$prefix"
  rm -f "$state"
}
trap finish EXIT
"$fixture" start "$state" "$prefix"
read -r display _ <"$state"
export DISPLAY=$display

show() {
  run_program "$bin/show_pages.exe" "$@"
}
run_program() {
  "$fixture" run "$state" "$root/cmake/wine-run.sh" "$prefix" win32 "$@" >/dev/null &
  program_pid=$!
}
stop_showing() {
  kill "$program_pid" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}
# The window once it is drawn: xdotool waits for it to exist, the pause lets Wine paint it.
capture() {
  local name=$1 out=$2
  local window
  window=$(xdotool search --sync --name "$name" | head -1)
  sleep 2
  import -window "$window" "$out"
  echo "wrote $out"
}

show frame
window=$(xdotool search --sync --name "ZOLT Video Unsharp Mask Filter" | head -1)
capture "ZOLT Video Unsharp Mask Filter" docs/settings-page.png
# The About tab: a click on it (the second tab, at the frame's top left).
xdotool mousemove --window "$window" 175 17 click 1
sleep 1
capture "ZOLT Video Unsharp Mask Filter" docs/about-page.png
stop_showing

show page settings
capture "Unsharp Mask Settings" docs/settings-page-alone.png
stop_showing
show page about
capture "^About$" docs/about-page-alone.png
stop_showing

# The settings program plays its test picture from the start; a while in, Space pauses it.
run_program "$bin/zolt-settings.exe"
window=$(xdotool search --sync --name "ZOLT Unsharp Mask Settings" | head -1)
sleep 3
xdotool key --window "$window" space
capture "ZOLT Unsharp Mask Settings" docs/zolt-settings.png
stop_showing
