#!/usr/bin/env bash
# Native benchmarks (Google Benchmark), built with optimisation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  VORN_REPO="$PWD" "$b" --benchmark_counters_tabular=true "$@"
done
