#!/usr/bin/env bash
# Every Windows program must need no DLL beyond Windows' own, and must hold no
# thread_local object with a destructor.
set -euo pipefail
dir=${1:-build/windows}
# rstrtmgr: the Restart Manager, part of Windows since Vista, names the
# programs that hold a file the installer cannot replace.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|bcrypt|msvcrt|ucrtbase|ws2_32|shlwapi|rstrtmgr|api-ms-win-.*)\.dll$'

# Programs sit at any depth of the build folder (tests/, src/app/...); the
# Wine prefix holds Wine's own programs and CMakeFiles the compiler probes,
# which are not ours to judge.
mapfile -t exes < <(find "$dir" \( -name wineprefix -o -name CMakeFiles \) -prune -o -type f -iname '*.exe' -print)
if [ ${#exes[@]} -eq 0 ]; then
  # Checking nothing must not read as a pass.
  echo "no Windows program found under $dir" >&2
  exit 1
fi

status=0
for exe in "${exes[@]}"; do
  # A failing objdump would otherwise list no DLL at all, which looks clean.
  if ! dump=$(x86_64-w64-mingw32-objdump -p "$exe"); then
    echo "$exe: cannot read its import table" >&2
    status=1
    continue
  fi
  while IFS= read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
      echo "$exe imports $dll, which is not part of Windows" >&2
      status=1
    fi
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
  # A thread_local object with a destructor: the cross compiler's runtime
  # frees its storage before the destructor runs when a thread ends, so the
  # destructor frees whatever took the storage meanwhile (an installer with
  # one crashed now and then while planning a large mod).
  if ! symbols=$(x86_64-w64-mingw32-nm "$exe"); then
    echo "$exe: cannot read its symbols" >&2
    status=1
  elif grep -q ' T __cxa_thread_atexit$' <<<"$symbols"; then
    echo "$exe holds a thread_local object with a destructor" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "imports: only Windows DLLs, no thread-exit destructors (${#exes[@]} programs)"
exit $status
