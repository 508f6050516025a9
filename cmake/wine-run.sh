#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix kept inside the build folder
# (WINE_PREFIX_DIR, or ./wineprefix of the current folder).
set -euo pipefail
export WINEPREFIX="${WINE_PREFIX_DIR:-$PWD/wineprefix}"
export WINEDEBUG=-all
# Without this Wine offers to install Mono and Gecko: a dialog that blocks a
# headless run. Without its debugger (winedbg.exe disabled), a program that
# crashes ends with the exception's code at once; with it, a crash on any
# thread but the first ended the program with exit code 0 after the debugger's
# dump, so a test program that crashed halfway counted as passed.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64

wine=wine
command -v wine64 >/dev/null 2>&1 && wine=wine64
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
# The server must be the one that belongs to the loader picked above.
wineserver=wineserver
[ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64

mkdir -p "$(dirname "$WINEPREFIX")"
# Tests may run in parallel: the first one creates the prefix, the others wait.
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    "$wineserver" -w || true
  fi
) 9>"$WINEPREFIX.lock"

exec "$wine" "$@"
