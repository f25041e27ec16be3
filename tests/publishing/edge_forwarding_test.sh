#!/usr/bin/env bash
# The edge configuration in front of one origin reference (nginx or Apache httpd), both run on
# loopback, asked with curl the way a hostile client would: nothing a client writes beyond what
# the edge keys on may change the origin's answer, since the edge keeps that answer for everyone.
# Paths with encoded slashes, a doubled or listed generation header while setups must wait, and a
# flood of requests for an installer not published, each judged by what the next ordinary client
# gets and by what reached the origin (its access log). The pinned setup and updater are served
# like installers.
#   edge_forwarding_test.sh SERVER WORK_DIR CERTS_DIR     SERVER: nginx or apache
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deploy="$here/../../deploy"
server=$1
work=$2
certs=$3
origin_script="$deploy/$server/loopback-origin.sh"
edge_script="$deploy/nginx/loopback-edge.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
# The served folder lives under /tmp: Apache started by root serves as nobody, who may not be able
# to reach a build folder below a private home.
www=$(mktemp -d)
chmod 755 "$www"
mkdir -p "$www/download"
edge_state=""
trap 'if [ -n "$edge_state" ]; then bash "$edge_script" stop "$edge_state"; fi
  bash "$origin_script" stop "$work/origin"; rm -rf "$www"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
origin_port=$(free_port)
edge_port=$(free_port)
edge="https://127.0.0.1:$edge_port"
manifest="$www/download/latest.yml"
installer="$www/download/Orvo-Browser-10.9.1-Setup.exe"
printf 'version: 10.9.1\n' >"$manifest"
head -c 100000 /dev/urandom >"$installer"
head -c 70000 /dev/urandom >updater.exe
pinned_name="orvo-updater-$(sha256sum updater.exe | cut -c1-64).exe"
pinned="$www/download/$pinned_name"
cp updater.exe "$pinned"
chmod -R a+rX "$www"

# The origin is in a setup publication state throughout (its own recipe, uncommented): setups get
# 503 with the code, updaters the manifest, so an answer kept under the wrong kind shows.
python3 - "$server" "$deploy/$server/orvo-release-origin.conf" pending.conf <<'PY'
import re, sys
server, reference, out = sys.argv[1:]
text = open(reference).read()
if server == "nginx":
    new = re.sub(r"#\s+(if .* return 503 )", r"\1", text, count=1)
else:
    new = re.sub(r"#(RewriteCond .*\n *)#(RewriteRule .*R=503)", r"\1\2", text, count=1)
    new = new.replace("#ErrorDocument 503", "ErrorDocument 503")
assert new != text
open(out, "w").write(new)
PY
ORVO_ORIGIN_REFERENCE="$work/pending.conf" bash "$origin_script" start origin "$origin_port" \
  "$certs/server.pem" "$certs/server.key" "$www" >/dev/null || exit 1

# A new edge with an empty cache for each case, so that each case's first request is the one
# that fills the key it shares with every later client.
edges=0
fresh_edge() {
  if [ -n "$edge_state" ]; then bash "$edge_script" stop "$edge_state"; fi
  edges=$((edges + 1))
  edge_state="$work/edge-$edges"
  bash "$edge_script" start "$edge_state" "$edge_port" "$certs/server.pem" "$certs/server.key" \
    "https://127.0.0.1:$origin_port" "$certs/ca.pem" || exit 1
  origin_mark=$(wc -l <origin/logs/access.log)
}

# shellcheck source=tests/common/checks.sh
source "$here/../common/checks.sh"

# Status, headers (lowercase names) and body of one request into head and body; the path is sent
# exactly as written.
fetch() {  # path [curl options...]
  local path=$1
  shift
  curl -sS --max-time 30 --http1.1 --path-as-is --cacert "$certs/ca.pem" -D head.raw -o body "$@" "$edge$path" || return 1
  tr -d '\r' <head.raw | sed 's/^\([^:]*\):/\L\1:/' >./head
}
status_is() { head -n1 ./head | grep -q "^HTTP/[0-9.]* $1\b"; }
answered() { status_is "$1" && cmp -s body "$2"; }
# The paths of the requests that reached the origin since the edge was started, one a line.
origin_paths() { tail -n +$((origin_mark + 1)) origin/logs/access.log | sed -n 's/.*"GET \([^ ]*\) HTTP\/[0-9.]*".*/\1/p'; }
origin_count() { origin_paths | grep -c .; }
# Every request that reached the origin named a file as the clients name it.
only_canonical() {  # regex
  [ "$(origin_count)" -gt 0 ] && ! origin_paths | grep -qvxE "$1"
}
as_setup=(-H "X-Orvo-Setup-Generation: 3")
manifest_at_origin='/download/latest\.yml(\?orvo_verify=[0-9]+)?'

# Other spellings of a served path: each is answered as that path is, and the one spelling that
# the origin finds as written is all that reaches it, so the answer kept for everyone is right.
while read -r path kind; do
  case $kind in
    manifest) plain="/download/latest.yml?orvo_verify=2" file=$manifest at_origin=$manifest_at_origin ;;
    installer) plain=/download/Orvo-Browser-10.9.1-Setup.exe file=$installer at_origin='/download/Orvo-Browser-10\.9\.1-Setup\.exe' ;;
    pinned) plain="/download/$pinned_name" file=$pinned at_origin="/download/$pinned_name" ;;
  esac
  fresh_edge
  fetch "$path"
  check "$path: answered as the $kind" answered 200 "$file"
  fetch "$plain"
  check "$path, then an ordinary request: the $kind, 200" answered 200 "$file"
  check "$path: only the canonical path reached the origin" only_canonical "$at_origin"
done <<TABLE
/download%2Flatest.yml?orvo_verify=1 manifest
/download%2flatest.yml?orvo_verify=1 manifest
/%2Fdownload/latest.yml?orvo_verify=1 manifest
/x/..%2Fdownload/latest.yml?orvo_verify=1 manifest
/download/latest.yml%2F..%2Flatest.yml?orvo_verify=1 manifest
/download/latest.yml?orvo_verify=1&x=..%2F..%2F%00 manifest
/download%2FOrvo-Browser-10.9.1-Setup.exe installer
/x/..%2Fdownload/$pinned_name?x=1 pinned
TABLE

# Several generation values in one request: whichever the edge keys on, the origin reads the same,
# so no such request can put the updaters' manifest where setups are answered.
while IFS='|' read -r what first second; do
  headers=(-H "X-Orvo-Setup-Generation: $first")
  [ -z "$second" ] || headers+=(-H "X-Orvo-Setup-Generation: $second")
  fresh_edge
  fetch "/download/latest.yml?orvo_verify=1" "${headers[@]}"
  fetch "/download/latest.yml?orvo_verify=2" "${as_setup[@]}"
  check "$what, then a setup: still the publication state" \
    bash -c "head -n1 head | grep -q ' 503' && [ \"\$(cat body)\" = '{\"code\":\"setup_migration_pending\"}' ]"
  fetch "/download/latest.yml?orvo_verify=3"
  check "$what, then an updater: the manifest" answered 200 "$manifest"
done <<'TABLE'
two header lines of 3|3|3
a comma list 3, 3|3, 3|
3 and another value|3|4
another value and 3|4|3
TABLE

# A flood of requests for names not published: a handful reach the origin, every client gets the
# 404 without the installers' long cache header, and a file published meanwhile shows soon after.
for name in Orvo-Browser-99.0.0-Setup.exe "orvo-setup-$(printf '%064d' 0).exe"; do
  fresh_edge
  for _ in $(seq 50); do printf 'url = "%s/download/%s"\noutput = "/dev/null"\n' "$edge" "$name"; done >missing.cfg
  curl --no-progress-meter --http1.1 --cacert "$certs/ca.pem" --parallel --parallel-max 10 -K missing.cfg \
    -w '%{http_code} %header{cache-control}\n' >missing.codes
  check "$name, 50 requests: each a 404 without a long cache header" [ "$(grep -cx '404 ' missing.codes)" -eq 50 ]
  reached=$(origin_count)
  check "$name, 50 requests: at most 5 reach the origin ($reached)" [ "$reached" -le 5 ]
  cp "$installer" "$www/download/$name"
  chmod a+r "$www/download/$name"
  published=$(date +%s%N)
  until fetch "/download/$name" && status_is 200; do
    [ $(($(date +%s%N) - published)) -lt 8000000000 ] || break
    sleep 0.5
  done
  check "$name, published after all: served within a few seconds" answered 200 "$installer"
done

# The pinned updater is served as an installer is, kept, and its name is only ever the canonical
# one: any other spelling of such a name is the edge's own 404, never a request to the origin.
fresh_edge
fetch "/download/$pinned_name"
check "pinned updater: the whole file" answered 200 "$pinned"
check "pinned updater: kept for long, like an installer" grep -qxF "cache-control: public, max-age=31536000, immutable" head
fetch "/download/$pinned_name" -H "Range: bytes=10-19"
check "pinned updater: a range, from the cache" bash -c "head -n1 head | grep -q ' 206' &&
  cmp -s body <(tail -c +11 '$pinned' | head -c 10) && tail -n1 '$edge_state/logs/access.log' | grep -q ' cache=HIT '"
mark=$(origin_count)
hex=${pinned_name#orvo-updater-}
hex=${hex%.exe}
upper="orvo-updater-${hex^^}.exe"
for path in "/download/$upper" "/download/${pinned_name/.exe/0.exe}" "/download/${pinned_name/updater/browser}" \
  "/download/${pinned_name%?????}.exe" "/download/$pinned_name.sig"; do
  fetch "$path"
  check "$path: 404" status_is 404
done
check "other spellings of a pinned name: none reached the origin" [ "$(origin_count)" -eq "$mark" ]

[[ $failures -eq 0 ]] || echo "logs: $work/edge-*/logs, $work/origin/logs" >&2
finish_checks
