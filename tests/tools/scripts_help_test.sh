#!/usr/bin/env bash
# Every script under scripts/ answers --help (and -h) with its usage on standard output, exit 0,
# and does nothing else: the scripts run from a copy of the folder with every command they could
# install, build, start or sign with replaced by one that only records its name.
# Usage: scripts_help_test.sh SCRIPTS_FOLDER
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scripts=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"

cp -a "$scripts" "$work/scripts"
mkdir "$work/bin"
for command in apt-get sudo dpkg-query cmake ninja ctest make nginx apache2 httpd wine wine64 wineserver Xvfb unshare nft tc \
  python3 osslsigncode openssl curl wrk softhsm2-util pkcs11-tool git; do
  printf '#!/bin/sh\necho %s >>"%s/ran"\n' "$command" "$work" >"$work/bin/$command"
  chmod +x "$work/bin/$command"
done
touch "$work/marker"

# script | a text its usage holds
table=$(cat <<'TABLE'
benchmark|scripts/benchmark [--rounds N]
demo|  scripts/demo
fault-campaign|  scripts/fault-campaign [--kills N] [--minutes M]
install-deps|  scripts/install-deps
origin-load|scripts/origin-load --origin URL --edge URL [--ca-file PEM]
sign-executables|[--replace-signature] FILE.exe...
test|  scripts/test [CTEST OPTIONS...]
TABLE
)
while IFS='|' read -r script usage; do
  for flag in --help -h; do
    set +e
    (cd "$work" && PATH="$work/bin:$PATH" timeout 20 "scripts/$script" $flag >out 2>err)
    rc=$?
    set -e
    [[ $rc -eq 0 && ! -s $work/err ]] || failed "$script $flag: exit $rc: $(cat "$work/err")"
    grep -qF -- "$usage" "$work/out" || failed "$script $flag: no '$usage' in: $(cat "$work/out")"
    [[ ! -e $work/ran ]] || failed "$script $flag ran $(sort -u "$work/ran" | tr '\n' ' ')"
    rm -f "$work/ran"
    made=$(cd "$work" && find . -newer marker ! -name out ! -name err ! -name . -print)
    [[ -z $made ]] || failed "$script $flag wrote $made"
  done
done <<<"$table"

# Every script is in the table.
listed=$(cut -d'|' -f1 <<<"$table" | sort | tr '\n' ' ')
present=$(find "$scripts" -maxdepth 1 -type f -perm -u+x -printf '%f\n' | sort | tr '\n' ' ')
[[ $listed == "$present" ]] || failed "the scripts are '$present', the table has '$listed'"

finish_checks
