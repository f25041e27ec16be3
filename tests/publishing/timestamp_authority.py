#!/usr/bin/env python3
"""A timestamp authority on loopback for the signing tests and the demo: answers each POSTed
RFC 3161 request with `openssl ts -reply` and the test authority's certificate, and each request
of the older Authenticode form (base64 of a TimeStampRequest, answered with base64 of PKCS#7
signed data whose signer information becomes a countersignature) with `openssl cms -sign`. It
binds a free port and writes it to STATE/port, then its process ID to STATE/pid; STATE also holds
its OpenSSL configuration and serial number. With --time, openssl runs on a clock stopped at
that Unix time (libfaketime's `faketime`), so every stamp reads it to the second: how a test
stamps a signature inside a certificate's validity that has since passed.
   timestamp_authority.py --state DIR --cert TSA.pem --key TSA.key --ca TSA-CA.pem [--time UNIX]"""
import argparse
import base64
import http.server
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "origin"))
import loopback_server  # noqa: E402  (beside the other loopback servers)
from certificate_table import der_element  # noqa: E402

CONFIG = """
[tsa]
default_tsa = orvo_test_tsa
[orvo_test_tsa]
serial = {state}/serial
signer_cert = {cert}
certs = {ca}
signer_key = {key}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
"""


def countersigned_value(request):
    """The signature value in an Authenticode TimeStampRequest: SEQUENCE { type, ContentInfo
    SEQUENCE { data, [0] { OCTET STRING } } }."""
    _, at, end = der_element(request, 0)
    _, _, at = der_element(request, at)  # countersignatureType
    while True:
        tag, content, after = der_element(request, at)
        if tag == 0x30:
            break
        at = after
    _, _, at = der_element(request, content)  # contentType
    _, explicit, _ = der_element(request, at)  # [0]
    _, start, stop = der_element(request, explicit)
    return request[start:stop]


def main():
    parser = argparse.ArgumentParser()
    for name in ("state", "cert", "key", "ca"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--time", type=int)
    args = parser.parse_args()
    clock = []
    if args.time is not None:
        # A stopped clock (no "@", which would let it run on from there), read in the zone given
        # to it below: a slow start of openssl cannot carry the stamp past the moment.
        clock = ["faketime", "-f", time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(args.time))]
    environment = dict(os.environ, TZ="UTC")
    state = os.path.abspath(args.state)
    os.makedirs(state, exist_ok=True)
    config = os.path.join(state, "tsa.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.format(state=state, cert=os.path.abspath(args.cert), key=os.path.abspath(args.key),
                              ca=os.path.abspath(args.ca)))
    with open(os.path.join(state, "serial"), "w") as f:
        f.write("01\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            request = self.rfile.read(length)
            legacy = self.headers.get("Content-Type", "") != "application/timestamp-query"
            with tempfile.TemporaryDirectory(dir=state) as work:
                if legacy:
                    body = self.countersign(work, base64.b64decode(request))
                    if body is None:
                        self.send_error(500, "openssl cms failed")
                        return
                    self.answer("application/octet-stream", base64.b64encode(body))
                    return
                query = os.path.join(work, "query.tsq")
                reply = os.path.join(work, "reply.tsr")
                with open(query, "wb") as f:
                    f.write(request)
                done = subprocess.run(clock + ["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                                       "-out", reply], capture_output=True, env=environment)
                if done.returncode != 0:
                    self.send_error(500, "openssl ts failed")
                    return
                with open(reply, "rb") as f:
                    body = f.read()
            self.answer("application/timestamp-reply", body)

        def countersign(self, work, request):
            value = os.path.join(work, "value")
            signed = os.path.join(work, "signed.p7")
            with open(value, "wb") as f:
                f.write(countersigned_value(request))
            done = subprocess.run(clock + ["openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256",
                                   "-signer", args.cert, "-inkey", args.key, "-certfile", args.ca, "-outform", "DER",
                                   "-in", value, "-out", signed], capture_output=True,
                                  env=environment)
            if done.returncode != 0:
                return None
            with open(signed, "rb") as f:
                return f.read()

        def answer(self, content_type, body):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    loopback_server.announce(state, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
