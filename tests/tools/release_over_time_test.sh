#!/usr/bin/env bash
# orvo-release release over several releases into one origin folder, with stand-in builds that
# osslsigncode signs for real (a test CA, a loopback time-stamp authority) and no web server:
# builds for another origin refused before anything is signed; the executables the served
# manifest pins carried over byte for byte, new builds refused unless change = true; renew
# changing only the validity; a time-stamp authority that never answers; two runs at once; an
# installer changed after a dry run; work folders that are not the publisher's alone; a signed
# copy swapped between two steps; hostile texts in the release file.
#   release_over_time_test.sh ORVO_RELEASE ORVO_RELEASE_SEAMS
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"
# shellcheck source=tests/publishing/code-signing-token.sh
source "$here/../publishing/code-signing-token.sh"
tool=$(realpath "$1")
seams=$(realpath "$2")
work=$(mktemp -d)
tsa_pid=
hung_pid=
cleanup() {
  [ -n "$tsa_pid" ] && kill "$tsa_pid" 2>/dev/null
  [ -n "$hung_pid" ] && kill "$hung_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

bash "$here/../publishing/code-signing-pki.sh" pki >/dev/null
start_timestamp_authority python3 pki
tsa_pid=$authority_pid
tsa_url=$authority_url
"$tool" keygen --private-key release-key.pem >keygen.out
pinned=$(sed -n 's/^pinned key: //p' keygen.out)
origin=https://releases.example.com

# builds FOLDER [NAME=VALUE]: stand-in setup and updater builds for the origin and key; a version
# text makes other builds.
builds() {
  mkdir -p "$1"
  python3 "$here/make-test-executable.py" "$1/orvo-setup.exe" setup "$origin" "$pinned" ${2:+"$2"}
  python3 "$here/make-test-executable.py" "$1/orvo-updater.exe" updater "$origin" "$pinned" ${2:+"$2"}
}
builds builds
builds new-builds Comments=rebuilt

# release_file VERSION [LINES-OF-EXECUTABLES [LINES-OF-PUBLISH]]: release-VERSION.toml of the
# builds in $build_folder (builds unless set), publishing into $root (www unless set), signed
# with the certificate and key of $signing.
signing='certificate = "pki/signer.pem"
private-key = "pki/signer.key"'
release_file() {
  [ -f "$1.exe" ] || head -c $((1048576 + RANDOM)) /dev/urandom >"$1.exe"
  cat >"release-$1.toml" <<TOML
version = "$1"
valid-days = 14
installer = "$1.exe"
[executables]
setup = "${build_folder:-builds}/orvo-setup.exe"
updater = "${build_folder:-builds}/orvo-updater.exe"
${2:-}
[code-signing]
$signing
timestamp-urls = ["$tsa_url"]
ca-file = "pki/ca.pem"
tsa-ca-file = "pki/tsa-ca.pem"
[manifest-key]
private-key = "release-key.pem"
[publish]
root = "${root:-www}"
origin = "$origin"
pinned-key = "$pinned"
${3:-}
TOML
}
sha256() { sha256sum "$1" | cut -d' ' -f1; }
pin() { sed -n "s/^orvoStable$1Sha256: //p" "${2:-www/download/latest.yml}"; }
served() { (cd www 2>/dev/null && find . -type f -exec sha256sum {} \; | sort); }
# No osslsigncode of this test's is left running (its arguments name the test's certificate).
no_signer_left() { ! pgrep -f -- "-certs $work/pki/" >/dev/null; }
release() { run release "$@"; }
mkdir www www-bare www-hung www-two www-dry www-folders

# --- builds for another origin: refused in the builds step, before anything is signed or written ---
release_file 10.9.3
sed -i "s|^origin = .*|origin = \"https://staging.example.com\"|" release-10.9.3.toml
release release-10.9.3.toml --dry-run
[[ $rc -eq 1 && $(cat err) == *'builds: setup build '*' is built for the release origin "https://releases.example.com", not for "https://staging.example.com" ([publish] origin)'* ]] ||
  failed "another origin: exit $rc: $(cat out err)"
[[ ! -e release-10.9.3 && -z $(ls -A www) ]] || failed "another origin: something was written"

# --- the first release into an empty origin signs; the work folder is private whatever the umask ---
release_file 10.9.4
old_umask=$(umask)
umask 002
release release-10.9.4.toml
umask "$old_umask"
[[ $rc -eq 0 && $(grep -c 'signed, with a timestamp from' out) -eq 2 ]] || failed "release 10.9.4: exit $rc: $(cat out err)"
[[ $(stat -c %a release-10.9.4) == 700 ]] || failed "release 10.9.4: the work folder is mode $(stat -c %a release-10.9.4)"
[[ $(pin Setup) == $(sha256 release-10.9.4/orvo-setup.exe) && $(pin Updater) == $(sha256 release-10.9.4/orvo-updater.exe) ]] ||
  failed "release 10.9.4: the manifest does not pin the signed copies"

# --- the next release with the same builds: the served executables, byte for byte, never signed again ---
# An origin published before it kept the pinned executables: the release file says where they are.
release_file 10.9.5 'signed-copies = "release-10.9.4"'
release release-10.9.5.toml
[[ $rc -eq 0 && $(grep -c 'is signed from this build; carried over, not signed again' out) -eq 2 ]] ||
  failed "release 10.9.5: exit $rc: $(cat out err)"
! grep -q 'signed, with a timestamp' out || failed "release 10.9.5: signed again: $(cat out)"
for role in setup updater; do
  cmp -s "release-10.9.4/orvo-$role.exe" "release-10.9.5/orvo-$role.exe" || failed "release 10.9.5: the $role is not the served one"
done
[[ $(pin Setup) == $(sha256 release-10.9.4/orvo-setup.exe) && $(pin Updater) == $(sha256 release-10.9.4/orvo-updater.exe) ]] ||
  failed "release 10.9.5: the manifest pins other executables than 10.9.4's"
# publish keeps the pinned executables beside the installer: the origin alone is enough.
release_file 10.9.6
release release-10.9.6.toml
[[ $rc -eq 0 && $(grep -c 'carried over, not signed again' out) -eq 2 ]] || failed "release 10.9.6: exit $rc: $(cat out err)"
cmp -s release-10.9.4/orvo-updater.exe release-10.9.6/orvo-updater.exe || failed "release 10.9.6: another updater"
grep -q 'the served updater "[^"]*www/download/orvo-updater-[0-9a-f]*.exe"' out || failed "release 10.9.6: not from download/: $(cat out)"

# --- refusals to carry over: nothing signed, nothing served changes ---
# A certificate of the same CA for the rotation case.
openssl req -newkey rsa:2048 -nodes -subj "/CN=Orvo Test Publisher 2028" -keyout pki/next.key -out next.csr 2>/dev/null
bash "$here/../publishing/code-signing-pki.sh" pki issue next.csr pki/next.pem >/dev/null
before=$(served)
# An origin whose download/ lacks the pinned executables, and a release file that names none.
cp -a www/. www-bare/ && rm -f www-bare/download/orvo-*.exe
# what | builds | root | [executables] lines | [code-signing] lines | a text of the refusal
while IFS='|' read -r what build_folder root executables certificate text; do
  rm -rf release-10.9.7
  signing=$(printf '%b' "$certificate") release_file 10.9.7 "$executables"
  release release-10.9.7.toml
  [[ $rc -eq 1 && $(cat err) == *"$text"* && $(cat err) == *"set [executables] change = true"* ]] ||
    failed "$what: exit $rc: $(cat out err)"
  [[ ! -e release-10.9.7/osslsigncode.log && $(served) == "$before" ]] || failed "$what: something was signed or served"
done <<CASES
new builds|new-builds|www|signed-copies = "release-10.9.4"|certificate = "pki/signer.pem"\nprivate-key = "pki/signer.key"|the new setup build's SHA-256 is $(sha256 new-builds/orvo-setup.exe)
another certificate|builds|www|signed-copies = "release-10.9.4"|certificate = "pki/next.pem"\nprivate-key = "pki/next.key"|signer certificate: signed by the certificate
copies nowhere to be found|builds|www-bare||certificate = "pki/signer.pem"\nprivate-key = "pki/signer.key"|found neither as download/orvo-setup-$(pin Setup).exe
CASES

# ... and with change = true, new executables signed and pinned, and what it means said plainly.
rm -rf release-10.9.7
build_folder=new-builds release_file 10.9.7 'change = true'
release release-10.9.7.toml
[[ $rc -eq 0 && $(grep -c 'signed, with a timestamp from' out) -eq 2 ]] || failed "change = true: exit $rc: $(cat out err)"
grep -q "every installed updater other than the new one (SHA-256 $(sha256 release-10.9.7/orvo-updater.exe))" out ||
  failed "change = true: no word on installed updaters: $(cat out)"
[[ $(pin Updater) == $(sha256 release-10.9.7/orvo-updater.exe) ]] || failed "change = true: the new updater is not pinned"

# --- renew: the served release with a fresh validity, nothing else changed ---
cp www/download/latest.yml served-before.yml
sed -i 's/^valid-days = 14/valid-days = 30/' release-10.9.5.toml
run renew release-10.9.5.toml
[[ $rc -eq 0 && $(cat out) == *"renew: release 10.9.7 is valid until"* ]] || failed "renew: exit $rc: $(cat out err)"
fields() { grep -vE '^(orvoStable(IssuedAt|ExpiresAt|Signature)):' "$1"; }
[[ $(fields www/download/latest.yml) == $(fields served-before.yml) ]] || failed "renew changed more than the validity: $(diff served-before.yml www/download/latest.yml)"
expires() { sed -n 's/^orvoStableExpiresAt: //p' "$1"; }
(($(expires www/download/latest.yml) > $(expires served-before.yml))) || failed "renew: the validity is not later"
run verify --pinned-key "$pinned" www/download/latest.yml
[[ $rc -eq 0 ]] || failed "renew: the renewed manifest does not verify: $(cat err)"
sed 's|^root = "www"|root = "www-hung"|' release-10.9.5.toml >renew-nothing.toml
run renew renew-nothing.toml
[[ $rc -eq 1 && $(cat err) == "orvo-release: [publish] root serves no release to renew (no download/latest.yml)" ]] || failed "renew of nothing: exit $rc: $(cat err)"

# --- a time-stamp authority that accepts and never answers: the next one is tried in bounded time ---
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >hung.port &
hung_pid=$!
until [ -s hung.port ]; do sleep 0.05; done
release_file 10.9.8
sed -i -e "s|^timestamp-urls = .*|timestamp-urls = [\"http://127.0.0.1:$(cat hung.port)\", \"$tsa_url\"]\ntimestamp-timeout = 2|" \
  -e 's|^root = "www"|root = "www-hung"|' release-10.9.8.toml
release release-10.9.8.toml --dry-run
[[ $rc -eq 0 && $(grep -c "did not answer within 2 seconds (timestamp-timeout); osslsigncode was ended" out) -eq 2 &&
  $(grep -c "signed, with a timestamp from $tsa_url" out) -eq 2 ]] || failed "a hung authority: exit $rc: $(cat out err)"
no_signer_left || failed "a hung authority: osslsigncode is still running"
# With no authority that answers, the run ends, saying so.
rm -rf release-10.9.8
sed -i "s|^timestamp-urls = .*|timestamp-urls = [\"http://127.0.0.1:$(cat hung.port)\"]|" release-10.9.8.toml
release release-10.9.8.toml --dry-run
[[ $rc -eq 1 && $(cat err) == *"with any of timestamp-urls (http://127.0.0.1:$(cat hung.port) did not answer within 2 seconds)"* ]] ||
  failed "only a hung authority: exit $rc: $(cat out err)"
no_signer_left || failed "only a hung authority: osslsigncode is still running"

# --- two runs of one release file at once: the second refuses, saying so; the first completes ---
release_file 10.9.9 '' 'check = []'
sed -i 's|^root = "www"|root = "www-two"|' release-10.9.9.toml
"$seams" --pause-after authenticode release-10.9.9.toml >first.out 2>first.err &
first=$!
wait_until_stopped "$first" || failed "the first run did not stop: $(cat first.out first.err)"
release release-10.9.9.toml
[[ $rc -eq 1 && $(cat err) == *"authenticode: another run of this release holds its work folder"* ]] ||
  failed "a second run at once: exit $rc: $(cat out err)"
kill -CONT "$first"
wait "$first" || failed "the first run after the second: $(cat first.out first.err)"
grep -q '^release: 10.9.9 is released$' first.out || failed "the first run: $(cat first.out)"

# --- an installer changed after a dry run: signed as it is now, and said so ---
release_file 11.0.0
sed -i 's|^root = "www"|root = "www-dry"|' release-11.0.0.toml
release release-11.0.0.toml --dry-run
[[ $rc -eq 0 ]] || failed "dry run of 11.0.0: exit $rc: $(cat out err)"
head -c "$(stat -c %s 11.0.0.exe)" /dev/urandom >11.0.0.exe
release release-11.0.0.toml
[[ $rc -eq 0 && $(cat out) == *"changed since the dry run (it is signed as it is now: "* ]] ||
  failed "an installer changed after the dry run: exit $rc: $(cat out err)"
cmp -s www-dry/download/Orvo-Browser-11.0.0-Setup.exe 11.0.0.exe || failed "the changed installer is not the one published"

# --- work folders that are not the publisher's alone: refused, nothing written in them ---
release_file 11.0.1
sed -i 's|^root = "www"|root = "www-folders"|' release-11.0.1.toml
mkdir elsewhere
# what | how the work folder is made | a text of the refusal
while IFS='|' read -r what make text; do
  # Only root can give a folder to another user.
  [[ $what == "another user's" && $(id -u) -ne 0 ]] && continue
  rm -rf release-11.0.1 && eval "$make"
  release release-11.0.1.toml --dry-run
  [[ $rc -eq 1 && $(cat err) == *"authenticode: the work folder"*"$text"* ]] || failed "$what: exit $rc: $(cat out err)"
  [[ -z $(ls -A elsewhere) && ( -L release-11.0.1 || -z $(ls -A release-11.0.1) ) ]] || failed "$what: something was written"
done <<'CASES'
another user's|mkdir -m 700 release-11.0.1 && chown nobody release-11.0.1|belongs to user
a link to a folder|ln -s elsewhere release-11.0.1|is not a folder but a link or a file
writable by its group|mkdir release-11.0.1 && chmod 770 release-11.0.1|can be written by its group
writable by others|mkdir release-11.0.1 && chmod 1777 release-11.0.1|can be written by others
CASES

# Things planted in the publisher's own folder under the names the run uses: never followed,
# never waited on; the link's target keeps its content and mode.
printf 'keep\n' >planted-target && chmod 600 planted-target
# what | how it is planted | a text of the refusal
while IFS='|' read -r what plant text; do
  rm -rf release-11.0.1 && mkdir -m 700 release-11.0.1 && eval "$plant"
  release release-11.0.1.toml --dry-run
  [[ $rc -eq 1 && $(cat err) == *"$text"* ]] || failed "$what: exit $rc: $(cat out err)"
  [[ $(cat planted-target) == keep && $(stat -c %a planted-target) == 600 ]] || failed "$what: the link's target changed"
done <<'CASES'
the log as a link|ln -s ../planted-target release-11.0.1/osslsigncode.log|osslsigncode.log" is a symbolic link
the log as a FIFO|mkfifo release-11.0.1/osslsigncode.log|osslsigncode.log" is not a regular file
a signed copy as a link|ln -s ../planted-target release-11.0.1/orvo-setup.exe|orvo-setup.exe" is a symbolic link
CASES

# --- a signed copy swapped between two steps: the manifest pins the verified bytes ---
rm -rf release-11.0.1
"$seams" --swap-after verify-exe release-11.0.1/orvo-setup.exe release-10.9.7/orvo-setup.exe --dry-run release-11.0.1.toml >out 2>err ||
  failed "a swapped copy: $(cat out err)"
verified=$(sed -n 's/.* verify-exe: "[^"]*orvo-setup.exe": .*; SHA-256 \([0-9a-f]*\)$/\1/p' out)
grep -q '^seam: .* replaced after verify-exe$' out || failed "a swapped copy: the seam did not act: $(cat out)"
[[ -n $verified && $(pin Setup release-11.0.1/latest.yml) == "$verified" && $verified != $(sha256 release-10.9.7/orvo-setup.exe) ]] ||
  failed "a swapped copy: the manifest pins $(pin Setup release-11.0.1/latest.yml), verified $verified"

# --- a new manifest key: refused unless change = true, and then published with the key change said ---
"$tool" keygen --private-key next-key.pem >next-keygen.out
next_pinned=$(sed -n 's/^pinned key: //p' next-keygen.out)
mkdir -p next-key-builds
for role in setup updater; do
  python3 "$here/make-test-executable.py" "next-key-builds/orvo-$role.exe" "$role" "$origin" "$next_pinned"
done
mkdir www-key && cp -a www/. www-key/
for change in "" "change = true"; do
  rm -rf release-11.1.0
  root=www-key build_folder=next-key-builds release_file 11.1.0 "$change"
  sed -i -e "s|^pinned-key = .*|pinned-key = \"$next_pinned\"|" -e 's|^private-key = "release-key.pem"|private-key = "next-key.pem"|' \
    release-11.1.0.toml
  release release-11.1.0.toml
  if [[ -z $change ]]; then
    [[ $rc -eq 1 && $(cat err) == *"does not verify with [publish] pinned-key"*"set [executables] change = true"* ]] ||
      failed "a new manifest key without change = true: exit $rc: $(cat out err)"
  else
    [[ $rc -eq 0 && $(cat out) == *"this release changes the manifest key"* && $(cat out) == *"the key changes on purpose"* ]] ||
      failed "a new manifest key with change = true: exit $rc: $(cat out err)"
  fi
done

# --- hostile texts in the release file: refused before they name a path ---
mkdir fence && cd fence
tree() { find "$work" ! -path "$work/fence/*" | sort; }
tree_before=$(tree)
# what | the change | the message
while IFS='|' read -r what change message; do
  sed -e "$change" ../release-11.0.1.toml >faulty.toml
  sed -i 's|^installer = "|installer = "../|;s|"builds/|"../builds/|;s|"pki/|"../pki/|g;s|"release-key.pem"|"../release-key.pem"|' faulty.toml
  release faulty.toml --dry-run
  [[ $rc -eq 2 && $(cat err) == *"$message"* ]] || failed "$what: exit $rc: $(cat out err)"
  [[ $(tree) == "$tree_before" && -z $(ls -A | grep -vx -e faulty.toml -e out -e err) ]] || failed "$what: something was made"
done <<'CASES'
a path as version|s#^version = .*#version = "../../x"#|"version": "../../x" is not a release version
a NUL in a path|s#^root = .*#root = "www\\u0000-staging"#|[publish] "root": "www\x00-staging" holds a control character
a check address without a port|s#^\[publish\]#[publish]\ncheck = [{ url = "https://releases.example.com", connect = "origin" }]#|[publish] "check": --connect needs HOST:PORT
an escape in a URL|s#^timestamp-urls = .*#timestamp-urls = ["http://x\\u001b[2J"]#|holds a control character
CASES
cd ..

finish_checks
