# shellcheck shell=bash
# Shared by the publisher tool's end-to-end tests (sourced): the assertions of every shell test
# and a run of the tool with its streams in files. The sourcing script sets `tool` and works in a
# folder of its own.
# shellcheck source=tests/common/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"

# Stand-ins for the executables are no Windows builds: sign takes them with --unchecked-executables
# and says so on standard error.
unchecked_warning="orvo-release: warning: --unchecked-executables: the executables' role, key, origin and Authenticode signature were not checked"

# A folder of the test's own as the working folder, removed when the test ends.
enter_work_folder() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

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

# Waits up to a minute for the process PID to stop (where the tool pauses itself after a step)
# or to end; true when it stopped.
wait_until_stopped() {  # pid
  local state=""
  for _ in $(seq 1200); do
    state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null || true)
    [[ $state == T || -z $state ]] && break
    sleep 0.05
  done
  [[ $state == T ]]
}
