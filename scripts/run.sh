#!/usr/bin/env bash
# Sets up the machine, builds the Windows program, lays out dist/ as a release
# ships it, and opens the installer window (through Wine on Linux). Without a
# display it shows a short demonstration on a virtual one instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null

echo "== windows build"
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build build/windows -j "$(nproc)" --target vorn_installer e2e_installer >/dev/null
installer="$PWD/build/windows/VornArrowInstaller.exe"
driver="$PWD/build/windows/tests/e2e_installer.exe"

export WINE_PREFIX_DIR="$PWD/build/windows/wineprefix"
export VORN_REPO="$PWD"

echo "== dist/"
rm -rf dist
mkdir -p dist
cp "$installer" dist/
cp -r data dist/data
# A mod to try the installer on: the game's preset files as a modded game has
# them, other mods' entities included.
bash cmake/wine-run.sh "$driver" --make-sample-mod "$PWD/dist/SampleMod" >/dev/null
(cd dist && zip -qr VornArrowInstaller-1.1.1.zip VornArrowInstaller.exe data)
ls -1 dist

bash cmake/wine-ui-prefix.sh
if [ -n "${DISPLAY:-}" ]; then
  echo "== opening the installer; try it on $PWD/dist/SampleMod"
  exec bash cmake/wine-run.sh "$PWD/dist/VornArrowInstaller.exe"
fi

echo "== no display: a short demonstration on a virtual display instead"
bash tests/e2e/run-e2e.sh "$driver" "$PWD/dist/VornArrowInstaller.exe" "$PWD/build/demo" \
  --demo "$PWD/dist"
