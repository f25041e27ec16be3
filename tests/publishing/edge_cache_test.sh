#!/usr/bin/env bash
# The edge configuration in front of the origin's, both run on loopback, asked with curl: the
# edge passes on what the origin answers, with every header, and adds nothing the clients refuse;
# a flood of manifest requests with distinct queries reaches the origin a handful of times; a
# setup and an updater are kept apart; a new manifest shows within the cache time; with the
# origin gone the edge still serves the manifest and the installer it holds, but never lets an
# older 200 stand in for a publication state.
#   edge_cache_test.sh WORK_DIR CERTS_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deploy="$here/../../deploy/nginx"
work=$1
certs=$2

rm -rf "$work"
mkdir -p "$work/www/download"
cd "$work" || exit 1
trap 'bash "$deploy/loopback-edge.sh" stop "$work/edge"; bash "$deploy/loopback-origin.sh" stop "$work/origin"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
origin_port=$(free_port)
edge_port=$(free_port)
origin="https://127.0.0.1:$origin_port"
edge="https://127.0.0.1:$edge_port"
manifest=www/download/latest.yml
installer=www/download/Orvo-Browser-10.9.1-Setup.exe
printf 'version: 10.9.1\n# padding so that compression would pay\n%0512d\n' 0 >"$manifest"
head -c 1048577 /dev/urandom >"$installer"

# The origin with a setup publication state: its manifest answer now depends on the generation.
python3 - "$deploy/orvo-release-origin.conf" pending.conf <<'PY'
import sys
text = open(sys.argv[1]).read()
anchor = "location = /download/latest.yml {"
new = text.replace(anchor, anchor + "\n        if ($http_x_orvo_setup_generation = \"3\") { return 503 '{\"code\":\"setup_migration_pending\"}'; }", 1)
assert new != text
open(sys.argv[2], "w").write(new)
PY

start_origin() {  # [REFERENCE]
  ORVO_ORIGIN_REFERENCE=${1:-$deploy/orvo-release-origin.conf} \
    bash "$deploy/loopback-origin.sh" start origin "$origin_port" "$certs/server.pem" "$certs/server.key" www >/dev/null
}

# The edge drops a stale manifest when its ten-minute period turns (see the configuration); the
# test needs a minute within one period, so it waits past a turn that is close.
minute=$((10#$(date +%M) % 10)) second=$((10#$(date +%S)))
left=$(((9 - minute) * 60 + 60 - second))
if [ "$left" -lt 100 ]; then sleep $((left + 1)); fi

start_origin || exit 1
bash "$deploy/loopback-edge.sh" start edge "$edge_port" "$certs/server.pem" "$certs/server.key" "$origin" "$certs/ca.pem" || exit 1

# shellcheck source=tests/common/checks.sh
source "$here/../common/checks.sh"

# Status, headers (lowercase names) and body of one request into head and body.
fetch() {  # base path [curl options...]
  local base=$1 path=$2
  shift 2
  curl -sS --max-time 30 --http1.1 --cacert "$certs/ca.pem" -D head.raw -o body "$@" "$base$path" || return 1
  tr -d '\r' <head.raw | sed 's/^\([^:]*\):/\L\1:/' >head
}
status_is() { head -n1 head | grep -q "^HTTP/[0-9.]* $1\b"; }
header_is() { grep -qxF "$1: $2" head; }
no_header() { ! grep -qi "^$1:" head; }
body_is() { cmp -s body "$1"; }
body_text_is() { [ "$(cat body)" = "$1" ]; }
# Headers that belong to the connection or the moment, not to the answer.
answer_headers() { grep -v -e '^date:' -e '^connection:' -e '^keep-alive:' head | sort; }
origin_requests() { grep -c "GET $1" origin/logs/access.log; }
as_setup=(-H "X-Orvo-Setup-Generation: 3")
client_headers=(-H "X-Orvo-Update-Protocol: ed25519-v1" -H "Cache-Control: no-cache" -H "Accept-Encoding: gzip, br")

# What the origin answers is what the edge answers, header for header.
for role in updater setup; do
  extra=()
  [ "$role" = setup ] && extra=("${as_setup[@]}")
  fetch "$origin" "/download/latest.yml?orvo_verify=1" "${client_headers[@]}" "${extra[@]}"
  answer_headers >direct.headers
  fetch "$edge" "/download/latest.yml?orvo_verify=2" "${client_headers[@]}" "${extra[@]}"
  check "manifest as the $role: the origin's status and headers, each of them" diff direct.headers <(answer_headers)
  check "manifest as the $role: the whole file, uncompressed although gzip was offered" body_is "$manifest"
done
check "manifest: Cache-Control: no-store reaches the client" header_is cache-control no-store
check "manifest: X-Orvo-Setup-Generation: 3 reaches the client" header_is x-orvo-setup-generation 3
fetch "$edge" "/download/latest.yml?orvo_verify=3" -H "Range: bytes=0-9"
check "manifest: a range request gets the whole cached file with 200" bash -c "head -n1 head | grep -q ' 200' && cmp -s body '$manifest'"
fetch "$edge" "/download/latest.yml?orvo_verify=4" -H "If-Modified-Since: $(LC_ALL=C date -u -d '+1 day' '+%a, %d %b %Y %H:%M:%S GMT')"
check "manifest: never a 304 from the cache" status_is 200

fetch "$origin" /download/Orvo-Browser-10.9.1-Setup.exe
answer_headers >direct.headers
fetch "$edge" /download/Orvo-Browser-10.9.1-Setup.exe -H "Accept-Encoding: gzip"
check "installer: the origin's status and headers, each of them" diff direct.headers <(answer_headers)
check "installer: the whole file" body_is "$installer"
fetch "$edge" /download/Orvo-Browser-10.9.1-Setup.exe -H "Range: bytes=1000-1999"
check "installer: a range is served, from the cache" bash -c "head -n1 head | grep -q ' 206' &&
  cmp -s body <(tail -c +1001 '$installer' | head -c 1000) && tail -n1 edge/logs/access.log | grep -q ' cache=HIT '"
check "installer: one origin request filled the cache" [ "$(origin_requests /download/Orvo-Browser-10.9.1-Setup.exe)" -eq 2 ]
fetch "$edge" /download/Orvo-Browser-10.9.1-Setup.exe -H "Range: bytes=0-1,4-5"
check "installer: several ranges give the whole file with 200, never multipart" status_is 200

for path in /download /download/ / /download/latest.yml/ /download/notes.txt /download/Orvo-Browser-01.2.3-Setup.exe; do
  fetch "$edge" "$path"
  check "$path: 404 without a Location" bash -c "head -n1 head | grep -q ' 404' && ! grep -qi '^location:' head"
done
fetch "$edge" /download/latest.yml -X POST
check "manifest: GET only" status_is 403
check "TLS 1.1 is refused" bash -c "! echo | openssl s_client -connect 127.0.0.1:$edge_port -tls1_1 \
  -cipher DEFAULT@SECLEVEL=0 -CAfile '$certs/ca.pem' >/dev/null 2>&1"
check "TLS 1.2 is accepted" bash -c "echo | openssl s_client -connect 127.0.0.1:$edge_port -tls1_2 \
  -CAfile '$certs/ca.pem' -verify_return_error >/dev/null 2>&1"

# A thousand updater starts at once, each with its own query string.
before=$(origin_requests /download/latest.yml)
for i in $(seq 1000); do printf 'url = "%s/download/latest.yml?orvo_verify=%s"\noutput = "/dev/null"\n' "$edge" "$((1000000 + i))"; done >flood.cfg
curl --no-progress-meter --http1.1 --cacert "$certs/ca.pem" --parallel --parallel-max 32 -K flood.cfg -w '%{http_code}\n' >flood.codes
check "1000 manifest requests: each answered 200" [ "$(grep -cx 200 flood.codes)" -eq 1000 ]
reached=$(($(origin_requests /download/latest.yml) - before))
echo "  ($reached of them reached the origin)"
check "1000 manifest requests: at most 5 reach the origin" [ "$reached" -le 5 ]

# A thousand invented generation values: the origin tells only three kinds apart, and so does the
# cache, so they neither reach the origin nor fill the cache.
before=$(origin_requests /download/latest.yml)
entries=$(find edge/cache -type f | wc -l)
# Options after "next" start afresh, so each request carries all of its own.
for i in $(seq 1000); do
  [ "$i" -eq 1 ] || echo next
  printf 'url = "%s/download/latest.yml?orvo_verify=%s"\nheader = "X-Orvo-Setup-Generation: %s"\n' "$edge" "$((2000000 + i))" "invented-$i"
  printf 'output = "/dev/null"\ncacert = "%s"\nhttp1.1\nwrite-out = "%%{http_code}\\n"\n' "$certs/ca.pem"
done >invented.cfg
curl --no-progress-meter --parallel --parallel-max 32 -K invented.cfg >invented.codes
check "1000 invented generation values: each answered 200" [ "$(grep -cx 200 invented.codes)" -eq 1000 ]
reached=$(($(origin_requests /download/latest.yml) - before))
echo "  ($reached of them reached the origin, $(($(find edge/cache -type f | wc -l) - entries)) new cache entries)"
check "1000 invented generation values: at most 5 reach the origin" [ "$reached" -le 5 ]
check "1000 invented generation values: at most 2 new cache entries" [ $(($(find edge/cache -type f | wc -l) - entries)) -le 2 ]

# No manifest published: the 404 is cached briefly too.
mv "$manifest" held.yml
sleep 6
before=$(origin_requests /download/latest.yml)
# One request first: while it replaces the expired 200, requests beside it are answered with that
# stale copy (use_stale updating), as during any update; the 404 is what the rest must get.
curl --no-progress-meter --http1.1 --cacert "$certs/ca.pem" -o /dev/null "$edge/download/latest.yml?orvo_verify=3000000"
for i in $(seq 200); do printf 'url = "%s/download/latest.yml?orvo_verify=%s"\noutput = "/dev/null"\n' "$edge" "$((3000000 + i))"; done >missing.cfg
curl --no-progress-meter --http1.1 --cacert "$certs/ca.pem" --parallel --parallel-max 32 -K missing.cfg -w '%{http_code}\n' >missing.codes
check "200 requests for a missing manifest: each answered 404" [ "$(grep -cx 404 missing.codes)" -eq 200 ]
reached=$(($(origin_requests /download/latest.yml) - before))
check "200 requests for a missing manifest: at most 5 reach the origin ($reached)" [ "$reached" -le 5 ]
mv held.yml "$manifest"

# A new manifest replaces the old one at the edge within the cache time (5 s).
printf 'version: 10.9.2\n' >new.yml
mv new.yml "$manifest"
published=$(date +%s%N)
until fetch "$edge" "/download/latest.yml?orvo_verify=$(date +%s%N)" && body_is "$manifest"; do
  [ $(($(date +%s%N) - published)) -lt 7000000000 ] || break
  sleep 0.2
done
check "a new manifest is served within the cache time" body_is "$manifest"

# The publisher turns the setup publication state on: setups get it, updaters never.
start_origin pending.conf || exit 1
started=$(date +%s%N)
until fetch "$edge" "/download/latest.yml?orvo_verify=$(date +%s%N)" "${as_setup[@]}" && status_is 503; do
  [ $(($(date +%s%N) - started)) -lt 7000000000 ] || break
  sleep 0.2
done
for round in miss hit; do
  fetch "$edge" "/download/latest.yml?orvo_verify=$(date +%s%N)" "${as_setup[@]}"
  check "setup ($round): the publication state, 503 with its code" \
    bash -c "head -n1 head | grep -q ' 503' && [ \"\$(cat body)\" = '{\"code\":\"setup_migration_pending\"}' ]"
  fetch "$edge" "/download/latest.yml?orvo_verify=$(date +%s%N)"
  check "updater ($round): the manifest, 200" bash -c "head -n1 head | grep -q ' 200' && cmp -s body '$manifest'"
done

# The origin goes away; once everything cached has expired, the edge still answers each as before.
bash "$deploy/loopback-origin.sh" stop origin
sleep 6
fetch "$edge" "/download/latest.yml?orvo_verify=$(date +%s%N)"
check "origin down: the updater still gets the last manifest" bash -c "head -n1 head | grep -q ' 200' && cmp -s body '$manifest'"
fetch "$edge" "/download/latest.yml?orvo_verify=$(date +%s%N)" "${as_setup[@]}"
check "origin down: the setup still gets the publication state, not an older 200" status_is 503
fetch "$edge" /download/Orvo-Browser-10.9.1-Setup.exe
check "origin down: the cached installer, whole" bash -c "head -n1 head | grep -q ' 200' && cmp -s body '$installer'"

[[ $failures -eq 0 ]] || echo "logs: $work/edge/logs, $work/origin/logs" >&2
finish_checks
