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
#   authenticode_test.sh ORVO_RELEASE SETUP_EXE UPDATER_EXE ORIGIN RELEASE_KEY SOFTHSM_MODULE PYTHON OUT
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/publishing/code-signing-token.sh
source "$here/code-signing-token.sh"
signing_test_arguments "$@"
out=$8

rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
tsa_pid=
other_tsa_pid=
cleanup() {
  [ -n "$tsa_pid" ] && kill "$tsa_pid" 2>/dev/null
  [ -n "$other_tsa_pid" ] && kill "$other_tsa_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# shellcheck source=tests/tools/checks.sh
source "$root/tests/tools/checks.sh"

bash "$here/code-signing-pki.sh" "$work/pki" >/dev/null
pki=$work/pki

# --- the key in a token --------------------------------------------------------------------------
token_signer "$module" "$pki"
openssl x509 -in token-signer.pem -noout -text | grep -q 'Public-Key: (3072 bit)' ||
  failed "the token's certificate is not for its RSA-3072 key"

# --- the timestamp authority on loopback ---------------------------------------------------------
start_timestamp_authority "$python" "$pki"
tsa_pid=$authority_pid
tsa_url=$authority_url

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
# ossl_sign NAME CERTS KEY FILE [OSSLSIGNCODE OPTIONS...]: FILE signed by osslsigncode itself, for
# what sign-executables never does (no timestamp, the older timestamp form, a nested signature).
ossl_sign() {
  local name=$1 certs=$2 key=$3 in=$4
  shift 4
  osslsigncode sign -certs "$certs" -key "$key" -h sha256 -n "Orvo Browser" "$@" -in "$in" -out "$name" \
    >"$name.log" 2>&1 || failed "osslsigncode sign $name: $(tail -n 3 "$name.log")"
}
sign_with foreign.exe "$pki/foreign.pem" "$pki/foreign.key" "$setup_build"
sign_with no-usage.exe "$pki/no-usage.pem" "$pki/no-usage.key" "$setup_build"
sign_with ca-signer.exe "$pki/ca-signer.pem" "$pki/ca-signer.key" "$setup_build"
sign_with no-digital-signature.exe "$pki/no-digital-signature.pem" "$pki/no-digital-signature.key" "$setup_build"
sign_with server-ca.exe "$pki/server-ca-signer-chain.pem" "$pki/server-ca-signer.key" "$setup_build"
sign_with tsa-issued.exe "$pki/tsa-issued.pem" "$pki/tsa-issued.key" "$setup_build"
ossl_sign countersigned.exe "$pki/signer.pem" "$pki/signer.key" "$setup_build" -t "$tsa_url"
ossl_sign untimestamped.exe "$pki/signer.pem" "$pki/signer.key" "$setup_build"
# A signer and an authority whose certificates were valid for three seconds, stamped in them
# (the loopback authority with its clock moved back to them) and checked after them.
moment=$(($(date -u -d "$(openssl x509 -in "$pki/tsa-moment.pem" -noout -startdate | cut -d= -f2)" +%s) + 1))
expiry=$(date -u -d "$(openssl x509 -in "$pki/tsa-moment.pem" -noout -enddate | cut -d= -f2)" +%s)
start_timestamp_authority "$python" "$pki" tsa-moment --time "$moment"
other_tsa_pid=$authority_pid
ossl_sign expired-authority.exe "$pki/signer-moment.pem" "$pki/signer-moment.key" "$setup_build" -ts "$authority_url" \
  -time "$moment"
kill "$other_tsa_pid"
other_tsa_pid=
while [[ $(date +%s) -le $expiry ]]; do sleep 0.2; done
# Authorities whose certificates name the time-stamping usage without marking it critical, or a
# critical usage without it: no RFC 3161 implementation here signs with them, so they countersign
# in the older form. And an RFC 3161 authority under an intermediate limited to server use.
# name|osslsigncode's timestamp option|the authority's options
while IFS='|' read -r name form options; do
  # shellcheck disable=SC2086
  start_timestamp_authority "$python" "$pki" "$name" $options
  other_tsa_pid=$authority_pid
  ossl_sign "$name.exe" "$pki/signer.pem" "$pki/signer.key" "$setup_build" "$form" "$authority_url"
  kill "$other_tsa_pid"
  other_tsa_pid=
done <<AUTHORITIES
tsa-usage|-t|
tsa-no-usage|-t|
tsa-server-ca-authority|-ts|--ca $pki/tsa-server-ca-chain.pem
AUTHORITIES
# Stamped on the last day X.509 can name, by an authority and for a signer whose certificates
# last until then: far beyond the nanoseconds a clock counts.
start_timestamp_authority "$python" "$pki" far-tsa --ca "$pki/far-ca.pem" --time "$(date -u -d '9999-12-31 00:00' +%s)"
other_tsa_pid=$authority_pid
ossl_sign far-future.exe "$pki/far-signer.pem" "$pki/far-signer.key" "$setup_build" -ts "$authority_url"
kill "$other_tsa_pid"
other_tsa_pid=
# The token's signature with a second one nested in it, and that one's signature value broken.
ossl_sign nested.exe "$pki/signer.pem" "$pki/signer.key" orvo-setup.exe -nest -ts "$tsa_url"
"$python" "$here/certificate_table.py" flip-nested nested.exe broken-nested.exe
# Bytes hidden in the certificate table, outside the image digest: a second entry, and bytes
# after the signature inside the first; and one bit of the signature value flipped.
"$python" "$here/certificate_table.py" second-entry orvo-setup.exe second-entry.exe
"$python" "$here/certificate_table.py" inside-entry orvo-setup.exe inside-entry.exe
"$python" "$here/certificate_table.py" flip-signature orvo-setup.exe flipped.exe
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
deep_refusal="it holds 1 signature(s) nested in it, which Windows never reads: it reads nested signatures only in the primary signature, one level deep"
# The code-signing roots and the timestamp roots apart, as Windows keeps them.
roots=(--ca-file "$pki/ca.pem" --tsa-ca-file "$pki/tsa-ca.pem")
today=$(date -u +%Y-%m-%d)
stamped="$today"'T[0-9:]{8}Z by CN=Orvo Test Timestamp Authority'
# file|extra arguments|exit|= an exact line or ~ a line's pattern (nothing for none)|that line|
# osslsigncode verify's exit|why osslsigncode's verdict differs, where it does
while IFS='|' read -r file extra want how line ossl_want difference; do
  # shellcheck disable=SC2086
  run verify-exe "${roots[@]}" $extra "$file"
  [[ $rc -eq $want ]] || failed "verify-exe $file $extra: exit $rc, expected $want: $(cat out err)"
  case $how in
    =) grep -qxF -- "$line" out || failed "verify-exe $file $extra: no line '$line' in: $(cat out)" ;;
    '~') grep -qxE -- "$line" out || failed "verify-exe $file $extra: no line matching '$line' in: $(cat out)" ;;
  esac
  [[ $want -ne 0 ]] || [[ $(grep -c "^OK " out) -ge 6 ]] || failed "verify-exe $file: fewer than six OK lines: $(cat out)"
  ossl=0
  osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/tsa-ca.pem" -in "$file" >osslsigncode.out 2>&1 || ossl=1
  printf '%-28s verify-exe %s, osslsigncode verify %s%s\n' "$file" "$rc" "$ossl" "${difference:+ (intended: $difference)}"
  [[ $ossl -eq $ossl_want ]] || failed "osslsigncode verify $file: exit $ossl, expected $ossl_want: $(tail -n 5 osslsigncode.out)"
  if [[ $ossl -ne $rc && -z $difference ]] || [[ $ossl -eq $rc && -n $difference ]]; then
    failed "$file: verify-exe $rc and osslsigncode $ossl, and the named difference is '$difference'"
  fi
done <<TABLE
orvo-setup.exe||0|~|OK      timestamp: $stamped \(RFC 3161\)|0|
orvo-setup.exe||0|~|OK      timestamp chain: to CN=Orvo Test Timestamp CA at ${today}T[0-9:]{8}Z|0|
orvo-updater.exe||0|||0|
countersigned.exe||0|~|OK      timestamp: $stamped \(countersignature\)|0|
expired-authority.exe||0|=|OK      timestamp chain: to CN=Orvo Test Timestamp CA at $(date -u -d "@$moment" +%Y-%m-%dT%H:%M:%SZ)|0|
expired-authority.exe||0|=|OK      certificate chain: to CN=Orvo Test Code Signing CA at $(date -u -d "@$moment" +%Y-%m-%dT%H:%M:%SZ)|0|
orvo-setup.exe|--unsigned-build $setup_build|0|=|OK      unsigned build: the file is "$setup_build" plus its signature|0|
untimestamped.exe|--allow-untimestamped|0|=|OK      timestamp: none (--allow-untimestamped): the signature holds only while the certificate is valid|0|
untimestamped.exe||1|=|FAILED  timestamp: none: a release needs a timestamp, or the signature ends with the certificate; sign with a timestamp authority (or pass --allow-untimestamped for a development build)|0|a release must be timestamped
changed.exe||1|~|FAILED  image digest: the file's SHA-256 image digest [0-9a-f]{64} is not the signed [0-9a-f]{64}: the file was changed after signing|1|
flipped.exe||1|=|FAILED  signature: the signer's signature does not verify: signature failure|1|
foreign.exe||1|=|FAILED  certificate chain: unable to get local issuer certificate (issuer CN=Orvo Untrusted Code Signing CA)|1|
tsa-issued.exe||1|=|FAILED  certificate chain: unable to get local issuer certificate (issuer CN=Orvo Test Timestamp CA)|1|
no-usage.exe||1|=|FAILED  code signing: the signer's certificate lacks the code-signing extended key usage|1|
ca-signer.exe||1|=|FAILED  code signing: the signer's certificate is a CA certificate (CA:TRUE), which Windows refuses as a code signer|0|Windows refuses a CA as the signer
no-digital-signature.exe||1|=|FAILED  code signing: the signer's certificate has a key usage without digitalSignature|0|Windows needs digitalSignature where a key usage is named
server-ca.exe||1|=|FAILED  certificate chain: the CA CN=Orvo Test Server-Only CA limits the extended key usage of its chain, and code signing is not among it|0|Windows narrows the usage along the chain
tsa-usage.exe||0|~|OK      timestamp: ${today}T[0-9:]{8}Z by CN=Orvo Test Timestamp Authority Without Critical Usage \(countersignature\)|0|
tsa-usage.exe||0|~|OK      timestamp chain: to CN=Orvo Test Timestamp CA at ${today}T[0-9:]{8}Z|0|
tsa-server-ca-authority.exe||1|=|FAILED  timestamp chain: the CA CN=Orvo Test Server-Only Timestamp CA limits the extended key usage of its chain, and time stamping is not among it|0|Windows narrows the usage along the authority's chain too
tsa-no-usage.exe||1|=|FAILED  timestamp chain: the authority's certificate lacks the time-stamping extended key usage|0|Windows needs the authority's certificate made for time-stamping
broken-nested.exe||1|=|FAILED  nested signature 1 signature: the signer's signature does not verify: signature failure|0|nested signatures are checked too
second-entry.exe||1|=|FAILED  authenticode signature: its certificate table holds a second entry: 16 bytes after the first|1|
inside-entry.exe||1|~|FAILED  authenticode signature: its certificate table entry holds [12][0-9] bytes after the signature's DER, more than the 7 bytes of padding|0|bytes after the signature inside its entry are covered by neither digest nor signature
unsigned.exe||1|=|FAILED  authenticode signature: none: the file has no certificate table|1|
cut-short.exe||1|=|FAILED  authenticode signature: its certificate table lies outside the file|1|
appended.exe||1|=|FAILED  authenticode signature: bytes follow its certificate table|1|
orvo-setup.exe|--unsigned-build $updater_build|1|||0|the file is signed, but not over that build
TABLE
# A sound nested signature is listed with its own verdict.
run verify-exe "${roots[@]}" nested.exe
[[ $rc -eq 0 ]] && grep -qxF "OK      nested signature 1: image digest SHA-256, signed by CN=Orvo Test Publisher,O=Orvo Test Publisher" out &&
  grep -qx "OK      nested signature 1 certificate chain: .*" out || failed "verify-exe of the nested signature: $(cat out)"
# Both chains hold at the time of the stamp of 9999, and the lines name it as it is.
run verify-exe --ca-file "$pki/far-ca.pem" --tsa-ca-file "$pki/far-ca.pem" far-future.exe
[[ $rc -eq 0 ]] &&
  grep -qxF "OK      timestamp: 9999-12-31T00:00:00Z by CN=Orvo Test Timestamp Authority Until 9999 (RFC 3161)" out &&
  grep -qxF "OK      certificate chain: to CN=Orvo Test CA Until 9999 at 9999-12-31T00:00:00Z" out ||
  failed "verify-exe of a signature stamped in 9999: exit $rc: $(cat out)"
# A signature nested 2,000 levels deep: refused after the first level, within memory bounded by
# the file's size (a reader that parsed every level would keep a copy of all below each: gigabytes).
"$python" "$here/certificate_table.py" nest orvo-setup.exe deep-nested.exe 2000
set +e
/usr/bin/time -f %M -o deep-nested.rss "$tool" verify-exe "${roots[@]}" deep-nested.exe >out 2>err
rc=$?
set -e
[[ $rc -eq 1 ]] && grep -qxF "FAILED  nested signature 1 nested signatures: $deep_refusal" out ||
  failed "verify-exe of a signature nested 2,000 deep: exit $rc: $(cat out err)"
deep_kib=$(($(stat -c %s deep-nested.exe) / 1024))
peak_kib=$(tail -n 1 deep-nested.rss)  # after time's note of the exit status
[[ $peak_kib -lt $((65536 + 4 * deep_kib)) ]] ||
  failed "verify-exe of a signature nested 2,000 deep ($deep_kib KiB) peaked at $peak_kib KiB"
printf 'deep-nested.exe: %s KiB, verify-exe peaked at %s KiB\n' "$deep_kib" "$peak_kib"
# Timestamp roots are never code-signing roots, and the other way round.
run verify-exe --ca-file "$pki/trusted.pem" --tsa-ca-file "$pki/ca.pem" orvo-setup.exe
grep -qxF "FAILED  timestamp chain: self-signed certificate in certificate chain (issuer CN=Orvo Test Timestamp CA)" out ||
  failed "verify-exe with the code-signing roots for the timestamp: $(cat out)"
run verify-exe "${roots[@]}" --unsigned-build "$updater_build" orvo-setup.exe
grep -qE "^FAILED  unsigned build: the file is not \"$updater_build\" plus a signature: they differ at byte [0-9]+ " out ||
  failed "verify-exe against the other build: $(cat out)"
# osslsigncode's own unsigned copy of the signed file is this build's bytes, and not the other's.
osslsigncode remove-signature -in orvo-setup.exe -out removed.exe >/dev/null
run verify-exe "${roots[@]}" --unsigned-build removed.exe orvo-setup.exe
[[ $rc -eq 0 ]] || failed "verify-exe against osslsigncode's unsigned copy: $(cat out)"
cmp -s <(tail -c +1025 removed.exe) <(tail -c +1025 "$updater_build") && failed "the updater build equals the setup's code"
# The signer, as the token's certificate names it, and no trust without --ca-file's CAs.
run verify-exe --tsa-ca-file "$pki/tsa-ca.pem" orvo-setup.exe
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
# The detail of verify-exe's failed CHECK line for FILE: sign refuses a file for the same words,
# without the roots.
refusal() { "$tool" verify-exe "${roots[@]}" "$1" | sed -n "s/^FAILED  $2: //p"; }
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
$release_key|changed.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q changed.exe): image digest: $(refusal changed.exe "image digest")
$release_key|flipped.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q flipped.exe): signature: $(refusal flipped.exe signature)
$release_key|second-entry.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q second-entry.exe): authenticode signature: $(refusal second-entry.exe "authenticode signature")
$release_key|broken-nested.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q broken-nested.exe): nested signature 1 signature: $(refusal broken-nested.exe "nested signature 1 signature")
$release_key|deep-nested.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q deep-nested.exe): nested signature 1 nested signatures: $deep_refusal
$release_key|untimestamped.exe|orvo-updater.exe||1|orvo-release: --setup-exe $(q untimestamped.exe): timestamp: $(refusal untimestamped.exe timestamp)
$release_key|untimestamped.exe|orvo-updater.exe|--allow-untimestamped|0|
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
