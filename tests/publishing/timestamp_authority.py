#!/usr/bin/env python3
"""An RFC 3161 timestamp authority on loopback for the signing tests and the demo: answers each
POSTed request with `openssl ts -reply` and the test authority's certificate. It binds a free
port and writes it to STATE/port, then its process ID to STATE/pid; STATE also holds its OpenSSL
configuration and serial number.
   timestamp_authority.py --state DIR --cert TSA.pem --key TSA.key --ca TSA-CA.pem"""
import argparse
import http.server
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "origin"))
import loopback_server  # noqa: E402  (beside the other loopback servers)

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


def main():
    parser = argparse.ArgumentParser()
    for name in ("state", "cert", "key", "ca"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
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
            with tempfile.TemporaryDirectory(dir=state) as work:
                query = os.path.join(work, "query.tsq")
                reply = os.path.join(work, "reply.tsr")
                with open(query, "wb") as f:
                    f.write(request)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                                       "-out", reply], capture_output=True)
                if done.returncode != 0:
                    self.send_error(500, "openssl ts failed")
                    return
                with open(reply, "rb") as f:
                    body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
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
