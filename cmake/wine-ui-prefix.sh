#!/usr/bin/env bash
# Prepares the Wine prefix of a window test or of the demonstration (the
# settings in wine-ui.reg), once per prefix. Same prefix rules as wine-run.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix="${WINE_PREFIX_DIR:-$PWD/wineprefix}"
stamp="$prefix/.vorn-ui-settings"
if [ ! -f "$stamp" ] || [ "$here/wine-ui.reg" -nt "$stamp" ]; then
  # Wine sees the Linux root as drive Z:.
  bash "$here/wine-run.sh" regedit /S "Z:$(echo "$here/wine-ui.reg" | tr / '\\')"
  touch "$stamp"
fi
