# shellcheck shell=bash
# The assertions of every shell test (sourced): a failed check is one "FAILED: " line on standard
# error and counts; finish_checks ends the test with the verdict.
#   failed TEXT              a check that failed, and why
#   check WHAT COMMAND...    COMMAND must succeed: "ok: WHAT", or a failed check
#   finish_checks            exits 1 with the count when any check failed

failures=0
failed() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

check() {  # what command...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    failed "$what"
  fi
}

finish_checks() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
