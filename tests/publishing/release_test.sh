#!/usr/bin/env bash
# orvo-release release from the unsigned builds of this tree to a served, checked release (and, on
# the same keys, scripts/sign-executables' refusal to sign a signed file again): the
# code-signing key in a file, then in a SoftHSM 2 token; timestamps from a loopback authority; the
# Apache origin behind the nginx edge, which answers on the executables' own origin. Then: a second
# run changes nothing served, a dry run writes nothing served, a run killed after each step and run
# again completes, and the edge serves the new installer with the origin stopped.
#   release_test.sh ORVO_RELEASE SETUP_EXE UPDATER_EXE ORIGIN RELEASE_KEY SOFTHSM_MODULE PYTHON CERTS
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/publishing/code-signing-token.sh
source "$here/code-signing-token.sh"
signing_test_arguments "$@"
certs=$(realpath "$8")
[[ $origin =~ ^https://127\.0\.0\.1:([0-9]+)$ ]] || { echo "release_test.sh: the builds' origin must be on 127.0.0.1" >&2; exit 2; }
edge_port=${BASH_REMATCH[1]}

work=$(mktemp -d)
# Apache started by root serves as nobody, who must be able to read the release folder.
chmod 755 "$work"
tsa_pid=
cleanup() {
  [ -n "$tsa_pid" ] && kill "$tsa_pid" 2>/dev/null
  bash "$root/deploy/nginx/loopback-edge.sh" stop "$work/edge" >/dev/null 2>&1 || true
  bash "$root/deploy/apache/loopback-origin.sh" stop "$work/origin" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# shellcheck source=tests/tools/checks.sh
source "$root/tests/tools/checks.sh"
unset HTTPS_PROXY https_proxy NO_PROXY no_proxy

bash "$here/code-signing-pki.sh" "$work/pki" >/dev/null
pki=$work/pki
pinned=$("$tool" pubkey --private-key "$release_key" | sed -n 's/^pinned key: //p')

token_signer "$module" "$pki"
start_timestamp_authority "$python" "$pki"
tsa_pid=$authority_pid
tsa_url=$authority_url

# scripts/sign-executables refuses a file that is already signed and leaves every file as it was,
# unless --replace-signature; a missing option is named.
# what | options and files | exit | a text of its output
cp "$setup_build" signed.exe
"$root/scripts/sign-executables" --certs "$pki/signer.pem" --key "$pki/signer.key" --timestamp-url "$tsa_url" \
  signed.exe >/dev/null || failed "sign-executables signed.exe"
while IFS='|' read -r what options want text; do
  cp signed.exe resign.exe
  cp "$setup_build" fresh.exe
  set +e
  # shellcheck disable=SC2086 # the options are words
  "$root/scripts/sign-executables" $options >resign.log 2>&1
  rc=$?
  set -e
  [[ $rc -eq $want ]] && grep -qF -- "$text" resign.log || failed "sign-executables, $what: exit $rc: $(cat resign.log)"
  [[ $want -eq 0 ]] || { cmp -s resign.exe signed.exe && cmp -s fresh.exe "$setup_build"; } ||
    failed "sign-executables, $what: a file changed"
done <<CASES
an already signed file|--certs $pki/signer.pem --key $pki/signer.key --timestamp-url $tsa_url fresh.exe resign.exe|1|resign.exe is already signed; signing it again changes its SHA-256
no timestamp authority|--certs $pki/signer.pem --key $pki/signer.key fresh.exe|2|missing --timestamp-url URL
no certificate|--key $pki/signer.key --timestamp-url $tsa_url fresh.exe|2|missing --certs CHAIN.pem
a signature replaced on purpose|--certs $pki/signer.pem --key $pki/signer.key --timestamp-url $tsa_url --replace-signature fresh.exe resign.exe|0|signed resign.exe
CASES
cmp -s resign.exe signed.exe && failed "a signature replaced on purpose: the file is as it was"
run verify-exe --ca-file "$pki/ca.pem" --tsa-ca-file "$pki/tsa-ca.pem" --unsigned-build "$setup_build" resign.exe
[[ $rc -eq 0 ]] || failed "a signature replaced on purpose: $(cat out)"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
origin_port=$(free_port)
mkdir -p www/download && chmod 755 www www/download
start_origin() {
  bash "$root/deploy/apache/loopback-origin.sh" start origin "$origin_port" "$certs/server.pem" "$certs/server.key" www >/dev/null
}
start_origin
bash "$root/deploy/nginx/loopback-edge.sh" start edge "$edge_port" "$certs/server.pem" "$certs/server.key" \
  "https://127.0.0.1:$origin_port" "$certs/ca.pem" >/dev/null

# release_file VERSION CERTIFICATE KEY-LINES [EXECUTABLES-LINES]: release-VERSION.toml with the
# code-signing certificate and key of KEY-LINES.
file_key='private-key = "pki/signer.key"'
token_key="pkcs11-module = \"$module\"
token-label = \"orvo-code-signing\"
key-label = \"publisher-2027\"
pin-file = \"pin.txt\""
release_file() {
  [ -f "$1.exe" ] || head -c $((1048576 + RANDOM)) /dev/urandom >"$1.exe"
  cat >"release-$1.toml" <<TOML
version = "$1"
valid-days = 14
installer = "$1.exe"
[executables]
setup = "builds/orvo-setup.exe"
updater = "builds/orvo-updater.exe"
${4:-}
[code-signing]
certificate = "$2"
$3
timestamp-urls = ["$tsa_url"]
ca-file = "pki/ca.pem"
tsa-ca-file = "pki/tsa-ca.pem"
[manifest-key]
private-key = "$release_key"
[publish]
root = "www"
origin = "$origin"
pinned-key = "$pinned"
warm = ["$origin"]
check = ["$origin", { url = "$origin", connect = "127.0.0.1:$origin_port" }]
check-ca-file = "$certs/ca.pem"
TOML
}
mkdir builds
cp "$setup_build" "$updater_build" builds/
builds_digest=$(sha256sum builds/*)
# Everything the origin serves, with its content's digest and its change time.
served() { (cd www && find . -type f -printf '%p %C@ ' -exec sha256sum {} \; | sort); }
release() { run release "$@"; }

# --- a release with the code-signing key in a file -----------------------------------------------
release_file 10.9.4 pki/signer.pem "$file_key"
release release-10.9.4.toml
[[ $rc -eq 0 ]] || failed "release 10.9.4: exit $rc: $(cat out err)"
steps=$(sed -n 's/^[0-9T:Z-]* \([a-z-]*\): .*/\1/p' out | uniq | tr '\n' ' ')
[[ $steps == "builds authenticode verify-exe manifest warm publish check " ]] || failed "release 10.9.4: steps: $steps"
cmp -s www/download/latest.yml release-10.9.4/latest.yml || failed "release 10.9.4: the manifest is not served"
[[ $(sha256sum builds/*) == "$builds_digest" ]] || failed "release 10.9.4: the builds changed"
grep -q "^result: OK$" out || failed "release 10.9.4: check-origin: $(cat out)"
grep -q "warm: $origin holds /download/Orvo-Browser-10.9.4-Setup.exe" out || failed "release 10.9.4: no warm line: $(cat out)"
# The origin behind the edge is checked too, under the origin's own name.
grep -Eq "check: $origin through 127.0.0.1:$origin_port: (every check holds|holds, with warnings above)" out ||
  failed "release 10.9.4: the origin behind the edge was not checked: $(cat out)"

# Run again: everything kept, nothing served changes.
before=$(served)
signed_before=$(stat -c '%n %Y' release-10.9.4/*.exe)
release release-10.9.4.toml
[[ $rc -eq 0 ]] && grep -q "publish: release 10.9.4 is already published; nothing served changed" out ||
  failed "release 10.9.4 again: exit $rc: $(cat out err)"
[[ $(grep -c "is signed from this build; carried over, not signed again" out) -eq 2 ]] ||
  failed "release 10.9.4 again: not carried over: $(cat out)"
[[ $(served) == "$before" && $(stat -c '%n %Y' release-10.9.4/*.exe) == "$signed_before" ]] ||
  failed "release 10.9.4 again: something changed"

# --- the next release with the code-signing key in the token: a new certificate, so new
# executables on purpose; first a dry run ------------------------------------------------------------
release_file 10.9.5 token-signer.pem "$token_key" "change = true"
release release-10.9.5.toml --dry-run
[[ $rc -eq 0 && $(served) == "$before" ]] || failed "dry run of 10.9.5: exit $rc: $(cat out err)"
grep -q "publish: dry run: nothing written" out || failed "dry run of 10.9.5: $(cat out)"
rm -rf release-10.9.5

# Stopped after each step and killed there, then run again, until a run completes.
seams=$(dirname "$tool")/../tests/tools/orvo-release-seams
for step in builds authenticode verify-exe manifest publish:installer; do
  "$seams" --pause-after "$step" release-10.9.5.toml >killed.out 2>killed.err &
  pid=$!
  wait_until_stopped "$pid" || failed "release 10.9.5 did not stop after $step: $(cat killed.out killed.err)"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  cmp -s www/download/latest.yml release-10.9.4/latest.yml || failed "killed after $step: the manifest changed"
done
release release-10.9.5.toml
[[ $rc -eq 0 ]] && cmp -s www/download/latest.yml release-10.9.5/latest.yml || failed "release 10.9.5 after the kills: exit $rc: $(cat out err)"
[[ $(grep -c "is already signed from this build; kept" out) -eq 2 ]] || failed "release 10.9.5 after the kills: signed twice: $(cat out)"
grep -q "signed by .*Orvo Test Publisher" out || failed "release 10.9.5: no signer: $(cat out)"

# The origin stops: the edge still serves the new manifest's installer, whole.
bash "$root/deploy/apache/loopback-origin.sh" stop origin
curl -sS --max-time 30 --cacert "$certs/ca.pem" -o fetched.exe "$origin/download/Orvo-Browser-10.9.5-Setup.exe" &&
  cmp -s fetched.exe 10.9.5.exe || failed "the origin stopped: the edge does not serve the new installer"
start_origin

# A faulty release file: exit 2, one line that names the key.
# what | the change | the message
while IFS='|' read -r what change message; do
  sed -e "$change" release-10.9.5.toml >faulty.toml
  release faulty.toml
  [[ $rc -eq 2 && $(cat err) == *"$message"* ]] || failed "$what: exit $rc: $(cat out err)"
done <<'CASES'
a misspelt key|s/^valid-days/valid-day/|release file "valid-day": unknown key
a missing section|/^\[publish\]/,$d|[publish]: missing
two validities|s/^valid-days = 14/valid-days = 14\nexpires-at = 1/|valid-days and expires-at exclude each other
a number as text|s/^valid-days = 14/valid-days = "14"/|"valid-days": must be a whole number
no key for the manifest|/^\[manifest-key\]/{n;d}|[manifest-key]: needs private-key, or pkcs11-module
broken TOML|s/^version = .*/version = /|faulty.toml":1:
CASES
# Another pinned key than the manifest key's: refused before anything is signed.
sed -e "s|^pinned-key = .*|pinned-key = \"$(sed -n 's/^pinned key: //p' <("$tool" keygen --private-key other.pem))\"|" \
  release-10.9.5.toml >other-pin.toml
release other-pin.toml
[[ $rc -eq 1 && $(cat err) == *"builds: [publish] pinned-key is not the manifest key's: expected key ID"* ]] ||
  failed "another pinned key: exit $rc: $(cat out err)"

finish_checks
