# shellcheck shell=bash
# Shared by the publisher tool's end-to-end tests (sourced): the count of failed checks, a run of
# the tool with its streams in files, and the verdict at the end. The sourcing script sets `tool`
# and works in a folder of its own.

failures=0
# Stand-ins for the executables are no Windows builds: sign takes them with --unchecked-executables
# and says so on standard error.
unchecked_warning="orvo-release: warning: --unchecked-executables: the executables' role, key, origin and Authenticode signature were not checked"
failed() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run ARGS...: runs the tool, leaving its streams in the files out and err and its exit code in rc.
# A run that waits for ever (on a FIFO, say) is cut short and fails its check.
run() {
  set +e
  timeout 60 "$tool" "$@" >out 2>err
  rc=$?
  set -e
}

# The value of a "name: value" line of the last run's standard output.
field() { sed -n "s/^$1: //p" out; }

finish_checks() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
