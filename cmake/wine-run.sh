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

# Keep the server alive between test programs for a minute; it ends by itself. In the background,
# with no output of ours, since a wineserver that becomes the server stays until it ends. It exits
# at once when a server already runs.
setsid wineserver -p60 </dev/null >/dev/null 2>&1 9>&- &
exec "$loader" "$@"
