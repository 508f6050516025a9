#!/usr/bin/env bash
# No per-thread objects in code the Windows build runs on its threads: the
# threads are the system's own (CreateThread), and the threads runtime of
# mingw-w64 corrupts the heap when a thread_local object with a destructor
# lives on such threads while they come and go. POSIX-only files may use them.
set -euo pipefail
cd "$(dirname "$0")/.."
if found=$(grep -rn --include='*.cpp' --include='*.h' -E '\bthread_local\b' src |
            grep -v -E '^src/[^:]*_posix\.cpp:' | grep -v -E '^[^:]*:[0-9]+:\s*//'); then
  echo "thread_local in code the Windows build runs:" >&2
  echo "$found" >&2
  exit 1
fi
