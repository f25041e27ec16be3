#!/usr/bin/env bash
# orvo-release publish into an origin's folder: the order of its steps, what it refuses before
# writing anything, a published file that never changes, rollbacks, and runs killed between two
# steps that leave the old release served and let a second run finish.
# Usage: publish_test.sh PATH_TO_ORVO_RELEASE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"
tool=$(realpath "$1")
enter_work_folder

"$tool" keygen --private-key key.pem >key.out
pinned=$(sed -n 's/^pinned key: //p' key.out)
"$tool" keygen --private-key other-key.pem >/dev/null
printf 'setup build' >setup.exe
printf 'updater build' >updater.exe
now=$(date +%s)
# release VERSION [KEY] [SIGN OPTIONS...]: an installer of its own and the manifest VERSION.yml.
release() {
  local version=$1 key=${2:-key.pem}
  shift 2 || shift
  [ -f "$version.exe" ] || head -c $((1048576 + RANDOM)) /dev/urandom >"$version.exe"
  "$tool" sign --private-key "$key" --installer "$version.exe" --setup-exe setup.exe --updater-exe updater.exe \
    --version "$version" --unchecked-executables "$@" >"$version.yml"
}
release 10.9.1
release 10.9.2
release 10.9.3
mkdir www
download=www/download
published_is() { cmp -s "$download/latest.yml" "$1.yml"; }
# Every name in the folder, temporary ones included, with its content's digest.
snapshot() { (cd "$download" 2>/dev/null && find . -type f -exec sha256sum {} + | sort -k2) || true; }
publish() { run publish --root www --pinned-key "$pinned" "$@"; }

# The first release into an empty root, in the order of its steps.
publish 10.9.1.yml 10.9.1.exe
[[ $rc -eq 0 && ! -s err ]] || failed "first publish: exit $rc: $(cat out err)"
steps=$(cut -d: -f1 out | tr '\n' ' ')
[[ $steps == "manifest installer \"10.9.1.exe\" published release installer installer manifest " ]] ||
  failed "first publish: steps out of order: $(cat out)"
grep -qxF 'published release: none yet' out || failed "first publish: $(cat out)"
grep -qxF "installer: written to download/Orvo-Browser-10.9.1-Setup.exe (temporary name, flushed, renamed)" out ||
  failed "first publish: $(cat out)"
published_is 10.9.1 && cmp -s "$download/Orvo-Browser-10.9.1-Setup.exe" 10.9.1.exe || failed "first publish: files differ"
[[ $(stat -c %a "$download/latest.yml" "$download/Orvo-Browser-10.9.1-Setup.exe" | sort -u) == 644 ]] ||
  failed "first publish: the web server cannot read what was published"
[[ $(snapshot | wc -l) -eq 2 ]] || failed "first publish: more than two files: $(snapshot)"

# A newer release; the older installer stays for clients in the middle of a download.
publish 10.9.2.yml 10.9.2.exe
[[ $rc -eq 0 ]] && published_is 10.9.2 && cmp -s "$download/Orvo-Browser-10.9.1-Setup.exe" 10.9.1.exe ||
  failed "newer release: exit $rc: $(cat out err)"
grep -qxF 'published release: 10.9.1, replaced by a newer one' out || failed "newer release: $(cat out)"

# The same release again (a fresh signature, say): the identical installer is kept.
publish 10.9.2.yml 10.9.2.exe
[[ $rc -eq 0 ]] && grep -qxF "installer: download/Orvo-Browser-10.9.2-Setup.exe is already published, identical; kept" out ||
  failed "same release again: exit $rc: $(cat out err)"

# Refused before anything is written: the folder stays exactly as it was.
before=$(snapshot)
head -c "$(stat -c %s 10.9.3.exe)" /dev/urandom >same-size.exe
head -c -1 10.9.3.exe >short.exe
release 10.9.4 other-key.pem
release 10.9.5 key.pem --issued-at $((now - 40 * 86400)) --valid-days 30
while IFS='|' read -r what args expected; do
  # shellcheck disable=SC2086 # the arguments are words
  publish $args
  [[ $rc -eq 1 && $(cat err) == *"$expected"* ]] || failed "$what: exit $rc: $(cat out err)"
  [[ $(snapshot) == "$before" ]] || failed "$what: the folder changed: $(snapshot)"
done <<'CASES'
a manifest signed with another key|10.9.4.yml 10.9.4.exe|the clients' check: unknown release protocol, key or filename
an expired manifest|10.9.5.yml 10.9.5.exe|release signature expired or not yet valid
an installer of the signed size with other bytes|10.9.3.yml same-size.exe|has another SHA-512 than the manifest signs
an installer one byte short|10.9.3.yml short.exe|bytes, the manifest signs
an older release than the published one|10.9.1.yml 10.9.1.exe|release 10.9.1 is older than the published 10.9.2; --allow-rollback
CASES

# A different file already under the release's name is never replaced, and nothing is published.
cp same-size.exe "$download/Orvo-Browser-10.9.3-Setup.exe"
before=$(snapshot)
publish 10.9.3.yml 10.9.3.exe
[[ $rc -eq 1 && $(cat err) == *"download/Orvo-Browser-10.9.3-Setup.exe is already published with other content"* ]] ||
  failed "changed installer: exit $rc: $(cat out err)"
[[ $(snapshot) == "$before" ]] || failed "changed installer: the folder changed: $(snapshot)"
rm "$download/Orvo-Browser-10.9.3-Setup.exe"

# A rollback on purpose.
publish --allow-rollback 10.9.1.yml 10.9.1.exe
[[ $rc -eq 0 ]] && published_is 10.9.1 && grep -qxF 'published release: 10.9.2, rolled back on purpose' out ||
  failed "--allow-rollback: exit $rc: $(cat out err)"
publish 10.9.2.yml 10.9.2.exe

# killed_after STEP: a publish of 10.9.3 stopped right after STEP and killed there with SIGKILL.
killed_after() {
  ORVO_RELEASE_PUBLISH_PAUSE_AFTER=$1 "$tool" publish --root www --pinned-key "$pinned" 10.9.3.yml 10.9.3.exe \
    >out 2>err &
  local pid=$! state=""
  for _ in $(seq 600); do
    state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [[ $state == T || -z $state ]] && break
    sleep 0.05
  done
  [[ $state == T ]] || failed "publish did not stop after the step $1: $(cat out err)"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
}

killed_after checks
published_is 10.9.2 && [[ ! -e "$download/Orvo-Browser-10.9.3-Setup.exe" ]] ||
  failed "killed after the checks: something was written: $(snapshot)"

killed_after installer
[[ $(tail -n1 out) == "installer: download/Orvo-Browser-10.9.3-Setup.exe checked again: "* ]] ||
  failed "killed after the installer: not where it was expected: $(cat out)"
published_is 10.9.2 || failed "killed after the installer: the old manifest is no longer served"
cmp -s "$download/Orvo-Browser-10.9.3-Setup.exe" 10.9.3.exe || failed "killed after the installer: the installer is not whole"

publish 10.9.3.yml 10.9.3.exe
[[ $rc -eq 0 ]] && published_is 10.9.3 && grep -q "^installer: download/Orvo-Browser-10.9.3-Setup.exe is already published, identical; kept$" out ||
  failed "the second run after a kill: exit $rc: $(cat out err)"

# Usage errors: exit 2, one line on standard error, nothing written.
for args in "" "--pinned-key $pinned 10.9.3.yml 10.9.3.exe" "--root www 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key AAAA 10.9.3.yml 10.9.3.exe" "--root www --pinned-key $pinned 10.9.3.yml" \
  "--root www --pinned-key $pinned --allow-rollback --allow-rollback 10.9.3.yml 10.9.3.exe"; do
  # shellcheck disable=SC2086 # the arguments are words
  run publish $args
  [[ $rc -eq 2 && ! -s out && $(wc -l <err) -eq 1 ]] || failed "publish $args: exit $rc: $(cat out err)"
done
run publish --help
[[ $rc -eq 0 ]] && grep -q -- '--allow-rollback' out || failed "publish --help: exit $rc"

finish_checks
