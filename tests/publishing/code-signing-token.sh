# shellcheck shell=bash
# Shared by the code-signing tests (sourced, in their work folder): a code-signing key in a SoftHSM
# 2 token with its certificate from the test CA, and the time-stamp authority on loopback.

# token_signer MODULE PKI: a token "orvo-code-signing" in ./tokens holding the RSA-3072 key
# "publisher-2027", its PIN in pin.txt, its certificate in token-signer.pem; sets SOFTHSM2_CONF,
# pin and key_uri.
token_signer() {
  local module=$1 pki=$2
  mkdir tokens
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$PWD" >softhsm2.conf
  export SOFTHSM2_CONF="$PWD/softhsm2.conf"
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
  OPENSSL_CONF=$PWD/engine.cnf openssl req -new -engine pkcs11 -keyform engine \
    -key "$key_uri;pin-source=file:$PWD/pin-bare.txt" -subj "/O=Orvo Test Publisher/CN=Orvo Test Publisher" \
    -out token.csr 2>/dev/null
  bash "$(dirname "${BASH_SOURCE[0]}")/code-signing-pki.sh" "$pki" issue token.csr token-signer.pem
}

# start_timestamp_authority PYTHON PKI: the authority in ./tsa; sets tsa_pid (for the caller to
# stop) and tsa_url.
start_timestamp_authority() {
  "$1" "$(dirname "${BASH_SOURCE[0]}")/timestamp_authority.py" --state tsa --cert "$2/tsa.pem" --key "$2/tsa.key" \
    --ca "$2/tsa-ca.pem" >tsa.log 2>&1 &
  tsa_pid=$!
  for _ in $(seq 100); do [ -s tsa/port ] && break; sleep 0.1; done
  [ -s tsa/port ] || { echo "the timestamp authority did not start: $(cat tsa.log)" >&2; exit 1; }
  tsa_url=http://127.0.0.1:$(cat tsa/port)
}
