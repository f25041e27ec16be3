#!/usr/bin/env bash
# End-to-end checks of orvo-release: the key file it creates, the manifests it signs, and the
# clients' verdict on manifests altered after signing.
# Usage: release_tool_test.sh PATH_TO_ORVO_RELEASE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"
tool=$(realpath "$1")
enter_work_folder

# expect_one_error_line WHAT [EXIT]: a failed run with nothing on standard output and exactly
# one prefixed line on standard error.
expect_one_error_line() {
  local what=$1 want_rc=${2:-}
  if [[ $rc -eq 0 || ( -n $want_rc && $rc -ne $want_rc ) ]]; then failed "$what: exit $rc"; fi
  if [[ -s out ]]; then failed "$what: wrote to standard output: $(head -c 200 out)"; fi
  if [[ $(wc -l <err) -ne 1 || $(head -c 14 err) != "orvo-release: " ]]; then
    failed "$what: standard error is not one prefixed line: $(cat err)"
  fi
}

sha256() { sha256sum "$1" | cut -d' ' -f1; }
sha512_base64() { openssl dgst -sha512 -binary "$1" | base64 -w0; }

# --- keygen -------------------------------------------------------------------------------------

# A permissive umask must not make the key readable by others.
old_umask=$(umask)
umask 000
run keygen --private-key key.pem
umask "$old_umask"
[[ $rc -eq 0 ]] || failed "keygen: exit $rc: $(cat err)"
[[ $(stat -c %a key.pem) == 600 ]] || failed "keygen: mode $(stat -c %a key.pem)"
pinned=$(field "pinned key")
key_id=$(field "key id")
[[ $pinned =~ ^[A-Za-z0-9+/]{59}=$ ]] || failed "keygen: pinned key '$pinned'"
[[ $key_id =~ ^[0-9a-f]{32}$ ]] || failed "keygen: key id '$key_id'"
[[ $(wc -l <out) -eq 2 ]] || failed "keygen: output is not two lines: $(cat out)"
# The key file is standard PKCS#8: a general tool derives the same public key from it.
if command -v openssl >/dev/null; then
  [[ $(openssl pkey -in key.pem -pubout | sed -n 2p) == "$pinned" ]] || failed "keygen: pinned key differs from the key file's"
fi

cp key.pem key.copy
run keygen --private-key key.pem
expect_one_error_line "keygen over an existing file"
cmp -s key.pem key.copy || failed "keygen changed an existing key file"

ln -s absent-target dangling-link
run keygen --private-key dangling-link
expect_one_error_line "keygen through a dangling link"
[[ ! -e absent-target ]] || failed "keygen followed a symbolic link"

run keygen --private-key other.pem
other_pinned=$(field "pinned key")
other_key_id=$(field "key id")

# A key whose pinned key could not be printed is taken back, so that a rerun can make one.
set +e
"$tool" keygen --private-key unprinted.pem >/dev/full 2>err
rc=$?
set -e
[[ $rc -ne 0 && ! -e unprinted.pem ]] || failed "keygen into a full standard output: exit $rc, key file left: $(ls unprinted.pem 2>&1)"
grep -qF 'the new private key file "unprinted.pem" was removed' err || failed "keygen into a full standard output: $(cat err)"
run keygen --private-key unprinted.pem
[[ $rc -eq 0 ]] || failed "keygen after a failed print: exit $rc: $(cat err)"

# Killed in the middle of writing (here by the file size limit, on its first byte): the key's
# name never holds a partial key, and a rerun is not blocked.
{ (ulimit -f 0 && exec "$tool" keygen --private-key killed.pem) >/dev/null 2>&1; } 2>/dev/null || true
[[ ! -e killed.pem ]] || failed "keygen killed while writing left $(wc -c <killed.pem) bytes under the key's name"
run keygen --private-key killed.pem
[[ $rc -eq 0 && $(openssl pkey -in killed.pem -pubout | sed -n 2p) == "$(field "pinned key")" ]] ||
  failed "keygen after a killed run: exit $rc: $(cat err)"

# --- sign and verify ----------------------------------------------------------------------------

issued=1800000000
head -c 1048577 /dev/urandom >installer.exe
head -c 1048575 /dev/urandom >small.exe
mkfifo fifo
# Sparse: their size costs no disk.
truncate -s 67108864 largest-exe.exe
truncate -s 67108865 oversized-exe.exe
truncate -s 1073741825 oversized-installer.exe
printf 'setup build' >setup.exe
printf 'updater build' >updater.exe

run sign --version 10.9.0 --installer installer.exe --private-key key.pem --setup-exe setup.exe \
  --updater-exe updater.exe --issued-at "$issued" --valid-days 30 --unchecked-executables
[[ $rc -eq 0 && $(cat err) == "$unchecked_warning" ]] || failed "sign: exit $rc: $(cat err)"
cp out manifest.yml
expected_keys="version path sha512 orvoUpdateSchema orvoUpdateAlgorithm orvoUpdateKeyId orvoUpdateSize
orvoUpdateSignature orvoStableSchema orvoStableIssuedAt orvoStableExpiresAt orvoStableSetupSha256
orvoStableUpdaterSha256 orvoStableSignature"
[[ $(cut -d: -f1 manifest.yml | tr '\n' ' ') == "$(echo $expected_keys) " ]] || failed "sign: keys: $(cut -d: -f1 manifest.yml)"

run verify --pinned-key "$pinned" --now $((issued + 60)) manifest.yml
[[ $rc -eq 0 && ! -s err ]] || failed "verify: exit $rc: $(cat err)"
while IFS='|' read -r name want; do
  [[ $(field "$name") == "$want" ]] || failed "verify: $name is '$(field "$name")', expected '$want'"
done <<TABLE
version|10.9.0
path|Orvo-Browser-10.9.0-Setup.exe
size|1048577
sha512|$(sha512_base64 installer.exe)
keyId|$key_id
setupSha256|$(sha256 setup.exe)
updaterSha256|$(sha256 updater.exe)
issuedAt|$issued
expiresAt|$((issued + 30 * 86400))
TABLE

# Defaults: issued now, valid for 30 days, checked at the current time.
run sign --private-key key.pem --installer installer.exe --setup-exe setup.exe --updater-exe updater.exe --version 10.8.6 \
  --unchecked-executables
cp out current.yml
run verify --pinned-key "$pinned" current.yml
[[ $rc -eq 0 ]] || failed "verify of a manifest signed now: exit $rc: $(cat err)"
[[ $(($(field expiresAt) - $(field issuedAt))) -eq 2592000 ]] || failed "default validity is not 30 days"

# The largest executable the tool reads.
run sign --private-key key.pem --installer installer.exe --setup-exe largest-exe.exe --updater-exe updater.exe \
  --version 10.9.0 --unchecked-executables
[[ $rc -eq 0 ]] || failed "sign with a 64 MiB executable: exit $rc: $(cat err)"

# A key made by a general tool signs too.
if command -v openssl >/dev/null; then
  openssl genpkey -algorithm ed25519 -out foreign.pem
  run sign --private-key foreign.pem --installer installer.exe --setup-exe setup.exe --updater-exe updater.exe \
    --version 10.9.0 --unchecked-executables
  cp out foreign.yml
  run verify --pinned-key "$(openssl pkey -in foreign.pem -pubout | sed -n 2p)" foreign.yml
  [[ $rc -eq 0 ]] || failed "a key made by openssl: exit $rc: $(cat err)"
fi

# --- altered manifests: the clients' exact message, exit 1 ----------------------------------------

other_digest=$(head -c 64 /dev/zero | base64 -w0)
# now | pinned key | sed script | expected message ("OK": accepted) | the tool's line after it, if any
utc() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
while IFS='|' read -r now key script want detail; do
  sed -e "$script" manifest.yml >altered.yml
  run verify --pinned-key "$key" --now "$now" altered.yml
  if [[ $want == OK ]]; then
    [[ $rc -eq 0 ]] || failed "'$script': refused: $(cat err)"
  elif [[ $rc -ne 1 || -s out || $(cat err) != "$want${detail:+$'\n'orvo-release: $detail}" ]]; then
    failed "'$script' at $now: exit $rc, '$(cat err)', expected '$want' '$detail'"
  fi
done <<TABLE
$((issued + 60))|$pinned|s/$/\r/|OK
$((issued + 60))|$pinned|1i # a comment line and an unknown key are ignored\nchannel: stable|OK
$((issued + 60))|$pinned|s/^orvoUpdateSize: .*/orvoUpdateSize: 1048576/|installer release signature invalid
$((issued + 60))|$pinned|s#^sha512: .*#sha512: $other_digest#|installer release signature invalid
$((issued + 60))|$pinned|s/10\.9\.0/10.9.1/|installer release signature invalid
$((issued + 60))|$pinned|s/^version: .*/version: 10.9.1/|unknown release protocol, key or filename
$((issued + 60))|$pinned|s/^orvoStableExpiresAt: .*/orvoStableExpiresAt: $((issued + 86400))/|stable release signature invalid
$((issued + 60))|$pinned|s/^orvoStableSetupSha256: .*/orvoStableSetupSha256: $(sha256 updater.exe)/|stable release signature invalid
$((issued + 60))|$other_pinned||unknown release protocol, key or filename|key mismatch: expected key ID $other_key_id (the pinned key), found key ID $key_id (the manifest's)
$((issued + 30 * 86400))|$pinned||release signature expired or not yet valid; obtain a fresh signed release|the manifest expired at $(utc $((issued + 30 * 86400))) (checked at $(utc $((issued + 30 * 86400))))
$((issued - 301))|$pinned||release signature expired or not yet valid; obtain a fresh signed release|the manifest is not yet valid: it is issued at $(utc "$issued"), more than 300 seconds ahead (checked at $(utc $((issued - 301))))
$((issued + 60))|$pinned|\$a version: 10.9.0|duplicate signed field
$((issued + 60))|$pinned|/^orvoStableSignature:/d|missing signed field orvoStableSignature
TABLE

# The tool reads a manifest as the clients do: at most one byte more than a manifest may hold.
pad_to() { cp manifest.yml "$2"; head -c $(($1 - $(wc -c <manifest.yml) - 2)) /dev/zero | tr '\0' x | sed 's/^/#/' >>"$2"; echo >>"$2"; }
pad_to 65536 largest.yml
pad_to 65537 oversized.yml
run verify --pinned-key "$pinned" --now $((issued + 60)) largest.yml
[[ $rc -eq 0 ]] || failed "a manifest of 65536 bytes: exit $rc: $(cat err)"
run verify --pinned-key "$pinned" --now $((issued + 60)) oversized.yml
[[ $rc -eq 1 && $(cat err) == "invalid manifest length" ]] || failed "a manifest of 65537 bytes: exit $rc: $(cat err)"

# --- bad input: one prefixed line on standard error, nothing on standard output ------------------

openssl pkey -in key.pem -pubout >public.pem 2>/dev/null || printf -- '-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----\n' "$pinned" >public.pem
{ echo '-----BEGIN PRIVATE KEY-----'; echo 'not base64!'; echo '-----END PRIVATE KEY-----'; } >garbage.pem

# sign_case EXPECTED_TEXT SETTING...: signs with the defaults below changed by name=value
# settings (an empty value leaves the option out) and expects a refusal that mentions the text.
sign_case() {
  local want=$1
  shift
  local key=key.pem installer=installer.exe setup=setup.exe updater=updater.exe version=10.9.0
  local issued=$issued valid=30 expires="" extra=""
  local setting
  for setting in "$@"; do local "$setting"; done
  local args=()
  [[ -n $key ]] && args+=(--private-key "$key")
  [[ -n $installer ]] && args+=(--installer "$installer")
  [[ -n $setup ]] && args+=(--setup-exe "$setup")
  [[ -n $updater ]] && args+=(--updater-exe "$updater")
  [[ -n $version ]] && args+=(--version "$version")
  [[ -n $issued ]] && args+=(--issued-at "$issued")
  [[ -n $valid ]] && args+=(--valid-days "$valid")
  [[ -n $expires ]] && args+=(--expires-at "$expires")
  # shellcheck disable=SC2206 # extra is meant to split into words
  args+=(--unchecked-executables $extra)
  run sign "${args[@]}"
  expect_one_error_line "sign $*"
  grep -qF -- "$want" err || failed "sign $*: message '$(cat err)' does not mention '$want'"
}

sign_case "No such file" installer=absent.exe
sign_case "No such file" updater=absent.exe
sign_case "not valid base64" key=garbage.pem
sign_case "BEGIN PRIVATE KEY" key=public.pem
sign_case "BEGIN PRIVATE KEY" key=setup.exe
sign_case "too large to be a private key" key=installer.exe
sign_case "not a release version" version=1.02.3
sign_case "security baseline 10.8.6" version=10.8.5
sign_case "1048576 to 1073741824" installer=small.exe
sign_case "--installer: \"oversized-installer.exe\" holds more than 1073741824 bytes" installer=oversized-installer.exe
sign_case "--setup-exe: \"oversized-exe.exe\" holds more than 67108864 bytes" setup=oversized-exe.exe
# Never read: a device that never ends, a FIFO nobody writes to, a folder.
sign_case "--setup-exe: not a regular file" setup=/dev/zero
sign_case "--updater-exe: not a regular file" updater=fifo
sign_case "--installer: not a regular file" installer=fifo
sign_case "--installer: not a regular file" installer=.
sign_case "90 days" valid=91
sign_case "90 days" valid="" expires=$((issued + 7776001))
sign_case "no later than" valid="" expires=$issued
sign_case "no later than" valid=0
sign_case "cannot be used together" expires=$((issued + 3600))
sign_case "missing required option --setup-exe" setup=""
sign_case "more than once" "extra=--version 10.9.0"
sign_case "unknown option" "extra=--colour blue"
sign_case "needs a value" "extra=--expires-at"
sign_case "whole number" issued=12x
sign_case "whole number" issued=-5
sign_case "whole number" valid=030
sign_case "too large" issued=99999999999999999999

# --- text from outside: escaped, never a byte a terminal acts on -----------------------------------

# No C0 or C1 control, no bidirectional control, nothing but printable ASCII and line ends.
only_printable_ascii() { ! LC_ALL=C grep -q '[^[:print:]]' "$1"; }

# A crafted executable's version strings: a raw C1 CSI (C2 9B) that would erase the line, a
# right-to-left override, and an escape sequence with a line break that would draw a second
# releaseOrigin line. The real values keep their look.
python3 "$here/make-test-executable.py" crafted.exe setup https://releases.example.com "$pinned" CompanyName=Norvatek \
  $'FileDescription=\xc2\x9b2K\xe2\x80\xaeexe.txt' $'Comments=x\e[1A\rreleaseOrigin: https://elsewhere.example\n'
run inspect crafted.exe
[[ $rc -eq 0 && ! -s err ]] || failed "inspect of a crafted executable: exit $rc: $(cat err)"
only_printable_ascii out || failed "inspect of a crafted executable: raw controls on standard output: $(cat -A out)"
while IFS='|' read -r name want; do
  [[ $(field "$name") == "$want" ]] || failed "inspect of a crafted executable: $name is '$(field "$name")', expected '$want'"
done <<'TABLE'
releaseOrigin|https://releases.example.com
version.CompanyName|Norvatek
version.FileDescription|\u009b2K\u202eexe.txt
version.Comments|x\x1b[1A\rreleaseOrigin: https://elsewhere.example\n
TABLE

# A file name in a message.
run verify --pinned-key "$pinned" $'absent\xc2\x9b2K\xe2\x81\xa6.yml'
[[ $rc -eq 2 && $(cat err) == *'"absent\u009b2K\u2066.yml"'* ]] && only_printable_ascii err ||
  failed "a hostile file name in a message: $(cat -A err)"

# --- usage ----------------------------------------------------------------------------------------

run
[[ $rc -eq 2 && ! -s out ]] && grep -q '^Usage' err || failed "no arguments: exit $rc"
for command in "" keygen pubkey sign verify inspect verify-exe check-origin publish release renew; do
  # shellcheck disable=SC2086 # no command is no word
  run $command --help
  [[ $rc -eq 0 && ! -s err ]] && grep -q '^Usage' out && grep -q "orvo-release $command" out || failed "$command --help: exit $rc"
done
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086 # the table's arguments are words
  run $args
  expect_one_error_line "$what" 2
done <<TABLE
unknown command|upload
verify without a file|verify --pinned-key $pinned
verify with an unreadable file|verify --pinned-key $pinned absent.yml
verify with a malformed key|verify --pinned-key AAAA manifest.yml
verify with two files|verify --pinned-key $pinned manifest.yml manifest.yml
verify-exe without a file|verify-exe --ca-file key.pem
verify-exe with two files|verify-exe setup.exe updater.exe
sign allowing unsigned and unchecked executables at once|sign --private-key key.pem --installer installer.exe --setup-exe setup.exe --updater-exe updater.exe --version 10.9.0 --allow-unsigned --unchecked-executables
release without a file|release
release with an unreadable file|release absent.toml
release with two files|release a.toml b.toml
sign with a switch given twice|sign --private-key key.pem --installer installer.exe --setup-exe setup.exe --updater-exe updater.exe --version 10.9.0 --allow-unsigned --allow-unsigned
TABLE

finish_checks
