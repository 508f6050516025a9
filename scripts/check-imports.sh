#!/usr/bin/env bash
# Every Windows program must need no DLL beyond Windows' own.
set -euo pipefail
dir=${1:-build/windows}
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|bcrypt|msvcrt|ucrtbase|ws2_32|shlwapi|api-ms-win-.*)\.dll$'
status=0
while IFS= read -r exe; do
  while IFS= read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
      echo "$exe imports $dll, which is not part of Windows" >&2
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$dir" -maxdepth 2 -name '*.exe' -not -path '*/wineprefix/*')
[ $status -eq 0 ] && echo "imports: only Windows DLLs"
exit $status
