#!/usr/bin/env bash
# Signed releases of the stand-in installer for the pipeline tests, put where the test origin of
# tests/origin/test-servers.sh serves its files. For each VERSION:
#   Orvo-Browser-VERSION-Setup.exe  the stand-in, packed as that version at the smallest size a
#                                   release may have
#   latest-VERSION.yml              its manifest, signed with the test key, pinning PROGRAM as both
#                                   executables so that the test program passes its own self check
#                                   in either role; a test picks it with the origin's "file" setting
#   latest-foreign.yml              the first VERSION signed for other executables (the stand-in),
#                                   which this program's self check must refuse
#   pinned-key                      the test key's pinned text, for the runs' context
#
#   pipeline-releases.sh FILES PYTHON PACKER STANDIN TOOL KEY PROGRAM VERSION...
set -euo pipefail
files=$1
python=$2
packer=$3
standin=$4
tool=$5
key=$6
program=$7
shift 7

mkdir -p "$files"
"$tool" pubkey --private-key "$key" | sed -n 's/^pinned key: //p' >"$files/pinned-key"
for version in "$@"; do
  installer="$files/Orvo-Browser-$version-Setup.exe"
  "$python" "$packer" "$standin" "$installer" --size 1048576 --version "$version"
  "$tool" sign --private-key "$key" --installer "$installer" --setup-exe "$program" --updater-exe "$program" \
    --version "$version" --unchecked-executables >"$files/latest-$version.yml"
done
"$tool" sign --private-key "$key" --installer "$files/Orvo-Browser-$1-Setup.exe" --setup-exe "$standin" \
  --updater-exe "$standin" --version "$1" --unchecked-executables >"$files/latest-foreign.yml"
