#!/usr/bin/env bash
# orvo-release check-origin against nginx on loopback: the reference configuration of
# deploy/nginx/ with a freshly signed release (every check holds), then one broken thing at a
# time, each with the exit code a monitoring system acts on and the line that names the fault.
# Usage: check_origin_test.sh PATH_TO_ORVO_RELEASE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root="$here/../.."
origin_script="$root/deploy/nginx/loopback-origin.sh"
reference="$root/deploy/nginx/orvo-release-origin.conf"

tool=$(realpath "$1")
# The origin is reached directly unless a check says otherwise.
unset HTTPS_PROXY https_proxy NO_PROXY no_proxy ALL_PROXY all_proxy
work=$(mktemp -d)
state="$work/nginx"
trap 'bash "$origin_script" stop "$state" >/dev/null 2>&1; rm -rf "$work"' EXIT
cd "$work"

# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"

bash "$root/tests/origin/make-certs.sh" certs >/dev/null
"$tool" keygen --private-key key.pem >key.out
pinned=$(sed -n 's/^pinned key: //p' key.out)
printf 'setup build' >setup.exe
printf 'updater build' >updater.exe
mkdir -p www/download
installer=www/download/Orvo-Browser-10.9.1-Setup.exe
head -c 1048577 /dev/urandom >signed-installer.exe

# publish [SIGN OPTIONS...]: the signed installer and a manifest for it, valid from now.
publish() {
  cp signed-installer.exe "$installer"
  "$tool" sign --private-key key.pem --installer "$installer" --setup-exe setup.exe --updater-exe updater.exe \
    --version 10.9.1 "$@" >www/download/latest.yml
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
origin="https://127.0.0.1:$port"
# serve CONFIG [CERT]: nginx with this server block (the reference, or a copy of it edited by
# the test) and the test CA's server certificate unless told otherwise.
serve() {
  local cert=${2:-server}
  ORVO_ORIGIN_REFERENCE=$1 bash "$origin_script" start "$state" "$port" "certs/$cert.pem" "certs/$cert.key" www >/dev/null
}
# variant NAME PYTHON-EXPRESSION: a copy of the reference with `text` changed by the expression.
variant() {
  python3 -c "import sys; text = open(sys.argv[1]).read(); new = $2; assert new != text; open(sys.argv[2], 'w').write(new)" \
    "$reference" "$1.conf"
}
variant compressed 'text.replace("gzip_static off;", "gzip_static always;")'
variant redirected 'text.replace("location = /download/latest.yml {", "location = /download/latest.yml {\n        return 302 /download/moved.yml;")'
variant no-generation 'text.replace("add_header X-Orvo-Setup-Generation 3 always;", "")'
variant cacheable 'text.replace("add_header Cache-Control \"no-store\" always;", "add_header Cache-Control \"public, max-age=300\" always;")'

now=$(date +%s)
# check EXPECTED_EXIT WHAT TEXT... : runs check-origin with both executables and expects the exit
# code and each TEXT on a line of its own output.
check() {
  local want_rc=$1 what=$2
  shift 2
  set +e
  timeout 120 "$tool" check-origin --pinned-key "$pinned" --ca-file certs/ca.pem --setup-exe "${setup_exe:-setup.exe}" \
    --updater-exe "${updater_exe:-updater.exe}" "$origin" >out 2>err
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
check 0 "the reference configuration" \
  "OK      manifest as the updater: HTTP 200, no redirect, no content encoding" \
  "OK      manifest as the setup window: HTTP 200, no redirect, no content encoding, X-Orvo-Setup-Generation: 3" \
  "OK      caching: Cache-Control: \"no-store\"" \
  "OK      installer /download/Orvo-Browser-10.9.1-Setup.exe: 1048577 bytes and SHA-512 as signed, HTTP 200" \
  "OK      setup executable \"setup.exe\": SHA-256 as the manifest pins for the setup role" \
  "OK      updater executable \"updater.exe\": SHA-256 as the manifest pins for the updater role" \
  "result: OK"
[[ $(grep -c '^OK ' out) -eq 9 && ! -s err ]] || failed "the reference configuration: $(cat out err)"

# The proxy as the clients choose it: HTTPS_PROXY unless NO_PROXY exempts the host, and no other
# variable (libcurl alone would also take ALL_PROXY).
HTTPS_PROXY=http://127.0.0.1:9 check 2 "through a proxy that does not answer" "result: CRITICAL, 1 check(s) failed"
HTTPS_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1 ALL_PROXY=http://127.0.0.1:9 check 0 "a proxy the origin is exempt from" \
  "result: OK"

setup_exe=updater.exe updater_exe=setup.exe check 2 "the executables swapped" \
  "FAILED  setup executable \"updater.exe\": this installer/updater does not match the publisher's locked binary (SHA-256 $(sha256sum updater.exe | cut -c1-64), pinned $(sha256sum setup.exe | cut -c1-64))"

head -c 1048577 /dev/urandom >"$installer"
check 2 "an installer of the signed size that is not the signed one" \
  "FAILED  installer /download/Orvo-Browser-10.9.1-Setup.exe: installer SHA-512 verification failed: the origin serves another file than was signed"
head -c 1048576 signed-installer.exe >"$installer"
check 2 "an installer one byte short" \
  "FAILED  installer /download/Orvo-Browser-10.9.1-Setup.exe: download size differs from signed release (Content-Length 1048576, signed 1048577)"

publish --issued-at "$now" --expires-at $((now + 2 * 86400))
check 1 "a manifest two days from its expiry" "result: WARNING, 1 warning(s)"
grep -q '^WARNING expiry: expires at .*, in [12]\.[0-9] days, less than the 7 days of --warn-days' out ||
  failed "a manifest close to expiry: $(cat out)"

publish --issued-at $((now - 86400 * 30)) --valid-days 29
check 2 "an expired manifest" \
  "FAILED  signature: release signature expired or not yet valid; obtain a fresh signed release"

publish
serve compressed.conf
gzip -k www/download/latest.yml
check 2 "compression on" \
  "FAILED  manifest as the updater: unexpected content encoding" \
  "FAILED  manifest as the setup window: unexpected content encoding"
rm www/download/latest.yml.gz

serve redirected.conf
check 2 "a redirect" \
  "FAILED  manifest as the updater: GET $origin/download/moved.yml: unexpected redirect from Orvo release origin"

serve no-generation.conf
check 2 "the generation header missing" \
  "OK      manifest as the updater: HTTP 200, no redirect, no content encoding" \
  "FAILED  manifest as the setup window: the release server did not confirm the integrated Orvo setup generation"

serve cacheable.conf
check 2 "the manifest cacheable" \
  "FAILED  caching: the manifest may be kept by caches (Cache-Control: \"public, max-age=300\"); the origin must send Cache-Control: no-store"

serve "$reference" untrusted-server
check 2 "an untrusted certificate" "result: CRITICAL, 1 check(s) failed"
grep -q '^FAILED  connection: GET https://127.0.0.1:.*: SSL certificate problem' out || failed "an untrusted certificate: $(cat out)"

bash "$origin_script" stop "$state"
check 2 "nothing listening" "result: CRITICAL, 1 check(s) failed"
grep -q "^FAILED  connection: GET https://127.0.0.1:$port/download/latest.yml?orvo_verify=[0-9]*: .*Couldn't connect to server" out || failed "nothing listening: $(cat out)"

# Usage errors: exit 3, one line on standard error.
for args in "--pinned-key AAAA $origin" "--pinned-key $pinned" "--pinned-key $pinned $origin/download" \
  "--pinned-key $pinned --warn-days x $origin" "--pinned-key $pinned --ca-file absent.pem $origin"; do
  set +e
  # shellcheck disable=SC2086 # the arguments are words
  "$tool" check-origin $args >out 2>err
  rc=$?
  set -e
  [[ $rc -eq 3 && ! -s out && $(wc -l <err) -eq 1 ]] || failed "check-origin $args: exit $rc: $(cat out err)"
done

finish_checks
