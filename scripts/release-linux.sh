#!/usr/bin/env bash
# Builds vorn-arrow natively and lays out the Linux release in dist-linux/:
# the program beside the payload "data", packed as a tarball. For players who
# run the game through Proton (Steam Deck) and keep their mods in Linux
# folders.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null

echo "== native build"
cmake -S . -B build/release-linux -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=OFF >/dev/null
cmake --build build/release-linux -j "$(nproc)" --target vorn_arrow >/dev/null

name=vorn-arrow-1.1.1-linux-x86_64
echo "== dist-linux/"
rm -rf dist-linux
mkdir -p "dist-linux/$name"
cp build/release-linux/vorn-arrow "dist-linux/$name/"
strip "dist-linux/$name/vorn-arrow"
cp -r data "dist-linux/$name/data"
# What a player reads first after unpacking: what the program is, the
# commands, where the backups live and how to undo.
cp scripts/release/README-linux.txt "dist-linux/$name/README"
tar -C dist-linux -czf "dist-linux/$name.tar.gz" "$name"
tar -tzf "dist-linux/$name.tar.gz" | grep -qx "$name/README" || { echo "the tarball has no README" >&2; exit 1; }
"dist-linux/$name/vorn-arrow" check | tail -2
ls -1 dist-linux
