#!/usr/bin/env bash
# Fails when an executable imports a DLL that Windows does not always load from System32: a DLL
# planted beside an installer in a Downloads folder must never be picked up.
set -euo pipefail
known='kernel32\.dll|ntdll\.dll|advapi32\.dll|user32\.dll|gdi32\.dll|shell32\.dll|ole32\.dll|oleaut32\.dll|comdlg32\.dll|msvcrt\.dll|ws2_32\.dll|shlwapi\.dll|rpcrt4\.dll|sechost\.dll|imm32\.dll|setupapi\.dll|psapi\.dll|nsi\.dll|normaliz\.dll|shcore\.dll|combase\.dll|wldap32\.dll|imagehlp\.dll|gdiplus\.dll|msctf\.dll|clbcatq\.dll|coml2\.dll|difxapi\.dll'
status=0
for exe in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}')
  echo "$(basename "$exe"): ${imports//$'\n'/ }"
  bad=$(echo "$imports" | grep -vxE "$known" || true)
  if [ -n "$bad" ]; then
    echo "$(basename "$exe") imports DLLs that are not KnownDLLs: ${bad//$'\n'/ }" >&2
    status=1
  fi
done
exit "$status"
