#!/usr/bin/env bash
# Two clean builds of the same sources give byte-identical orvo-setup.exe and orvo-updater.exe,
# so anyone can rebuild a release and confirm the SHA-256 digests its manifest signs.
#
# The working tree is copied once (without build/ and .git/), and that copy again into a folder
# of another depth and name; each copy builds the crypto library from the source package that
# scripts/install-deps fetched (SOURCE/build/deps/apt-src) and is configured and built on its
# own, in a build folder of its own, the second under another time zone, locale and umask. Only
# the library and the two executables are built. The copies are removed when the executables match and kept for a look when not.
#   reproducible_build_test.sh SOURCE WORK ORIGIN PINNED_KEY [JOBS]
set -euo pipefail
source=$1
work=$2
origin=$3
pinned_key=$4
jobs=${5:-2}

rm -rf "$work"
one="$work/one/orvo"
two="$work/second-place/with a longer/path/src"
mkdir -p "$one" "$two"
(cd "$source" && tar cf - --exclude=./build --exclude=./.git .) | tar xf - -C "$one"
(cd "$one" && tar cf - .) | tar xf - -C "$two"

build() {  # source build
  mkdir -p "$1/build/deps"
  cp -r "$source/build/deps/apt-src" "$1/build/deps/"
  if ! ORVO_JOBS=$jobs "$1/scripts/lib/windows-nettle.sh" "$1/build/deps" >"$2.log" 2>&1 ||
    ! cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64-x86_64.cmake" \
    -DORVO_RELEASE_ORIGIN="$origin" -DORVO_PINNED_KEY="$pinned_key" >>"$2.log" 2>&1 ||
    ! cmake --build "$2" -j "$jobs" --target orvo-setup orvo-updater >>"$2.log" 2>&1; then
    tail -n 40 "$2.log"
    echo "the build in $2 failed (log: $2.log)"
    return 1
  fi
}

echo "build 1: $one"
build "$one" "$work/one/build"
echo "build 2: $two (another time zone, locale and umask)"
(umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=C.UTF-8 build "$two" "$work/second-place/b")

status=0
library=$(cd "$one/build/deps" && echo nettle-*-*)
for name in orvo-setup.exe orvo-updater.exe "$library/lib/libnettle.a" "$library/lib/libhogweed.a"; do
  case $name in
    *.exe) first="$work/one/build/src/windows/$name" second="$work/second-place/b/src/windows/$name" ;;
    *) first="$one/build/deps/$name" second="$two/build/deps/$name" ;;
  esac
  if cmp -s "$first" "$second"; then
    echo "identical: $name $(sha256sum "$first" | cut -c1-64)"
  else
    status=1
    echo "DIFFERENT: $name"
    sha256sum "$first" "$second"
    echo "first differing bytes (offset, octal values):"
    cmp -l "$first" "$second" | head -n 10
  fi
done
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
else
  echo "both builds are kept in $work"
fi
exit "$status"
