#!/usr/bin/env bash
# Makes the test certificates in DIR, once: a test CA and a server certificate it signs for
# 127.0.0.1, localhost and orvo-origin.test, and a second CA with a server certificate for the
# same names that nobody trusts. Only the test Wine prefix ever trusts the test CA; the host's
# trust store is never touched.
#   make-certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
[ -s server.pem ] && [ -s untrusted-server.pem ] && [ -s ca.der ] && exit 0

days=3650
# Wine's host name check compares DNS names only, so the address is named both ways.
names="subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost,DNS:orvo-origin.test"

# Wine's certificate chain check refuses an ECDSA signature whose r or s is shorter than the
# curve's 32 bytes (about one signature in 128), which fails every HTTPS test of the build
# folder: such a certificate is made again until both are full width.
full_width_signature() {  # certificate.pem
  local offset values
  offset=$(openssl asn1parse -in "$1" | tail -1 | cut -d: -f1)
  values=$(openssl asn1parse -in "$1" -strparse "$offset" | sed -n 's/.*prim: INTEGER *://p')
  [ "$(printf '%s\n' "$values" | awk 'length($0) == 64' | wc -l)" -eq 2 ]
}

until_full_width() {  # certificate.pem command...
  local certificate=$1 attempt
  shift
  for attempt in $(seq 1 20); do
    "$@"
    full_width_signature "$certificate" && return 0
  done
  echo "make-certs.sh: no full-width signature for $certificate in 20 attempts" >&2
  return 1
}

make_ca() {  # name subject
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days "$days" \
    -subj "$2" -keyout "$1.key" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_server() {  # name ca
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
    "$names" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$days" \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

until_full_width ca.pem make_ca ca "/CN=Orvo Test Release CA"
until_full_width server.pem make_server server ca
until_full_width untrusted-ca.pem make_ca untrusted-ca "/CN=Orvo Untrusted Test CA"
until_full_width untrusted-server.pem make_server untrusted-server untrusted-ca
openssl x509 -in ca.pem -outform DER -out ca.der
# Nothing more is ever signed with them.
rm -f ca.key untrusted-ca.key ./*.srl
