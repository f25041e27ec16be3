#!/usr/bin/env bash
# The Windows executables' crypto library: Debian's own nettle source package, fetched through
# apt with a private apt state (the system's apt sources stay as they are) and built for
# mingw-w64, static, with nettle's small built-in bignum code instead of GMP, optimised for size.
# The version is pinned in cmake/windows-nettle.version; the result is kept under
# DEPS/nettle-VERSION-RECIPE (RECIPE: the first 12 hex digits of this script's SHA-256, so a
# changed build is a new folder) and only built when that folder is missing: a clean clone builds
# it once. The top-level CMakeLists.txt finds it by the same name.
#
#   windows-nettle.sh DEPS
#
# Needs no root: apt fetches the source with a state of its own under DEPS. The build is
# reproducible: no build path reaches the objects (-ffile-prefix-map), ar writes no time stamps,
# and nothing of the build machine's clock or user enters the archives.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
deps=${1:?usage: windows-nettle.sh DEPS}
version=$(cat "$root/cmake/windows-nettle.version")
upstream=${version%-*}
host=x86_64-w64-mingw32
recipe=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)
out="$deps/nettle-$version-$recipe"
[ -f "$out/lib/libhogweed.a" ] && [ -f "$out/lib/libnettle.a" ] && exit 0

mkdir -p "$deps"
# Built in a temporary folder of its own: nettle's configure does not take a path with blanks,
# and no path of the build reaches the result anyway.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source, from the machine's own Debian mirror, checked by apt against the archive's signed
# index. A minimal Debian 12 may keep its sources in sources.list instead of debian.sources.
apt_state="$deps/apt-src"
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/etc"
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
[ -n "$mirror" ] || { echo "windows-nettle: no Debian mirror found in /etc/apt" >&2; exit 1; }
printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
  "$mirror" >"$apt_state/etc/src.sources"
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_state/etc"
  -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache")
tarball="$apt_state/nettle_$upstream.orig.tar.gz"
# A source package fetched before is taken again as it is (a copy of DEPS/apt-src needs no
# network).
if [ ! -s "$tarball" ]; then
  apt-get "${apt_options[@]}" update -q >"$work/apt-update.log" 2>&1 ||
    { cat "$work/apt-update.log" >&2; exit 1; }
  (cd "$apt_state" && apt-get "${apt_options[@]}" source --download-only "nettle=$version") >"$work/apt-source.log" 2>&1 ||
    { cat "$work/apt-source.log" >&2; exit 1; }
fi

# Debian's one patch (-fPIC for ELF targets) does not touch the mingw-w64 build: the upstream
# tarball is built as it is, with one build parameter of its own: the table of multiples of
# Ed25519's base point that the build generates (eccdata) is 64 points (4 KiB) instead of 256
# (16 KiB), one of the trade-offs its Makefile lists. The same code and the same constant-time
# table lookup do 80 point operations per multiplication instead of 55, microseconds for the one
# verification a run makes.
src="$work/nettle-$upstream"
tar -xzf "$tarball" -C "$work"
grep -q 'eccdata$(EXEEXT_FOR_BUILD) curve25519 11 6 ' "$src/Makefile.in" ||
  { echo "windows-nettle: the curve25519 table parameters of nettle $version are not where expected" >&2; exit 1; }
sed -i 's/eccdata$(EXEEXT_FOR_BUILD) curve25519 11 6 /eccdata$(EXEEXT_FOR_BUILD) curve25519 16 4 /' "$src/Makefile.in"
# Static constructors and run-time processor detection (--enable-fat) stay off: it would run
# before main and read NETTLE_FAT_OVERRIDE from the environment. The x86_64 assembly is used.
# The library's one message (the bignum code's fatal error before abort) goes through the C
# runtime DLL's fprintf rather than pulling mingw-w64's own printf engine into the executables.
# No unwind tables: this is C that no exception ever crosses, and mingw-w64's linker script keeps
# every function that has an unwind entry, so with them --gc-sections could drop nothing of it.
(
  cd "$src"
  ./configure --host="$host" --prefix=/ --enable-mini-gmp --disable-shared --enable-static \
    --disable-fat --disable-documentation --disable-openssl \
    CFLAGS="-Os -ffunction-sections -fdata-sections -ffile-prefix-map=$src=nettle-$upstream -D__USE_MINGW_ANSI_STDIO=0 -fno-asynchronous-unwind-tables" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
  make -j"${ORVO_JOBS:-4}" libnettle.a libhogweed.a >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
  make install-headers install-static DESTDIR="$work/install" >>"$work/make.log" 2>&1 ||
    { tail -n 40 "$work/make.log" >&2; exit 1; }
)
rm -rf "$out"
mv "$work/install" "$out"
