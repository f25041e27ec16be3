#!/usr/bin/env python3
"""orvo-release check-origin against the test origin (tests/origin/origin.py), once for each row of
the response table that the Windows client's tests run too (tests/common/response_cases.json): its
manifest lines, as the updater and as the setup window, must give each row's verdict and message.

    response_rules_test.py ORVO_RELEASE CASES_JSON
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ORIGIN = os.path.join(HERE, "..", "origin")
LINES = {"updater": "manifest as the updater: ", "setup": "manifest as the setup window: "}


def main():
    tool, cases_file = sys.argv[1], sys.argv[2]
    cases = json.load(open(cases_file))["cases"]
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("https_proxy", "no_proxy", "all_proxy")}
    with tempfile.TemporaryDirectory() as work:
        certs = os.path.join(work, "certs")
        subprocess.run(["bash", os.path.join(ORIGIN, "make-certs.sh"), certs], check=True, stdout=subprocess.DEVNULL)
        pinned = subprocess.run([tool, "keygen", "--private-key", os.path.join(work, "key.pem")], check=True,
                                capture_output=True, text=True).stdout
        pinned = next(line[len("pinned key: "):] for line in pinned.splitlines() if line.startswith("pinned key: "))
        manifest = os.path.join(work, "latest.yml")
        with open(manifest, "w") as f:
            f.write("not a signed manifest; the rows judge the response, not its content\n")
        state = os.path.join(work, "origin")
        server = subprocess.Popen([sys.executable, os.path.join(ORIGIN, "origin.py"), "--state", state,
                                   "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
                                   "--manifest", manifest, "--idle-timeout", "120"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port_file = os.path.join(state, "port")
            for _ in range(150):
                if os.path.exists(os.path.join(state, "pid")):
                    break
                time.sleep(0.1)
            origin = "https://127.0.0.1:" + open(port_file).read().strip()
            failures = 0
            for row in cases:
                control = os.path.join(state, "control.json")
                with open(control + ".new", "w") as f:
                    json.dump({"manifest": row["manifest"]}, f)
                os.replace(control + ".new", control)
                out = subprocess.run([tool, "check-origin", "--pinned-key", pinned, "--ca-file",
                                      os.path.join(certs, "ca.pem"), origin], capture_output=True, text=True,
                                     env=env).stdout
                for role, label in LINES.items():
                    want = row[role].replace("{origin}", origin)
                    expected = ("OK      " + label) if want == "ok" else ("FAILED  " + label + want)
                    found = [line for line in out.splitlines() if label in line]
                    good = len(found) == 1 and (found[0].startswith(expected) if want == "ok" else found[0] == expected)
                    if not found and role == "setup" and want != "ok":
                        # A deliberate publication state is a warning of its own that names the
                        # state and quotes the clients' message.
                        found = [line for line in out.splitlines() if line.startswith("WARNING publication state: ")]
                        good = len(found) == 1 and found[0].endswith(", which shows: " + want)
                    if not good:
                        failures += 1
                        print(f"{row['name']} as the {role}: want {expected!r}, got {found!r}")
            print(f"{len(cases)} responses, {failures} differing verdicts")
            return 1 if failures else 0
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
