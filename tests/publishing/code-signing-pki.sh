#!/usr/bin/env bash
# Test certificates for Authenticode signing, made in DIR once:
#   ca            the test code-signing CA (its key is kept: the token's certificate is issued later)
#   signer        a code-signing certificate from it, key in a file
#   no-usage      a certificate from it without the code-signing usage (server authentication)
#   other-ca, foreign   a second CA nobody trusts, and a code-signing certificate from it
#   tsa-ca, tsa   the timestamp authority's CA and its certificate (timeStamping, critical)
#   tsa-moment, signer-moment   an authority's and a code signer's certificates valid for three
#                 seconds only, from the timestamp CA's first
#   tsa-usage     an authority's certificate whose timeStamping usage is not critical
#   tsa-no-usage  an authority's certificate with a critical usage that is not timeStamping
#   ca-signer     a code-signing certificate from ca that is itself a CA
#   no-digital-signature   a code-signing certificate from ca whose key usage lacks digitalSignature
#   server-ca, server-ca-signer   an intermediate under ca limited to serverAuth, and a
#                 code-signing certificate under it (server-ca-signer-chain.pem: both)
#   tsa-issued    a code-signing certificate from the timestamp authority's CA
#   tsa-server-ca, tsa-server-ca-authority   an intermediate under tsa-ca limited to serverAuth,
#                 and an authority's certificate under it (tsa-server-ca-chain.pem: the
#                 intermediate and tsa-ca, for the authority to send)
#   far-ca, far-signer, far-tsa   a CA valid until 99991231235959Z, the root of both roles, and a
#                 code signer and an authority from it, valid as long
# and trusted.pem, the CAs a verifier trusts (ca and tsa-ca), ca.der for a Wine prefix.
#   code-signing-pki.sh DIR
#   code-signing-pki.sh DIR issue REQUEST.csr OUT.pem   issues a code-signing certificate from ca
# Only test prefixes and test runs trust these CAs; the host's trust store is never touched.
set -euo pipefail
dir=$1
days=3650

# issue NAME CA SUBJECT USAGE [CSR]: a leaf certificate; a new RSA key in NAME.key without CSR.
# EXTENSIONS (the whole extension section) and DAYS replace the leaf's defaults when set.
issue() {
  local name=$1 ca=$2 subject=$3 usage=$4 csr=${5:-}
  if [ -z "$csr" ]; then
    openssl req -newkey rsa:2048 -nodes -subj "$subject" -keyout "$name.key" -out "$name.csr" 2>/dev/null
    csr=$name.csr
  fi
  printf '%b\n' "${EXTENSIONS:-basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=$usage}" >"$name.ext"
  openssl x509 -req -in "$csr" -CA "$ca.pem" -CAkey "$ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days "${DAYS:-$days}" -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

if [ "${2:-}" = issue ]; then
  request=$(realpath "$3")
  out=$(realpath "$4")
  cd "$dir"
  issue issued ca "" codeSigning "$request"
  mv issued.pem "$out"
  exit 0
fi
mkdir -p "$dir"
cd "$dir"
[ -s trusted.pem ] && exit 0

make_ca() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -subj "$2" -keyout "$1.key" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_ca ca "/CN=Orvo Test Code Signing CA"
issue signer ca "/O=Orvo Test Publisher/CN=Orvo Test Publisher" codeSigning
issue no-usage ca "/CN=Orvo Test Server" serverAuth
make_ca other-ca "/CN=Orvo Untrusted Code Signing CA"
issue foreign other-ca "/CN=Orvo Foreign Publisher" codeSigning
make_ca tsa-ca "/CN=Orvo Test Timestamp CA"
issue tsa tsa-ca "/CN=Orvo Test Timestamp Authority" critical,timeStamping
# Valid for three seconds from its CA's first one (openssl ca, for the explicit dates): stamped
# within them and checked after, it stands for an authority whose certificate has expired since.
openssl req -newkey rsa:2048 -nodes -subj "/CN=Orvo Test Timestamp Authority For A Moment" -keyout tsa-moment.key \
  -out tsa-moment.csr 2>/dev/null
mkdir -p moment-ca
: >moment-ca/index.txt
printf '[ca]\ndefault_ca = moment\n[moment]\ndatabase = moment-ca/index.txt\nnew_certs_dir = moment-ca\nserial = moment-ca/serial\n' >moment-ca/ca.cnf
printf 'default_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n' >>moment-ca/ca.cnf
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >moment-ca/ext
start=$(date -u -d "$(openssl x509 -in tsa-ca.pem -noout -startdate | cut -d= -f2)" +%s)
# for_a_moment NAME CA: NAME.csr issued by CA for those three seconds, with moment-ca/ext.
for_a_moment() {
  openssl ca -batch -config moment-ca/ca.cnf -cert "$2.pem" -keyfile "$2.key" -create_serial -notext \
    -startdate "$(date -u -d "@$start" +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d "@$((start + 3))" +%Y%m%d%H%M%SZ)" \
    -extfile moment-ca/ext -in "$1.csr" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr"
}
for_a_moment tsa-moment tsa-ca
# A code signer of the same three seconds: both chains must be judged at the stamp's time.
openssl req -newkey rsa:2048 -nodes -subj "/CN=Orvo Test Publisher For A Moment" -keyout signer-moment.key \
  -out signer-moment.csr 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >moment-ca/ext
for_a_moment signer-moment ca
# until_9999 NAME SUBJECT ISSUER EXTENSIONS: valid from now to the last second X.509 can name,
# issued by ISSUER (NAME itself: self-signed).
until_9999() {
  local issuer=(-cert "$3.pem")
  [ "$3" = "$1" ] && issuer=(-selfsign)
  openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%b\n' "$4" >moment-ca/ext
  openssl ca -batch -config moment-ca/ca.cnf "${issuer[@]}" -keyfile "$3.key" -create_serial -notext \
    -enddate 99991231235959Z -extfile moment-ca/ext -in "$1.csr" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr"
}
until_9999 far-ca "/CN=Orvo Test CA Until 9999" far-ca 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
leaf='basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage='
until_9999 far-signer "/CN=Orvo Test Publisher Until 9999" far-ca "${leaf}codeSigning"
until_9999 far-tsa "/CN=Orvo Test Timestamp Authority Until 9999" far-ca "${leaf}critical,timeStamping"
rm -rf moment-ca
issue tsa-usage tsa-ca "/CN=Orvo Test Timestamp Authority Without Critical Usage" timeStamping
issue tsa-no-usage tsa-ca "/CN=Orvo Test Timestamp Authority For Code Signing" critical,codeSigning
EXTENSIONS='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,keyCertSign\nextendedKeyUsage=codeSigning' \
  issue ca-signer ca "/CN=Orvo Test Publisher That Is A CA" ""
EXTENSIONS='basicConstraints=CA:FALSE\nkeyUsage=critical,keyEncipherment\nextendedKeyUsage=codeSigning' \
  issue no-digital-signature ca "/CN=Orvo Test Publisher Without Digital Signature" ""
EXTENSIONS='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nextendedKeyUsage=serverAuth' \
  issue server-ca ca "/CN=Orvo Test Server-Only CA" ""
issue server-ca-signer server-ca "/CN=Orvo Test Publisher Under A Server CA" codeSigning
cat server-ca-signer.pem server-ca.pem >server-ca-signer-chain.pem
issue tsa-issued tsa-ca "/CN=Orvo Test Publisher From The Timestamp CA" codeSigning
EXTENSIONS='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nextendedKeyUsage=serverAuth' \
  issue tsa-server-ca tsa-ca "/CN=Orvo Test Server-Only Timestamp CA" ""
issue tsa-server-ca-authority tsa-server-ca "/CN=Orvo Test Timestamp Authority Under A Server CA" critical,timeStamping
cat tsa-server-ca.pem tsa-ca.pem >tsa-server-ca-chain.pem
openssl x509 -in ca.pem -outform DER -out ca.der
cat ca.pem tsa-ca.pem >trusted.pem.new
mv trusted.pem.new trusted.pem
