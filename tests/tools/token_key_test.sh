#!/usr/bin/env bash
# orvo-release with its key in a PKCS#11 token: SoftHSM 2 with a token made in the test's own
# folder. Key generation, signing and the pinned key through the token; a known key imported
# into the token signs the very manifest that the same key signs from its PEM file; OpenSSL
# confirms a token signature; pubkey proves the key pair before it prints a pinned key; a tool that
# holds the PIN cannot be dumped and keeps no PIN in its environment; and each way a token key can
# be wrong gives one line, no manifest, and never the PIN.
# Usage: token_key_test.sh PATH_TO_ORVO_RELEASE PATH_TO_SOFTHSM2_MODULE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

tool=$(realpath "$1")
module=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"

# The token lives in this folder only.
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
export SOFTHSM2_CONF="$work/softhsm2.conf"
unset ORVO_PKCS11_PIN
pin=pin-7f3a91c2
printf '%s\n' "$pin" >pin.txt
softhsm2-util --init-token --free --label orvo-release --so-pin so-pin-5150 --pin "$pin" >/dev/null
token=(--pkcs11-module "$module" --token-label orvo-release)

issued=1800000000
head -c 1048577 /dev/urandom >installer.exe
printf 'setup build' >setup.exe
printf 'updater build' >updater.exe
release=(--unchecked-executables --installer installer.exe --setup-exe setup.exe --updater-exe updater.exe --version 10.9.0
  --issued-at "$issued" --valid-days 30)

# --- a key made in the token ------------------------------------------------------------------------

run keygen "${token[@]}" --key-label release-2027 --pin-file pin.txt
[[ $rc -eq 0 && ! -s err ]] || failed "keygen in the token: exit $rc: $(cat err)"
pinned=$(field "pinned key")
key_id=$(field "key id")
[[ $pinned =~ ^MCowBQYDK2VwAyEA[A-Za-z0-9+/]{43}=$ && $key_id =~ ^[0-9a-f]{32}$ ]] ||
  failed "keygen in the token printed: $(cat out)"

# The private half is sensitive, never extractable and only signs, as the token itself reports it.
pkcs11-tool --module "$module" --token-label orvo-release --login --pin "$pin" --list-objects --type privkey \
  2>/dev/null | awk '/^[A-Z]/ { label = "" } /^  label: / { label = $2 } label == "release-2027" { print }' >private.txt
grep -qx '  Usage: *sign' private.txt && grep -qx '  Access: *sensitive, always sensitive, never extractable, local' private.txt ||
  failed "the private key's attributes: $(cat private.txt)"

# The pinned key again. The private half proves the public one first, so the PIN is needed.
run pubkey "${token[@]}" --key-label release-2027 --pin-file pin.txt
[[ $rc -eq 0 && $(field "pinned key") == "$pinned" && $(field "key id") == "$key_id" ]] ||
  failed "pubkey of the token key: exit $rc: $(cat out err)"
run pubkey "${token[@]}" --key-label release-2027
[[ $rc -eq 2 && ! -s out && $(cat err) == *"give --pin-file FILE or set ORVO_PKCS11_PIN"* ]] ||
  failed "pubkey of the token key without the PIN: exit $rc: $(cat out err)"

run sign "${token[@]}" --key-label release-2027 --pin-file pin.txt "${release[@]}"
[[ $rc -eq 0 && $(cat err) == "$unchecked_warning" ]] || failed "sign in the token: exit $rc: $(cat err)"
cp out token.yml
run verify --pinned-key "$pinned" --now $((issued + 60)) token.yml
[[ $rc -eq 0 ]] || failed "verify of the token-signed manifest: exit $rc: $(cat err)"

# OpenSSL, which shares nothing with the tool, accepts the installer signature over its text.
manifest_field() { sed -n "s/^$1: //p" token.yml; }
printf 'orvo-update-v1\nversion=%s\npath=%s\nsha512=%s\nsize=%s\n' "$(manifest_field version)" \
  "$(manifest_field path)" "$(manifest_field sha512)" "$(manifest_field orvoUpdateSize)" >installer-text
manifest_field orvoUpdateSignature | base64 -d >installer-signature
printf -- '-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----\n' "$pinned" >public.pem
openssl pkeyutl -verify -pubin -inkey public.pem -rawin -in installer-text -sigfile installer-signature >openssl.out 2>&1 ||
  failed "openssl refuses the token's signature: $(cat openssl.out)"
printf 'x' >>installer-text
if openssl pkeyutl -verify -pubin -inkey public.pem -rawin -in installer-text -sigfile installer-signature >/dev/null 2>&1; then
  failed "openssl accepts the token's signature over another text"
fi

run keygen "${token[@]}" --key-label release-2027 --pin-file pin.txt
[[ $rc -eq 1 && ! -s out && $(cat err) == *'already holds a key labelled "release-2027"'* ]] ||
  failed "keygen over an existing label: exit $rc: $(cat out err)"

# --- the same key in a file and in the token: the same manifest, byte for byte ---------------------

openssl genpkey -algorithm ed25519 -out known.pem
softhsm2-util --import known.pem --token orvo-release --label imported --id 0a --pin "$pin" >/dev/null
run sign --private-key known.pem "${release[@]}"
cp out from-file.yml
# The PIN from the environment this time.
ORVO_PKCS11_PIN=$pin run sign "${token[@]}" --key-label imported "${release[@]}"
[[ $rc -eq 0 ]] || failed "sign with the imported key: exit $rc: $(cat err)"
cmp -s out from-file.yml || failed "the token and the PEM file sign different manifests: $(diff out from-file.yml)"
run pubkey --private-key known.pem
file_pinned=$(field "pinned key")
ORVO_PKCS11_PIN=$pin run pubkey "${token[@]}" --key-label imported
[[ $(field "pinned key") == "$file_pinned" ]] || failed "pubkey: the token and the file give different pinned keys"

# --- what other processes see of a tool that holds the PIN -----------------------------------------

# The module reads its configuration from a FIFO that the test holds open, so the tool waits inside
# the module, the PIN of the environment read, until the test writes it. Meanwhile the tool cannot
# be dumped, which shows as its /proc files belonging to root's group instead of its own (never
# root's: as root the tool runs with another group), and its environment no longer holds the PIN
# (readable here by root alone, as the tool cannot be dumped).
mkfifo held.conf
exec 3<>held.conf
other_group=()
[[ $(id -u) -ne 0 ]] || other_group=(setpriv --regid=65534 --clear-groups)
SOFTHSM2_CONF=$work/held.conf ORVO_PKCS11_PIN=$pin "${other_group[@]}" "$tool" pubkey "${token[@]}" \
  --key-label release-2027 >held.out 2>held.err 3<&- &
held=$!
for _ in $(seq 600); do
  ls -l "/proc/$held/fd" 2>/dev/null | grep -q held.conf && break
  [[ $(id -u) -ne 0 && $(stat -c %g "/proc/$held/environ") == 0 ]] && break
  sleep 0.1
done
[[ $(stat -c %g "/proc/$held/environ") == 0 ]] ||
  failed "a tool that holds the PIN can be dumped: its /proc files belong to group $(stat -c %g "/proc/$held/environ")"
if tr '\0' '\n' 2>/dev/null <"/proc/$held/environ" | grep -qxF "ORVO_PKCS11_PIN=$pin"; then
  failed "the PIN stays in the environment of the tool"
fi
cat softhsm2.conf >&3
exec 3>&-
wait "$held" && [[ $(sed -n "s/^pinned key: //p" held.out) == "$pinned" ]] || failed "pubkey after the wait: $(cat held.out held.err)"

# --- what can be wrong: one line on standard error, no manifest, never the PIN ---------------------

pkcs11-tool --module "$module" --token-label orvo-release --login --pin "$pin" \
  --keypairgen --key-type EC:prime256v1 --label p256-key >/dev/null 2>&1
for _ in 1 2; do
  pkcs11-tool --module "$module" --token-label orvo-release --login --pin "$pin" \
    --keypairgen --key-type EC:edwards25519 --label twice >/dev/null 2>&1
done
printf 'wrong-pin-0000\n' >wrong-pin.txt

# Another key's public object under a key's label, as anyone with a read/write session can put it
# there without the PIN. pkcs11-tool cannot write an Ed25519 public object, so a key pair is
# imported under the label and its private half deleted.
run keygen "${token[@]}" --key-label replaced --pin-file pin.txt
openssl genpkey -algorithm ed25519 -out intruder.pem
pkcs11-tool --module "$module" --token-label orvo-release --delete-object --type pubkey --label replaced >/dev/null 2>&1
softhsm2-util --import intruder.pem --token orvo-release --label replaced --id 0b --pin "$pin" >/dev/null
pkcs11-tool --module "$module" --token-label orvo-release --login --pin "$pin" \
  --delete-object --type privkey --id 0b >/dev/null 2>&1
run pubkey "${token[@]}" --key-label replaced --pin-file pin.txt
[[ $rc -eq 1 && ! -s out && $(wc -l <err) -eq 1 &&
  $(cat err) == *'the private and the public key labelled "replaced" in the token do not belong together'* ]] ||
  failed "pubkey of a replaced public key: exit $rc: $(cat out err)"

# what | exit | expected text on standard error | arguments after "sign"
while IFS='|' read -r what want_rc want args; do
  # shellcheck disable=SC2086 # the table's arguments are words
  run sign $args "${release[@]}"
  if [[ $rc -ne $want_rc || -s out || $(wc -l <err) -ne 1 || $(cat err) != *"$want"* ]]; then
    failed "$what: exit $rc, standard output $(wc -c <out) bytes, standard error: $(cat err)"
  fi
  if grep -qF -e "$pin" -e wrong-pin-0000 err; then failed "$what: the PIN is in the message"; fi
done <<TABLE
wrong PIN|1|token "orvo-release" refused the PIN: CKR_PIN_INCORRECT|${token[*]} --key-label release-2027 --pin-file wrong-pin.txt
missing key label|1|no key labelled "absent" in token "orvo-release"|${token[*]} --key-label absent --pin-file pin.txt
a key of another type|1|key "p256-key" in token "orvo-release" is not an Ed25519 key|${token[*]} --key-label p256-key --pin-file pin.txt
a label of two keys|1|2 public keys are labelled "twice"|${token[*]} --key-label twice --pin-file pin.txt
no such module|1|cannot load PKCS#11 module "/nonexistent/libpkcs11.so"|--pkcs11-module /nonexistent/libpkcs11.so --token-label orvo-release --key-label release-2027 --pin-file pin.txt
no such token|1|no token labelled "other" in PKCS#11 module|--pkcs11-module $module --token-label other --key-label release-2027 --pin-file pin.txt
no PIN given|2|give --pin-file FILE or set ORVO_PKCS11_PIN|${token[*]} --key-label release-2027
a PIN on the command line|2|unknown option "--pin"|${token[*]} --key-label release-2027 --pin $pin
both kinds of key|2|cannot be used together|${token[*]} --key-label release-2027 --pin-file pin.txt --private-key known.pem
a replaced public key|1|do not belong together|${token[*]} --key-label replaced --pin-file pin.txt
TABLE

run keygen "${token[@]}" --key-label new-key --pin-file wrong-pin.txt
[[ $rc -eq 1 && ! -s out ]] || failed "keygen with a wrong PIN: exit $rc"

finish_checks
