#!/usr/bin/env bash
# orvo-release inspect on both built executables: what it reads from each file must be what the
# build was given (role, release origin, pinned key), the SHA-256 of the file and the version
# resource; a file that is not such an executable gets one line and exit 1.
#   inspect_test.sh ORVO_RELEASE SETUP_EXE UPDATER_EXE ORIGIN PINNED_KEY VERSION OTHER_EXE
# OTHER_EXE is a Windows program of the same toolchain without the build information block.
set -uo pipefail
tool=$1
setup=$2
updater=$3
origin=$4
pinned=$5
version=$6
other=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=tests/common/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"

key_id=$(printf '%s' "$pinned" | base64 -d | sha256sum | cut -c1-32)
for role in setup updater; do
  exe=$setup description="Orvo Browser Setup"
  [[ $role == updater ]] && exe=$updater description="Orvo Browser Updater"
  "$tool" inspect "$exe" >"$work/out" 2>"$work/err"
  rc=$?
  [[ $rc -eq 0 && ! -s $work/err ]] || failed "inspect $role: exit $rc: $(cat "$work/err")"
  while IFS='|' read -r field want; do
    got=$(sed -n "s/^$field: //p" "$work/out")
    [[ $got == "$want" ]] || failed "inspect $role: $field is '$got', expected '$want'"
  done <<TABLE
sha256|$(sha256sum "$exe" | cut -c1-64)
role|$role
releaseOrigin|$origin
pinnedKey|$pinned
keyId|$key_id
fileVersion|$version
productVersion|$version
version.OriginalFilename|orvo-$role.exe
version.FileDescription|$description
version.CompanyName|Norvatek
TABLE
done

head -c 4096 "$setup" >"$work/cut-short.exe"
printf 'not an executable\n' >"$work/text.exe"
{ printf 'MZ'; head -c 200 /dev/zero; } >"$work/mz-only.exe"
# what | file | text the one line must hold
while IFS='|' read -r what file want; do
  "$tool" inspect "$file" >"$work/out" 2>"$work/err"
  rc=$?
  if [[ $rc -ne 1 || -s $work/out || $(wc -l <"$work/err") -ne 1 || $(cat "$work/err") != *"$want"* ]]; then
    failed "inspect $what: exit $rc, standard error: $(cat "$work/err")"
  fi
done <<TABLE
a text file|$work/text.exe|is not a Windows executable: it has no MZ header
a DOS header alone|$work/mz-only.exe|is not a Windows executable: it has no PE header
an executable cut short|$work/cut-short.exe|is not a Windows executable: its resource table is damaged
another program|$other|carries no Orvo build information
a folder|$work|: not a regular file
TABLE

finish_checks
