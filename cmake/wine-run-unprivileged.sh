#!/usr/bin/env bash
# Runs a Windows program as wine-run.sh does, in a Wine session of its own
# without root's override of file permissions. Wine turns a folder's access
# list into its permissions, and the Wine server, which opens the files, runs
# as the user who started it: run as root it writes anywhere, so a folder the
# user may not write exists only for a server without that override. The
# session of the prefix that runs now is waited out first, and this one after,
# so that neither program joins a server of the other kind. A user other than
# root has no override to give up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${WINE_PREFIX_DIR:-$PWD/wineprefix}"
wineserver=wineserver
[ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64

run=(bash "$here/wine-run.sh" "$@")
# Tells the program that permissions bind it, so a test that needs them
# fails rather than skips when they do not.
export VORN_WINE_WITHOUT_OVERRIDE=1
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null; then
    run=(setpriv --bounding-set=-dac_override,-dac_read_search,-fowner "${run[@]}")
  else
    unset VORN_WINE_WITHOUT_OVERRIDE
  fi
fi
[ -d "$WINEPREFIX" ] && { "$wineserver" -w 2>/dev/null || true; }
status=0
"${run[@]}" || status=$?
"$wineserver" -w 2>/dev/null || true
exit $status
