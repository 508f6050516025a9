#!/usr/bin/env bash
# Runs the end-to-end driver under Wine on a display: the one there is, or a
# virtual one of its own. Usage: run-e2e.sh <driver.exe> <installer.exe> <out dir> [driver args]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmake_dir="$here/../../cmake"
driver=$1 installer=$2 out=$3
shift 3

if [ -z "${DISPLAY:-}" ]; then
  # The window is 980 x 940; the default virtual screen is smaller and 8-bit.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$driver" "$installer" "$out" "$@"
fi

mkdir -p "$out"
bash "$cmake_dir/wine-ui-prefix.sh"
status=0
VORN_INSTALLER="$installer" VORN_E2E_OUT="$out" \
  bash "$cmake_dir/wine-run.sh" "$driver" "$@" || status=$?

# The driver saves BMP files (all it can write without a library); PNG is
# what people open.
for bmp in "$out"/*.bmp; do
  [ -e "$bmp" ] || continue
  png="${bmp%.bmp}.png"
  if command -v convert >/dev/null && convert "$bmp" "$png" 2>/dev/null; then
    rm -f "$bmp"
    echo "screenshot (PNG): $png"
  fi
done
exit $status
