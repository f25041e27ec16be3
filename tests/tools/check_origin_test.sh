#!/usr/bin/env bash
# orvo-release check-origin against a reference server on loopback (nginx or Apache httpd): the
# reference configuration of deploy/SERVER/ with a freshly signed release (every check holds),
# then one broken thing at a time, each with the exit code a monitoring system acts on and the
# line that names the fault. The same faults are made in each server's own words.
# Usage: check_origin_test.sh PATH_TO_ORVO_RELEASE [nginx|apache]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root="$here/../.."
server=${2:-nginx}
origin_script="$root/deploy/$server/loopback-origin.sh"
reference="$root/deploy/$server/orvo-release-origin.conf"

tool=$(realpath "$1")
# The origin is reached directly unless a check says otherwise.
unset HTTPS_PROXY https_proxy NO_PROXY no_proxy ALL_PROXY all_proxy
work=$(mktemp -d)
# Apache started by root serves as nobody, who must be able to read the release folder.
chmod 755 "$work"
state="$work/$server"
trap 'bash "$origin_script" stop "$state" >/dev/null 2>&1; rm -rf "$work"' EXIT
cd "$work"

# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"

bash "$root/tests/origin/make-certs.sh" certs >/dev/null
"$tool" keygen --private-key key.pem >key.out
pinned=$(sed -n 's/^pinned key: //p' key.out)
mkdir -p www/download
installer=www/download/Orvo-Browser-10.9.1-Setup.exe
head -c 1048577 /dev/urandom >signed-installer.exe

# pinned_name ROLE FILE: where the origin keeps the executable FILE that a manifest pins.
pinned_name() { echo "www/download/orvo-$1-$(sha256sum "$2" | cut -c1-64).exe"; }
# publish [SIGN OPTIONS...]: the signed installer, the executables beside it and a manifest for
# them (pinning $setup_exe and $updater_exe), valid from now.
publish() {
  cp signed-installer.exe "$installer"
  cp "${setup_exe:-setup.exe}" "$(pinned_name setup "${setup_exe:-setup.exe}")"
  cp "${updater_exe:-updater.exe}" "$(pinned_name updater "${updater_exe:-updater.exe}")"
  "$tool" sign --private-key key.pem --installer "$installer" --setup-exe "${setup_exe:-setup.exe}" \
    --updater-exe "${updater_exe:-updater.exe}" --version 10.9.1 --unchecked-executables "$@" >www/download/latest.yml
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
origin="https://127.0.0.1:$port"
# build ROLE ORIGIN KEY FILE: an executable that carries this build information.
build() { python3 "$here/make-test-executable.py" "$4" "$1" "$2" "$3"; }
build setup "$origin" "$pinned" setup.exe
build updater "$origin" "$pinned" updater.exe
# serve CONFIG [CERT]: nginx with this server block (the reference, or a copy of it edited by
# the test) and the test CA's server certificate unless told otherwise.
serve() {
  local cert=${2:-server}
  ORVO_ORIGIN_REFERENCE=$1 bash "$origin_script" start "$state" "$port" "certs/$cert.pem" "certs/$cert.key" www >/dev/null
}
# variant NAME PYTHON-EXPRESSION: a copy of the reference with `text` changed by the expression.
variant() {
  python3 -c "import re, sys; text = open(sys.argv[1]).read(); new = $2; assert new != text; open(sys.argv[2], 'w').write(new)" \
    "$reference" "$1.conf"
}
case $server in
  nginx)
    variant compressed 'text.replace("gzip_static off;", "gzip_static always;")'
    variant redirected 'text.replace("location = /download/latest.yml {", "location = /download/latest.yml {\n        return 302 /download/moved.yml;")'
    variant no-generation 'text.replace("add_header X-Orvo-Setup-Generation 3 always;", "")'
    variant cacheable 'text.replace("add_header Cache-Control \"no-store\" always;", "add_header Cache-Control \"public, max-age=300\" always;")'
    variant uncached 'text.replace("add_header Cache-Control \"no-store\" always;", "")'
    variant validators 'text.replace("etag off;", "etag on;").replace("add_header Last-Modified \"\";", "")'
    variant revalidated 'text.replace("if_modified_since off;", "if_modified_since before;")'
    # The recipes of the reference, uncommented.
    variant migration-pending 're.sub(r"#\s+(if .* return 503 )", r"\1", text)'
    variant generation-retired 're.sub(r"#\s+(if .* return 410 )", r"\1", text)'
    ;;
  apache)
    variant compressed 'text.replace("no-gzip=1 no-brotli=1", "force-gzip=1")'
    variant redirected 'text.replace("    RewriteEngine on", "    RewriteEngine on\n    RewriteRule ^/download/latest\\.yml$ /download/moved.yml [R=302,QSD,L]")'
    variant no-generation 'text.replace("Header always set X-Orvo-Setup-Generation 3", "")'
    variant cacheable 'text.replace("Header always set Cache-Control no-store", "Header always set Cache-Control \"public, max-age=300\"")'
    variant uncached 'text.replace("Header always set Cache-Control no-store", "")'
    variant validators 'text.replace("FileETag None", "").replace("Header unset Last-Modified", "")'
    variant revalidated 'text.replace("RequestHeader unset If-Modified-Since", "")'
    variant migration-pending 're.sub(r"#(RewriteCond .*\n *)#(RewriteRule .*R=503)", r"\1\2", text).replace("#ErrorDocument 503", "ErrorDocument 503")'
    variant generation-retired 're.sub(r"#(RewriteCond .*\n *)#(RewriteRule .*R=410)", r"\1\2", text).replace("#ErrorDocument 410", "ErrorDocument 410")'
    ;;
esac

now=$(date +%s)
# check_origin EXPECTED_EXIT WHAT TEXT... : runs check-origin with both executables and expects the exit
# code and each TEXT on a line of its own output.
check_origin() {
  local want_rc=$1 what=$2
  shift 2
  set +e
  timeout 120 "$tool" check-origin --pinned-key "$pinned" --ca-file certs/ca.pem --setup-exe "${setup_exe:-setup.exe}" \
    --updater-exe "${updater_exe:-updater.exe}" ${connect:+--connect "$connect"} "${checked_origin:-$origin}" >out 2>err
  local rc=$?
  set -e
  [[ $rc -eq $want_rc ]] || failed "$what: exit $rc, expected $want_rc: $(cat out err)"
  local text
  for text in "$@"; do
    grep -qxF -- "$text" out || failed "$what: no line '$text' in: $(cat out)"
  done
}

publish
serve "$reference"
setup_pinned=$(pinned_name setup setup.exe) updater_pinned=$(pinned_name updater updater.exe)
check_origin 0 "the reference configuration" \
  "OK      manifest as the updater: HTTP 200, no redirect, no content encoding" \
  "OK      manifest as the setup window: HTTP 200, no redirect, no content encoding, X-Orvo-Setup-Generation: 3" \
  "OK      caching: Cache-Control: \"no-store\"" \
  "OK      validators: no ETag, no Last-Modified on the manifest" \
  "OK      conditional requests: HTTP 200 with the whole manifest, as to any other request" \
  "OK      installer /download/Orvo-Browser-10.9.1-Setup.exe: 1048577 bytes and SHA-512 as signed, HTTP 200" \
  "OK      pinned setup /${setup_pinned#www/}: $(stat -c %s setup.exe) bytes, SHA-256 as the manifest pins" \
  "OK      pinned updater /${updater_pinned#www/}: $(stat -c %s updater.exe) bytes, SHA-256 as the manifest pins" \
  "OK      setup executable \"setup.exe\": SHA-256 as the manifest pins for the setup role" \
  "OK      updater executable \"updater.exe\": SHA-256 as the manifest pins for the updater role" \
  "OK      setup executable \"setup.exe\" build information: the setup role, this origin, a pinned key under which the manifest verifies" \
  "OK      updater executable \"updater.exe\" build information: the updater role, this origin, a pinned key under which the manifest verifies" \
  "result: OK"
[[ $(grep -c '^OK ' out) -eq 15 && ! -s err ]] || failed "the reference configuration: $(cat out err)"

# The updater the manifest pins, missing or another file under its name: an installation whose
# own updater differs could not fetch it.
mv "$updater_pinned" pinned-aside.exe
check_origin 2 "the pinned updater missing" \
  "FAILED  pinned updater /${updater_pinned#www/}: Orvo release server returned HTTP 404; an installation whose updater differs cannot fetch the one the manifest pins: publish the signed executables with the release"
cp setup.exe "$updater_pinned"
check_origin 2 "another file under the pinned updater's name" \
  "FAILED  pinned updater /${updater_pinned#www/}: SHA-256 $(sha256sum setup.exe | cut -c1-64): the origin serves another file under the pinned name; an installation whose updater differs cannot fetch the one the manifest pins: publish the signed executables with the release"
mv pinned-aside.exe "$updater_pinned"

# The server behind a CDN, reached by address, checked with the name the executables carry (a
# name that resolves nowhere, so that only --connect can reach it).
named="https://orvo-origin.test:$port"
build setup "$named" "$pinned" named-setup.exe
build updater "$named" "$pinned" named-updater.exe
export setup_exe=named-setup.exe updater_exe=named-updater.exe
publish
checked_origin=$named check_origin 2 "the origin's name without --connect" "result: CRITICAL, 1 check(s) failed"
checked_origin=$named connect=127.0.0.1:$port check_origin 0 "the origin's name through --connect" \
  "OK      setup executable \"named-setup.exe\" build information: the setup role, this origin, a pinned key under which the manifest verifies" \
  "result: OK"
grep -q "^OK      connection: .*certificate valid for orvo-origin.test, .*, through 127.0.0.1:$port$" out ||
  failed "the origin's name through --connect: $(cat out)"
unset setup_exe updater_exe
publish

# The proxy as the clients choose it: HTTPS_PROXY unless NO_PROXY exempts the host, and no other
# variable (libcurl alone would also take ALL_PROXY).
HTTPS_PROXY=http://127.0.0.1:9 check_origin 2 "through a proxy that does not answer" "result: CRITICAL, 1 check(s) failed"
HTTPS_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1 ALL_PROXY=http://127.0.0.1:9 check_origin 0 "a proxy the origin is exempt from" \
  "result: OK"

# A hostile origin's header reaches the terminal escaped: a raw C1 CSI (C2 9B) that would erase
# the line, and a right-to-left override (in nginx's words, or in Apache's).
hostile='no-store, \xc2\x9b2K\xe2\x80\xae'
sed -e "s/add_header Cache-Control \"no-store\" always;/add_header Cache-Control \"$hostile\" always;/" \
  -e "s/Header always set Cache-Control no-store$/Header always set Cache-Control \"$hostile\"/" "$reference" >hostile.conf
! cmp -s hostile.conf "$reference" || failed "the hostile Cache-Control is not in the configuration"
serve hostile.conf
check_origin 0 "a hostile Cache-Control" 'OK      caching: Cache-Control: "no-store, \u009b2K\u202e"'
! LC_ALL=C grep -q '[^[:print:]]' out || failed "a hostile Cache-Control: raw controls on standard output: $(cat -A out)"
serve "$reference"

setup_exe=updater.exe updater_exe=setup.exe check_origin 2 "the executables swapped" \
  "FAILED  setup executable \"updater.exe\": this installer/updater does not match the publisher's locked binary (SHA-256 $(sha256sum updater.exe | cut -c1-64), pinned $(sha256sum setup.exe | cut -c1-64))" \
  "FAILED  setup executable \"updater.exe\" build information: it is the \"updater\" build, not the setup build: are --setup-exe and --updater-exe swapped?"

# Executables that the manifest pins but that could never use this origin: each is signed into
# the manifest as published, so only its build information is at fault.
"$tool" keygen --private-key other-key.pem >other-key.out
other_pinned=$(sed -n 's/^pinned key: //p' other-key.out)
other_key_id=$(printf '%s' "$other_pinned" | base64 -d | sha256sum | cut -c1-32)
build setup https://releases.example.com "$pinned" other-origin.exe
build setup "https://127.0.0.1:$port" "$other_pinned" other-key.exe
build setup "HTTPS://127.0.0.1:$port" "$pinned" same-origin-spelled.exe
printf 'setup build' >not-an-executable.exe
# what | the setup executable | exit | its build information line (after the colon)
while IFS='|' read -r what exe want_rc line; do
  verdict="FAILED "
  [[ $want_rc -eq 0 ]] && verdict="OK     "
  setup_exe=$exe publish
  setup_exe=$exe check_origin "$want_rc" "$what" "$verdict setup executable \"$exe\" build information: $line"
done <<TABLE
built for another origin|other-origin.exe|2|it is built for the release origin "https://releases.example.com", not for "$origin" (the checked origin): it would never ask that origin
built with another key|other-key.exe|2|it pins the key $other_key_id, not --pinned-key $(printf '%s' "$pinned" | base64 -d | sha256sum | cut -c1-32): it was built for another key
the origin's scheme in capitals|same-origin-spelled.exe|0|the setup role, this origin, a pinned key under which the manifest verifies
not an executable|not-an-executable.exe|2|it is not a Windows executable: it has no MZ header
TABLE
publish

head -c 1048577 /dev/urandom >"$installer"
check_origin 2 "an installer of the signed size that is not the signed one" \
  "FAILED  installer /download/Orvo-Browser-10.9.1-Setup.exe: installer SHA-512 verification failed: the origin serves another file than was signed"
head -c 1048576 signed-installer.exe >"$installer"
check_origin 2 "an installer one byte short" \
  "FAILED  installer /download/Orvo-Browser-10.9.1-Setup.exe: download size differs from signed release (Content-Length 1048576, signed 1048577)"

publish --issued-at "$now" --expires-at $((now + 2 * 86400))
check_origin 1 "a manifest two days from its expiry" "result: WARNING, 1 warning(s)"
grep -q '^WARNING expiry: expires at .*, in [12]\.[0-9] days, less than the 7 days of --warn-days' out ||
  failed "a manifest close to expiry: $(cat out)"

publish --issued-at $((now - 86400 * 30)) --valid-days 29
check_origin 2 "an expired manifest" \
  "FAILED  signature: release signature expired or not yet valid; obtain a fresh signed release"

publish
serve compressed.conf
gzip -k www/download/latest.yml
check_origin 2 "compression on" \
  "FAILED  manifest as the updater: unexpected content encoding" \
  "FAILED  manifest as the setup window: unexpected content encoding"
rm www/download/latest.yml.gz

serve redirected.conf
check_origin 2 "a redirect" \
  "FAILED  manifest as the updater: GET $origin/download/moved.yml: unexpected redirect from Orvo release origin"

serve no-generation.conf
check_origin 2 "the generation header missing" \
  "OK      manifest as the updater: HTTP 200, no redirect, no content encoding" \
  "FAILED  manifest as the setup window: the release server did not confirm the integrated Orvo setup generation"

serve cacheable.conf
check_origin 2 "the manifest cacheable" \
  "FAILED  caching: the manifest may be kept by caches (Cache-Control: \"public, max-age=300\"); the origin must send Cache-Control: no-store"

serve uncached.conf
check_origin 2 "no Cache-Control at all" \
  "FAILED  caching: the manifest may be kept by caches (no Cache-Control header); the origin must send Cache-Control: no-store"

serve validators.conf
check_origin 2 "validators on the manifest" "result: CRITICAL, $([[ $server == nginx ]] && echo 2 || echo 1) check(s) failed"
grep -q '^FAILED  validators: the manifest carries \(ETag ".*" and \)\?Last-Modified ".* GMT", with which a cache revalidates' out ||
  failed "validators on the manifest: $(cat out)"

serve revalidated.conf
check_origin 2 "a 304 to a conditional request" "OK      validators: no ETag, no Last-Modified on the manifest"
grep -q '^FAILED  conditional requests: asked with If-Modified-Since: ".* GMT": Orvo release server returned HTTP 304; a cache that revalidates would get no manifest' out ||
  failed "a 304 to a conditional request: $(cat out)"

# The publication states as the reference's recipes set them: the setup window is told, the
# updater goes on updating, and monitoring gets a warning, not a page.
serve migration-pending.conf
check_origin 1 "a release being published" \
  "OK      manifest as the updater: HTTP 200, no redirect, no content encoding" \
  "WARNING publication state: setup_migration_pending, HTTP 503 to the setup window, which shows: the new Orvo setup is waiting for the publisher to finish publishing this release; please try again after the release is complete" \
  "result: WARNING, 1 warning(s)"
serve generation-retired.conf
check_origin 1 "a retired setup generation" \
  "OK      manifest as the updater: HTTP 200, no redirect, no content encoding" \
  "WARNING publication state: setup_generation_retired, HTTP 410 to the setup window, which shows: this setup has been replaced; download the current Orvo installer from $origin" \
  "result: WARNING, 1 warning(s)"

serve "$reference" untrusted-server
check_origin 2 "an untrusted certificate" "result: CRITICAL, 1 check(s) failed"
grep -q '^FAILED  connection: GET https://127.0.0.1:.*: SSL certificate problem' out || failed "an untrusted certificate: $(cat out)"

bash "$origin_script" stop "$state"
check_origin 2 "nothing listening" "result: CRITICAL, 1 check(s) failed"
grep -q "^FAILED  connection: GET https://127.0.0.1:$port/download/latest.yml?orvo_verify=[0-9]*: .*Couldn't connect to server" out || failed "nothing listening: $(cat out)"

# An origin that sends the installer a byte every 0.9 seconds, never silent long enough for the
# clients' own limits: the whole run still ends within --timeout, naming the request it ended.
if [[ $server == nginx ]]; then
  publish
  python3 "$here/dripping_origin.py" "$port" certs/server.pem certs/server.key www/download/latest.yml &
  dripping=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  started=$(date +%s)
  set +e
  timeout 60 "$tool" check-origin --pinned-key "$pinned" --ca-file certs/ca.pem --timeout 5 "$origin" >out 2>err
  rc=$?
  set -e
  kill "$dripping" && wait "$dripping" 2>/dev/null || true
  [[ $rc -eq 2 && $(($(date +%s) - started)) -le 15 ]] || failed "a dripping origin: exit $rc after $(($(date +%s) - started)) s: $(cat out err)"
  grep -qxF "FAILED  installer /download/Orvo-Browser-10.9.1-Setup.exe: GET $origin/download/Orvo-Browser-10.9.1-Setup.exe: the check's time limit of 5 seconds ran out (--timeout)" out ||
    failed "a dripping origin: $(cat out)"
  grep -q "^FAILED  pinned setup /download/orvo-setup-.*: GET .*: the check's time limit of 5 seconds ran out (--timeout) before this request began" out ||
    failed "a dripping origin, the requests after the limit: $(cat out)"
fi

# Usage errors: exit 3, one line on standard error.
for args in "--pinned-key AAAA $origin" "--pinned-key $pinned" "--pinned-key $pinned $origin/download" \
  "--pinned-key $pinned --warn-days 91 $origin" "--pinned-key $pinned --warn-days 2562047788015216 $origin" \
  "--pinned-key $pinned --warn-days 9223372036854775807 $origin" "--pinned-key $pinned --timeout 0 $origin" \
  "--pinned-key $pinned --timeout 86401 $origin" "--pinned-key $pinned --setup-exe absent.exe $origin" \
  "--pinned-key $pinned --warn-days x $origin" "--pinned-key $pinned --ca-file absent.pem $origin" \
  "--pinned-key $pinned --connect 127.0.0.1 $origin" "--pinned-key $pinned --connect 127.0.0.1:0 $origin" \
  "--pinned-key $pinned --connect ::1:443 $origin"; do
  set +e
  # shellcheck disable=SC2086 # the arguments are words
  "$tool" check-origin $args >out 2>err
  rc=$?
  set -e
  [[ $rc -eq 3 && ! -s out && $(wc -l <err) -eq 1 ]] || failed "check-origin $args: exit $rc: $(cat out err)"
done

finish_checks
