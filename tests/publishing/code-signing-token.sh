# shellcheck shell=bash
# Shared by the code-signing tests (sourced, in their work folder): a code-signing key in a SoftHSM
# 2 token with its certificate from the test CA, and the time-stamp authority on loopback.
# shellcheck source=deploy/loopback-process.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../deploy/loopback-process.sh"

# signing_test_arguments ORVO_RELEASE SETUP_EXE UPDATER_EXE ORIGIN RELEASE_KEY SOFTHSM_MODULE
# PYTHON: the arguments the code-signing tests begin with; sets tool, setup_build, updater_build,
# origin, release_key, module and python.
# shellcheck disable=SC2034 # set for the sourcing test
signing_test_arguments() {
  tool=$(realpath "$1")
  setup_build=$(realpath "$2")
  updater_build=$(realpath "$3")
  origin=$4
  release_key=$(realpath "$5")
  module=$(realpath "$6")
  python=$7
}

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

# start_timestamp_authority PYTHON PKI [NAME [OPTION...]]: the authority with the certificate and
# key PKI/NAME.pem and PKI/NAME.key (NAME tsa unless given), the CA PKI/tsa-ca.pem, its state in
# ./NAME and its log in NAME.log; each OPTION goes to timestamp_authority.py after those (a later
# --ca wins); sets authority_pid (for the caller to stop) and authority_url.
start_timestamp_authority() {
  local python=$1 pki=$2 name=${3:-tsa}
  shift $(($# < 3 ? $# : 3))
  "$python" "$(dirname "${BASH_SOURCE[0]}")/timestamp_authority.py" --state "$name" --cert "$pki/$name.pem" \
    --key "$pki/$name.key" --ca "$pki/tsa-ca.pem" "$@" >"$name.log" 2>&1 &
  authority_pid=$!
  wait_for_server "$name" "$name/pid" "$name/port" || {
    kill "$authority_pid" 2>/dev/null
    echo "the timestamp authority did not start: $(cat "$name.log")" >&2
    exit 1
  }
  # shellcheck disable=SC2034 # for the sourcing test
  authority_url=http://127.0.0.1:$(cat "$name/port")
}
