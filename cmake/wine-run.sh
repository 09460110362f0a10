#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, creating the prefix quietly on first use.
# usage: wine-run.sh PREFIX win32|win64 PROGRAM [ARGS...]
set -euo pipefail
prefix=$1
arch=$2
shift 2

export WINEPREFIX=$prefix
export WINEARCH=$arch
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,winepulse.drv=d"
if [ "$arch" = win64 ]; then
  loader=/usr/lib/wine/wine64
else
  loader=/usr/lib/wine/wine
fi
export WINELOADER=$loader

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    rm -rf "$prefix"
    "$loader" wineboot -i >/dev/null 2>&1
    # A crash must end the program, not wait for someone to close a dialog.
    "$loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.ready"
  fi
) 9>"$prefix.lock"

# A cold start also starts Wine's services, which live as long as the server and hold the output of
# the program that started them, so ctest would wait for them long after that test ended. The first
# program therefore starts a persistent server of the prefix's own and the services under it, with
# no output of ours. The server stays until `WINEPREFIX=... wineserver -k` (test.sh does that).
(
  flock 9
  pidfile="$prefix.server-pid"
  if ! { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }; then
    setsid wineserver -f -p </dev/null >/dev/null 2>&1 9>&- &
    echo $! >"$pidfile"
    sleep 0.3
    "$loader" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec "$loader" "$@"
