#!/usr/bin/env bash
# The crypto library's other FIPS switch: a file at /etc/gcrypt/fips_enabled, which on Windows
# resolves on the current drive, where any local user may create it. Under Wine such a path is
# looked up below the prefix's Z: drive, so this test makes a prefix of its own whose Z: is a
# folder of the test's: the switch file is created there, never on the host. Both executables
# are started from that folder's Downloads beside a planted netapi32.dll that Wine prefers to
# its own. There is no release origin, so each must fail with its own message only, and the
# planted DLL must never be loaded (it leaves a ".loaded" file beside itself when it is).
#   fips_file_route_test.sh WORK SETUP_EXE UPDATER_EXE PLANTED_DLL
set -euo pipefail
# shellcheck source=tests/common/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
work=$1
setup=$2
updater=$3
planted=$4

rm -rf "$work"
root="$work/root"
mkdir -p "$root/etc/gcrypt" "$root/Downloads"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
stop_prefix() { wineserver -k 2>/dev/null || true; }
trap stop_prefix EXIT
wine wineboot -i >"$work/wineboot.log" 2>&1
wineserver -w
ln -sfn "$root" "$WINEPREFIX/dosdevices/z:"
: >"$root/etc/gcrypt/fips_enabled"
cp "$setup" "$root/Downloads/orvo-setup.exe"
cp "$updater" "$root/Downloads/orvo-updater.exe"
cp "$planted" "$root/Downloads/netapi32.dll"

# run_planted EXE EXPECTED_STDERR ARGS...: the program must fail with one line of its own that
# matches EXPECTED_STDERR, and leave the planted DLL unloaded.
run_planted() {
  local name=$1 expected=$2
  shift 2
  local status=0
  (cd "$root/Downloads" && WINEDLLOVERRIDES="mscoree,mshtml=;netapi32=n,b" \
    timeout 120 wine "Z:\\Downloads\\$name" "$@" >"$work/$name.out" 2>"$work/$name.err") || status=$?
  # What is left once Wine's own diagnostics are gone is the program's.
  local own
  own=$(grep -v -E '^[0-9a-f]{4}:(err|fixme|warn|trace):|^wine: |wine32 is missing|multiarch needs|dpkg --add-architecture|apt-get install wine32' \
    "$work/$name.err" || true)
  if [ "$status" -ne 1 ]; then
    failed "$name: exit code $status, expected 1"
  fi
  if ! grep -q -E "$expected" <<<"$own" || [ "$(wc -l <<<"$own")" -ne 1 ]; then
    failed "$name: standard error was: $own"
  fi
  local loaded
  loaded=$(find "$root/Downloads" -iname '*.loaded' -printf '%f ')
  if [ -n "$loaded" ]; then
    failed "$name: the planted DLL was loaded ($loaded)"
    rm -f "$root"/Downloads/*.loaded "$root"/Downloads/*.LOADED
  fi
}

# The updater gets as far as the release origin, which is not there.
run_planted orvo-updater.exe '^GET https://[^ ]*: ' -current 10.9.0 -parent-pid 5
# Without a display the setup window cannot open; start-up, with its terms check, has run.
run_planted orvo-setup.exe '^$'
finish_checks
