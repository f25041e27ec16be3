# shellcheck shell=bash
# Shared by the curl tests of the release origin and its edge (sourced): one line per check, and
# the count of failed ones in `failures`.

failures=0
check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
