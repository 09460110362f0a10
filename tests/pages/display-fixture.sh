#!/usr/bin/env bash
# An X server for the page tests.
#   start STATE PREFIX   starts Xvfb on a free display; STATE records the display and the PID
#   run STATE CMD...     runs CMD with DISPLAY from STATE and passes on its output and exit status
#   stop STATE PREFIX    ends the Wine server of PREFIX, then Xvfb by its recorded PID
set -euo pipefail
action=$1
state=$2
shift 2

case "$action" in
start)
  prefix=$1
  if [ -f "$state" ]; then
    read -r old_display old_pid <"$state" || true
    if [ -n "${old_pid:-}" ] && kill -0 "$old_pid" 2>/dev/null; then
      WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
      kill "$old_pid" 2>/dev/null || true
    fi
    rm -f "$state"
  fi
  for number in $(seq 90 190); do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X${number}" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X${number}" ]; then
      echo ":$number $pid" >"$state"
      exit 0
    fi
    kill "$pid" 2>/dev/null || true
  done
  echo "display-fixture: no free display for Xvfb" >&2
  exit 1
  ;;
run)
  read -r display _ <"$state"
  export DISPLAY=$display
  # Wine's desktop process, started by the first program, outlives it: it must not inherit the
  # caller's pipes, or the caller would wait for it. The output goes through a file instead.
  output=$(mktemp)
  status=0
  "$@" >"$output" 2>&1 </dev/null || status=$?
  cat "$output"
  rm -f "$output"
  exit "$status"
  ;;
stop)
  prefix=$1
  [ -f "$state" ] || exit 0
  read -r _ pid <"$state"
  # Wine's desktop holds the display: end the prefix's server first, then the X server.
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  kill "$pid" 2>/dev/null || true
  rm -f "$state"
  ;;
esac
