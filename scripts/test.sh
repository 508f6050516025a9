#!/usr/bin/env bash
# Sets up the machine, builds both flavours and runs every test:
#   native  - Linux, g++, the portable core and platform layer under ctest,
#             once optimised and once with AddressSanitizer and UBSan
#   windows - mingw-w64 cross build, test programs run by ctest under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

# Each part's heading says how long the command has run, so the time each
# part takes can be read off one log.
part() { echo "== $1 (at ${SECONDS}s)"; }

# Three builds of mostly the same sources: a compiler cache makes the second
# and third (and every later run on this machine) mostly look-ups. Paths are
# taken relative to the checkout, so two clones share one cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# ctest keeps a passing test's output to itself; the sweeps' figures (cut
# points and disk states of install, restore and recovery) are worth seeing
# every time: lines that begin with "sweep:", and the "<name> sweep: " lines.
sweep_figures() {
  echo "== sweep figures ($1)"
  grep -h -E '^(sweep:|([[:alnum:]-]+ )+sweep: )' "$1/Testing/Temporary/LastTest.log" || true
}

# A failing run's log is read from its end, where the summary names only the
# failed programs: repeat what each failed check said there, briefly (gtest's
# failures, a crash, the sanitizers, and Wine's start of a program).
run_ctest() {
  local dir=$1 status=0
  shift
  ctest --test-dir "$dir" --output-on-failure "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== what failed ($dir)"
    grep -h -E -A6 '(: Failure$|^\[  FAILED  \] [A-Za-z]|^wine-run: |^test program crashed|ERROR: AddressSanitizer|runtime error: )' \
      "$dir/Testing/Temporary/LastTest.log" | cut -c1-300 | head -n 120 || true
    exit "$status"
  fi
}

# The transaction sweeps install and restore thousands of times on real files;
# on a memory file system they take a quarter of the time. Flushes are not
# what they test, so nothing is lost. Only the native runs use it.
native_tmp=""
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt 1048576 ]; then
  native_tmp=$(mktemp -d /dev/shm/vorn-tests.XXXXXX)
  trap 'rm -rf "$native_tmp"' EXIT
fi

part "native build"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build/native -j "$jobs"
part "native tests"
TMPDIR="${native_tmp:-${TMPDIR:-/tmp}}" run_ctest build/native -j "$jobs"
sweep_figures build/native

part "native tests with AddressSanitizer and UBSan"
cmake -S . -B build/native-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON \
  -DVORN_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/native-asan -j "$jobs"
# Every fifth fault and stop point under the sanitizers: each run costs
# several times more there, the sweeps are most of the suite, and the
# optimised run above takes every one.
TMPDIR="${native_tmp:-${TMPDIR:-/tmp}}" VORN_SWEEP_STRIDE=5 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest build/native-asan -j "$jobs"
sweep_figures build/native-asan

part "windows build"
bash scripts/check-thread-locals.sh
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
cmake --build build/windows -j "$jobs"
bash scripts/check-imports.sh build/windows
part "windows tests (Wine)"
# Wine needs no display for console programs; give it a virtual one anyway so
# nothing it starts can block on a missing X server. The end-to-end test
# (e2e_installer) drives the installer's window on it, so the screen must hold
# the 980 x 940 window in true colour.
export WINE_PREFIX_DIR="$PWD/build/windows/wineprefix" VORN_WINE_TEST_RUN=1
# The prefix is made (and tried) first, on its own: what Wine says while it
# makes one is not any test's failure.
wine_tests() {
  bash cmake/wine-run.sh cmd.exe /c exit 0
  echo "Wine prefix ready: $WINE_PREFIX_DIR"
  run_ctest build/windows -j 1
}
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "set -euo pipefail; $(declare -f run_ctest wine_tests); wine_tests"
else
  wine_tests
fi
# ctest keeps a passing test's output to itself; the end-to-end test's
# measurements and screenshot are worth seeing every time.
sweep_figures build/windows
part "end-to-end: responsiveness and screenshot"
grep -h -E '^(responsiveness|screenshot)' build/windows/Testing/Temporary/LastTest.log || true
part "all tests passed"
