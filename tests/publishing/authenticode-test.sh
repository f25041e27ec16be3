#!/usr/bin/env bash
# The release engineer's code-signing path, end to end, on the executables of this tree:
# - an RSA-3072 key made in a SoftHSM 2 token, its certificate requested through OpenSSL's PKCS#11
#   engine and issued by the test code-signing CA;
# - scripts/sign-executables signs both executables with it and a timestamp from a loopback
#   authority, the PIN never on a command line;
# - orvo-release verify-exe accepts them and refuses each broken file with its exact line, and
#   osslsigncode verify agrees on every case;
# - orvo-release sign refuses swapped, foreign-key, mixed-origin and unsigned executables with
#   no manifest, and signs over the signed ones;
# - inspect names the signer.
# Leaves OUT/orvo-setup.exe, OUT/orvo-updater.exe (signed), OUT/changed.exe (one byte changed in
# the code) and OUT/ca.der for the test under Wine.
#   authenticode-test.sh ORVO_RELEASE SETUP_EXE UPDATER_EXE ORIGIN RELEASE_KEY SOFTHSM_MODULE PYTHON OUT
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=$(realpath "$1")
setup_build=$(realpath "$2")
updater_build=$(realpath "$3")
origin=$4
release_key=$(realpath "$5")
module=$(realpath "$6")
python=$7
out=$8

rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
tsa_pid=
cleanup() {
  [ -n "$tsa_pid" ] && kill "$tsa_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# shellcheck source=tests/tools/checks.sh
source "$root/tests/tools/checks.sh"

bash "$here/code-signing-pki.sh" "$work/pki" >/dev/null
pki=$work/pki

# --- the key in a token --------------------------------------------------------------------------
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
export SOFTHSM2_CONF="$work/softhsm2.conf"
pin=pin-4e81c0d7
printf '%s\n' "$pin" >pin.txt
softhsm2-util --init-token --free --label orvo-code-signing --so-pin so-pin-2211 --pin "$pin" >/dev/null
pkcs11-tool --module "$module" --token-label orvo-code-signing --login --pin "$pin" --keypairgen \
  --key-type rsa:3072 --label publisher-2027 --id 01 >/dev/null 2>&1
key_uri="pkcs11:token=orvo-code-signing;object=publisher-2027;type=private"
printf 'openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\nMODULE_PATH = %s\n' \
  "$module" >engine.cnf
# The engine reads the PIN file whole, line feed included.
printf '%s' "$pin" >pin-bare.txt
OPENSSL_CONF=$work/engine.cnf openssl req -new -engine pkcs11 -keyform engine \
  -key "$key_uri;pin-source=file:$work/pin-bare.txt" -subj "/O=Orvo Test Publisher/CN=Orvo Test Publisher" \
  -out token.csr 2>/dev/null
bash "$here/code-signing-pki.sh" "$pki" issue token.csr token-signer.pem
openssl x509 -in token-signer.pem -noout -text | grep -q 'Public-Key: (3072 bit)' ||
  failed "the token's certificate is not for its RSA-3072 key"

# --- the timestamp authority on loopback ---------------------------------------------------------
"$python" "$here/timestamp_authority.py" --state tsa --cert "$pki/tsa.pem" --key "$pki/tsa.key" \
  --ca "$pki/tsa-ca.pem" >tsa.log 2>&1 &
tsa_pid=$!
for _ in $(seq 100); do [ -s tsa/port ] && break; sleep 0.1; done
[ -s tsa/port ] || { echo "the timestamp authority did not start: $(cat tsa.log)" >&2; exit 1; }
tsa_url=http://127.0.0.1:$(cat tsa/port)

# --- signing ---------------------------------------------------------------------------------------
# osslsigncode is watched through a wrapper that records its arguments: the PIN must not be one.
mkdir bin
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/osslsigncode-arguments"\nexec %s "$@"\n' "$work" "$(command -v osslsigncode)" \
  >bin/osslsigncode
chmod +x bin/osslsigncode
cp "$setup_build" orvo-setup.exe
cp "$updater_build" orvo-updater.exe
PATH=$work/bin:$PATH "$root/scripts/sign-executables" --certs token-signer.pem --key "$key_uri" \
  --pkcs11-module "$module" --pin-file pin.txt --timestamp-url "$tsa_url" orvo-setup.exe orvo-updater.exe >sign.log 2>&1 ||
  failed "sign-executables with the token key: $(cat sign.log)"
grep -q -- "$pin" osslsigncode-arguments && failed "the PIN was on osslsigncode's command line"
grep -qx -- -readpass osslsigncode-arguments || failed "osslsigncode did not read the PIN from its file"

# sign_with NAME CERT KEY FILE: a copy of FILE signed with a file key.
sign_with() {
  cp "$4" "$1"
  "$root/scripts/sign-executables" --certs "$2" --key "$3" --timestamp-url "$tsa_url" "$1" >/dev/null ||
    failed "sign-executables $1"
}
sign_with foreign.exe "$pki/foreign.pem" "$pki/foreign.key" "$setup_build"
sign_with no-usage.exe "$pki/no-usage.pem" "$pki/no-usage.key" "$setup_build"
# One byte of the code (the first section's data) changed after signing.
cp orvo-setup.exe changed.exe
"$python" - changed.exe <<'EOF'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    raw = struct.unpack_from("<I", data, table + 20)[0]
    f.seek(raw + 0x200)
    f.write(bytes([data[raw + 0x200] ^ 0x01]))
EOF
cp "$setup_build" unsigned.exe
# A signature cut short, and bytes after it: neither is a certificate table Windows reads.
head -c -100 orvo-setup.exe >cut-short.exe
{ cat orvo-setup.exe; printf 'appended'; } >appended.exe

# --- verify-exe, and osslsigncode verify on the same file ---------------------------------------------
# file|extra arguments|exit|line that must appear ('' for none)
while IFS='|' read -r file extra want line; do
  # shellcheck disable=SC2086
  run verify-exe --ca-file "$pki/trusted.pem" $extra "$file"
  [[ $rc -eq $want ]] || failed "verify-exe $file $extra: exit $rc, expected $want: $(cat out err)"
  [[ -z $line ]] || grep -qF -- "$line" out || failed "verify-exe $file $extra: no line '$line' in: $(cat out)"
  [[ $want -ne 0 ]] || [[ $(grep -c "^OK " out) -ge 6 ]] || failed "verify-exe $file: fewer than six OK lines: $(cat out)"
  ossl=0
  osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/tsa-ca.pem" -in "$file" >osslsigncode.out 2>&1 || ossl=$?
  if [[ -z $extra ]] && [[ $((ossl != 0)) -ne $want ]]; then
    failed "osslsigncode verify $file: exit $ossl, verify-exe $rc: $(tail -n 5 osslsigncode.out)"
  fi
done <<EOF
orvo-setup.exe||0|OK      timestamp: $(date -u +%Y-%m-%d)T
orvo-updater.exe||0|
orvo-setup.exe|--unsigned-build $setup_build|0|OK      unsigned build: the file is "$setup_build" plus its signature
changed.exe||1|
foreign.exe||1|FAILED  certificate chain: unable to get local issuer certificate (issuer CN=Orvo Untrusted Code Signing CA)
no-usage.exe||1|FAILED  code signing: the signer's certificate lacks the code-signing extended key usage
unsigned.exe||1|FAILED  authenticode signature: none: the file has no certificate table
cut-short.exe||1|FAILED  authenticode signature: its certificate table lies outside the file
appended.exe||1|FAILED  authenticode signature: bytes follow its certificate table
orvo-setup.exe|--unsigned-build $updater_build|1|
EOF
run verify-exe --ca-file "$pki/trusted.pem" changed.exe
grep -qE "^FAILED  image digest: the file's SHA-256 image digest [0-9a-f]{64} is not the signed [0-9a-f]{64}: the file was changed after signing$" out ||
  failed "verify-exe of the changed file: $(cat out)"
run verify-exe --ca-file "$pki/trusted.pem" --unsigned-build "$updater_build" orvo-setup.exe
grep -qE "^FAILED  unsigned build: the file is not \"$updater_build\" plus a signature: they differ at byte [0-9]+ " out ||
  failed "verify-exe against the other build: $(cat out)"
# osslsigncode's own unsigned copy of the signed file is this build's bytes, and not the other's.
osslsigncode remove-signature -in orvo-setup.exe -out removed.exe >/dev/null
run verify-exe --ca-file "$pki/trusted.pem" --unsigned-build removed.exe orvo-setup.exe
[[ $rc -eq 0 ]] || failed "verify-exe against osslsigncode's unsigned copy: $(cat out)"
cmp -s <(tail -c +1025 removed.exe) <(tail -c +1025 "$updater_build") && failed "the updater build equals the setup's code"
# The signer, as the token's certificate names it, and no trust without --ca-file's CAs.
run verify-exe orvo-setup.exe
[[ $rc -eq 1 ]] && grep -q '^FAILED  certificate chain: ' out || failed "verify-exe trusted the test CA from the system store"
[[ $(field signer) == "CN=Orvo Test Publisher,O=Orvo Test Publisher" && $(field issuer) == "CN=Orvo Test Code Signing CA" ]] ||
  failed "verify-exe's signer lines: $(cat out)"
thumbprint=$(openssl x509 -in token-signer.pem -outform DER | sha256sum | cut -c1-64)
[[ $(field "thumbprint (SHA-256)") == "$thumbprint" ]] || failed "thumbprint: $(cat out)"
[[ $(field serial) == "$(openssl x509 -in token-signer.pem -noout -serial | cut -d= -f2 | tr A-F a-f)" ]] ||
  failed "serial: $(cat out)"

# --- inspect -------------------------------------------------------------------------------------------
run inspect orvo-setup.exe
[[ $(field authenticode) == "signed by CN=Orvo Test Publisher,O=Orvo Test Publisher (issuer CN=Orvo Test Code Signing CA)" ]] ||
  failed "inspect of the signed setup: $(cat out err)"
run inspect unsigned.exe
[[ $(field authenticode) == none ]] || failed "inspect of the unsigned setup: $(cat out err)"
run inspect changed.exe
[[ $(field authenticode) == *"; its image digest does not match the file" ]] || failed "inspect of the changed setup: $(cat out)"

# --- the manifest's guards -----------------------------------------------------------------------------------
head -c 1048576 /dev/zero >Orvo-Browser-10.9.1-Setup.exe
"$tool" keygen --private-key other-key.pem >/dev/null
# An updater built for another origin: the last character of the origin in its build information.
cp "$updater_build" other-origin-build.exe
"$python" - other-origin-build.exe "$origin" <<'EOF'
import sys
path, origin = sys.argv[1], sys.argv[2].encode()
data = open(path, "rb").read()
changed = origin[:-1] + (b"8" if origin[-1:] != b"8" else b"9")
assert data.count(b"releaseOrigin=" + origin + b"\n") == 1
open(path, "wb").write(data.replace(b"releaseOrigin=" + origin + b"\n", b"releaseOrigin=" + changed + b"\n"))
EOF
sign_with other-origin.exe "$pki/signer.pem" "$pki/signer.key" other-origin-build.exe
printf 'stand-in\n' >standin.exe
q() { printf '"%s"' "$1"; }
# key|setup|updater|extra|exit|the line on standard error
while IFS='|' read -r key setup updater extra want line; do
  # shellcheck disable=SC2086
  run sign --private-key "$key" --installer Orvo-Browser-10.9.1-Setup.exe --setup-exe "$setup" \
    --updater-exe "$updater" --version 10.9.1 $extra
  [[ $rc -eq $want ]] || failed "sign $setup $updater $extra: exit $rc, expected $want: $(cat err)"
  [[ $(cat err) == "$line" ]] || failed "sign $setup $updater $extra: standard error '$(cat err)', expected '$line'"
  if [[ $want -ne 0 ]]; then
    [[ ! -s out ]] || failed "sign $setup $updater $extra: a manifest was written"
  else
    grep -q '^orvoStableSetupSha256: ' out || failed "sign $setup $updater $extra: no manifest"
  fi
done <<EOF
$release_key|orvo-setup.exe|orvo-updater.exe||0|
$release_key|orvo-updater.exe|orvo-setup.exe||1|orvo-release: --setup-exe $(q orvo-updater.exe) is the "updater" build, not the setup build: are --setup-exe and --updater-exe swapped?
other-key.pem|orvo-setup.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q orvo-setup.exe) pins the key $("$tool" inspect orvo-setup.exe | sed -n 's/^keyId: //p'), not the signing key $("$tool" pubkey --private-key other-key.pem | sed -n 's/^key id: //p'): it was built for another key
$release_key|orvo-setup.exe|other-origin.exe||1|orvo-release: --updater-exe $(q other-origin.exe) is built for the release origin $(q "${origin%?}8"), not for $(q "$origin") (the release origin of --setup-exe): it would never ask that origin
$release_key|unsigned.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q unsigned.exe) has no Authenticode signature: sign it first, since the manifest pins the file as users get it (or pass --allow-unsigned for a development release)
$release_key|changed.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q changed.exe): its Authenticode signature does not match the file (changed after signing); sign it again
$release_key|unsigned.exe|orvo-updater.exe|--allow-unsigned|0|orvo-release: warning: the executable of --setup-exe has no Authenticode signature (--allow-unsigned): a development release
$release_key|standin.exe|standin.exe|--unchecked-executables|0|orvo-release: warning: --unchecked-executables: the executables' role, key, origin and Authenticode signature were not checked
$release_key|standin.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q standin.exe) is not a Windows executable: it has no MZ header
EOF
# The manifest pins the signed files, as users get them.
run sign --private-key "$release_key" --installer Orvo-Browser-10.9.1-Setup.exe --setup-exe orvo-setup.exe \
  --updater-exe orvo-updater.exe --version 10.9.1
[[ $(field orvoStableSetupSha256) == "$(sha256sum <orvo-setup.exe | cut -c1-64)" &&
  $(field orvoStableUpdaterSha256) == "$(sha256sum <orvo-updater.exe | cut -c1-64)" ]] ||
  failed "the manifest does not pin the signed files: $(cat out)"

cp orvo-setup.exe orvo-updater.exe changed.exe "$pki/ca.der" "$out/"
finish_checks
