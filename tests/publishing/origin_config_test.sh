#!/usr/bin/env bash
# A reference configuration of the release origin (nginx or Apache httpd), run on loopback by
# deploy/SERVER/loopback-origin.sh and asked with curl what the clients depend on: the manifest
# with its generation header and without caching or validators whatever the query string, no
# compression, no redirect anywhere, no 304, whole-file answers to the clients, only the clients'
# kinds of URL (the pinned setup and updater among them; no path with an encoded slash) and one
# answer to other methods, and TLS 1.2 as the lowest version. Both servers must pass the same
# checks, so that either answers alike behind an edge.
#   origin_config_test.sh SERVER WORK_DIR CERTS_DIR     SERVER: nginx or apache
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
server=$1
origin_script="$here/../../deploy/$server/loopback-origin.sh"
work=$2
certs=$3

rm -rf "$work"
mkdir -p "$work"
# The served folder lives under /tmp: Apache started by root serves as nobody, who may not be able
# to reach a build folder below a private home.
www=$(mktemp -d)
chmod 755 "$www"
mkdir -p "$www/download"
state="$work/$server"
trap 'bash "$origin_script" stop "$state"; rm -rf "$www"' EXIT

manifest="$www/download/latest.yml"
installer="$www/download/Orvo-Browser-10.9.1-Setup.exe"
printf 'version: 10.9.1\n# padding so that compression would pay\n%0512d\n' 0 >"$manifest"
head -c 1048576 /dev/zero >"$installer"
pinned_name="orvo-setup-$(printf '%064x' 0xabcdef).exe"
pinned="$www/download/$pinned_name"
head -c 4096 /dev/zero >"$pinned"
echo "not published" >"$www/download/notes.txt"
# Files on disk whose names the clients never ask for: a 404 for each is the name rule's.
upper_pinned="orvo-setup-$(printf '%064X' 0xabcdef).exe"
for name in "$upper_pinned" "orvo-browser-$(printf '%064x' 0xabcdef).exe" "orvo-setup-$(printf '%063x' 0xabcdef).exe"; do
  cp "$pinned" "$www/download/$name"
done
mkdir -p "$www/download/Orvo-Browser-1.2.3-Setup.exe.d" "$www/download/Orvo-Browser-1.2.4-Setup.exe"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
bash "$origin_script" start "$state" "$port" "$certs/server.pem" "$certs/server.key" "$www" || exit 1
base="https://127.0.0.1:$port"

# shellcheck source=tests/common/checks.sh
source "$here/../common/checks.sh"

# Status, headers (lowercase names) and body of one request, into $work/head and $work/body.
fetch() {  # path [curl options...]
  local path=$1
  shift
  curl -sS --max-time 30 --http1.1 --cacert "$certs/ca.pem" -D "$work/head.raw" -o "$work/body" "$@" "$base$path" || return 1
  tr -d '\r' <"$work/head.raw" | sed 's/^\([^:]*\):/\L\1:/' >"$work/head"
}
status_is() { head -n1 "$work/head" | grep -q "^HTTP/[0-9.]* $1\b"; }
header_is() { grep -qxF "$1: $2" "$work/head"; }
no_header() { ! grep -qi "^$1:" "$work/head"; }
body_is() { cmp -s "$work/body" "$1"; }

fetch "/download/latest.yml?orvo_verify=1734567890123456789" -H "Accept-Encoding: gzip, br" \
  -H "X-Orvo-Setup-Generation: 3" -H "Cache-Control: no-cache"
check "manifest: 200 with the file, whatever the query string" status_is 200
check "manifest: the whole file, uncompressed" body_is "$manifest"
check "manifest: no Content-Encoding although gzip was offered" no_header content-encoding
check "manifest: X-Orvo-Setup-Generation: 3" header_is x-orvo-setup-generation 3
check "manifest: Cache-Control: no-store" header_is cache-control no-store
check "manifest: no validator that a cache could revalidate with" bash -c "! grep -Eqi '^(etag|last-modified):' '$work/head'"

fetch "/download/latest.yml?orvo_verify=1" -H "Range: bytes=0-9"
check "manifest: a range request still gets the whole file with 200" status_is 200
check "manifest: ... and its every byte" body_is "$manifest"

# What a cache that revalidates would send: never a 304, always the whole current file.
for condition in "If-Modified-Since: $(LC_ALL=C date -u -r "$manifest" '+%a, %d %b %Y %H:%M:%S GMT')" \
  "If-Modified-Since: $(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S GMT')" 'If-None-Match: "5f3a-6e1"'; do
  fetch "/download/latest.yml?orvo_verify=2" -H "$condition"
  check "manifest: $condition gets 200 with the whole file" bash -c "head -n1 '$work/head' | grep -q ' 200' && cmp -s '$work/body' '$manifest'"
done

fetch "/download/Orvo-Browser-10.9.1-Setup.exe" -H "Accept-Encoding: gzip"
check "installer: 200 with the file" status_is 200
check "installer: the whole file, uncompressed" body_is "$installer"
check "installer: no Content-Encoding although gzip was offered" no_header content-encoding
check "installer: Content-Length is the file's size" header_is content-length 1048576
check "installer: may be cached for long" header_is cache-control "public, max-age=31536000, immutable"

fetch "/download/$pinned_name"
check "pinned setup: 200 with the file" body_is "$pinned"
check "pinned setup: may be cached for long" header_is cache-control "public, max-age=31536000, immutable"

fetch "/download/Orvo-Browser-10.9.1-Setup.exe" -H "Range: bytes=0-1048575"
check "installer: a full single range is a 206 over the whole file" header_is content-range "bytes 0-1048575/1048576"
fetch "/download/Orvo-Browser-10.9.1-Setup.exe" -H "Range: bytes=0-1,4-5"
check "installer: several ranges give the whole file with 200, never multipart" status_is 200

for path in /download /download/ / /download/latest.yml/ /download/notes.txt /download/Orvo-Browser-10.9.1-Setup.exe/ \
  /download/Orvo-Browser-1.2.3-Setup.exe.d /download/Orvo-Browser-1.2.4-Setup.exe /download/Orvo-Browser-01.2.3-Setup.exe /download/../download/latest.yml/ \
  "/download/$upper_pinned" "/download/orvo-browser-$(printf '%064x' 0xabcdef).exe" "/download/orvo-setup-$(printf '%063x' 0xabcdef).exe" \
  /download%2Flatest.yml /download%2flatest.yml /%2Fdownload/latest.yml /x/..%2Fdownload/latest.yml /download/latest.yml%2F..%2Flatest.yml \
  /download%2FOrvo-Browser-10.9.1-Setup.exe; do
  fetch "$path" --path-as-is
  check "$path: 404 without a Location" bash -c "head -n1 '$work/head' | grep -q ' 404' && ! grep -qi '^location:' '$work/head'"
done

fetch "/download/Orvo-Browser-1.2.3-Setup.exe"
check "an installer not published: 404 without the long cache header" bash -c "head -n1 '$work/head' | grep -q ' 404' && ! grep -qi '^cache-control: public' '$work/head'"

# One answer to every other method, on both kinds of URL.
for path in /download/latest.yml /download/Orvo-Browser-10.9.1-Setup.exe; do
  for method in POST PUT DELETE OPTIONS PATCH; do
    fetch "$path" -X "$method"
    check "$path: $method refused with 403" status_is 403
  done
  fetch "$path" -X TRACE
  check "$path: TRACE refused with 405" status_is 405
done

check "TLS 1.1 is refused" bash -c "! echo | openssl s_client -connect 127.0.0.1:$port -tls1_1 \
  -cipher DEFAULT@SECLEVEL=0 -CAfile '$certs/ca.pem' >/dev/null 2>&1"
check "TLS 1.2 is accepted" bash -c "echo | openssl s_client -connect 127.0.0.1:$port -tls1_2 \
  -CAfile '$certs/ca.pem' -verify_return_error >/dev/null 2>&1"

[[ $failures -eq 0 ]] || echo "$server's configuration: $state/orvo-release-origin.conf" >&2
finish_checks
