#!/usr/bin/env bash
# Wine prefix hook: makes the prefix's current user trust the test CA.
#   trust-test-ca.sh PREFIX TRUST_TEST_CA_EXE CA.der
set -euo pipefail
prefix=$1
program=$2
ca=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wine "$program" "$(winepath -w "$ca")"
