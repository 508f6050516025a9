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
# A new prefix is tried with one of Wine's own programs before it is used, so
# that a prefix Wine could not finish shows as such, with what Wine said
# while making it (kept beside the prefix), and not as a test that failed
# without a word.
boot_log="$WINEPREFIX.boot.log"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Only a folder this script began is removed to begin it again.
    ours=yes
    [ -e "$WINEPREFIX" ] && ours=no
    for try in 1 2; do
      "$wine" wineboot -i >"$boot_log" 2>&1 || true
      "$wineserver" -w || true
      # The first program may be the one that finds the prefix unfinished:
      # a second one decides.
      ready=no
      if [ -f "$WINEPREFIX/system.reg" ]; then
        for launch in 1 2; do
          if "$wine" cmd.exe /c exit 0 >>"$boot_log" 2>&1; then
            ready=yes
            break
          fi
        done
      fi
      [ "$ready" = yes ] && break
      echo "wine-run: the Wine prefix $WINEPREFIX was not made (try $try); Wine said:" >&2
      tail -n 40 "$boot_log" >&2 || true
      [ "$try" = 2 ] || [ "$ours" = no ] && exit 1
      "$wineserver" -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    done
    "$wineserver" -w || true
  fi
) 9>"$WINEPREFIX.lock"

# The program's own exit code goes back to the caller; when it is not 0 it is
# also said, since a program Wine could not start says nothing itself
# (WINEDEBUG=-all). A signal to this script goes on to the program.
#
# Test runs (VORN_WINE_TEST_RUN=1, set by the test command) read the
# program's output on the way, as ctest does (both streams in one): a test
# program that fails has always said why, so one that ended with another
# code than 0 without a word never got going, and is started once more.
# Failing again, it fails the test.
if [ "${VORN_WINE_TEST_RUN:-}" = 1 ]; then
  seen=$(mktemp) code=$(mktemp)
  trap 'rm -f "$seen" "$code"' EXIT
  for try in 1 2; do
    : >"$seen"
    { status=0; "$wine" "$@" 2>&1 || status=$?; echo "$status" >"$code"; } | tee "$seen"
    status=$(cat "$code")
    if [ "$status" -ne 0 ] && [ ! -s "$seen" ] && [ "$try" = 1 ]; then
      echo "wine-run: $(basename "$1") ended with exit code $status without a word; starting it once more" >&2
      continue
    fi
    break
  done
  if [ "$status" -ne 0 ]; then
    echo "wine-run: $(basename "$1") ended with exit code $status" >&2
  fi
  exit "$status"
fi
"$wine" "$@" <&0 &
program=$!
trap 'kill -TERM "$program" 2>/dev/null || true' TERM INT HUP
status=0
while :; do
  wait "$program" && status=0 || status=$?
  # A trapped signal ends the wait early; the program is waited for again.
  kill -0 "$program" 2>/dev/null || break
done
if [ "$status" -ne 0 ]; then
  echo "wine-run: $(basename "$1") ended with exit code $status" >&2
fi
exit "$status"
