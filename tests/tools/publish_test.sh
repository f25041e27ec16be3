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
"$tool" keygen --private-key other-key.pem >other-key.out
other_pinned=$(sed -n 's/^pinned key: //p' other-key.out)
key_id=$(sed -n 's/^key id: //p' key.out)
other_key_id=$(sed -n 's/^key id: //p' other-key.out)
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
# publish_as PINNED ARGS...: the same with the pinned key of another build.
publish_as() { run publish --root www --pinned-key "$@"; }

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
release 10.9.6 key.pem --expires-at $((now + 3600))
while IFS='|' read -r what key args expected; do
  # shellcheck disable=SC2086 # the arguments are words
  publish_as "$key" $args
  [[ $rc -eq 1 && $(cat err) == *"$expected"* ]] || failed "$what: exit $rc: $(cat out err)"
  [[ $(snapshot) == "$before" ]] || failed "$what: the folder changed: $(snapshot)"
done <<CASES
a manifest signed with another key|$pinned|10.9.4.yml 10.9.4.exe|the clients' check: unknown release protocol, key or filename; key mismatch: expected key ID $key_id (the pinned key), found key ID $other_key_id (the manifest's)
another key than the published manifest's|$other_pinned|10.9.4.yml 10.9.4.exe|key change: expected key ID $key_id (the published manifest's), found key ID $other_key_id (this manifest's); every client built with the published key would refuse it: --allow-key-change
an expired manifest|$pinned|10.9.5.yml 10.9.5.exe|release signature expired or not yet valid; obtain a fresh signed release; the manifest expired at $(date -u -d @$((now - 10 * 86400)) +%Y-%m-%dT%H:%M:%SZ)
a manifest that expires in an hour|$pinned|10.9.6.yml 10.9.6.exe|the manifest expires at $(date -u -d @$((now + 3600)) +%Y-%m-%dT%H:%M:%SZ), within 24 hours
the same with a shorter bound that it still misses|$pinned|--min-valid-hours 2 10.9.6.yml 10.9.6.exe|within 2 hours
an installer of the signed size with other bytes|$pinned|10.9.3.yml same-size.exe|has another SHA-512 than the manifest signs
an installer one byte short|$pinned|10.9.3.yml short.exe|bytes, the manifest signs
an older release than the published one|$pinned|10.9.1.yml 10.9.1.exe|release 10.9.1 is older than the published 10.9.2; --allow-rollback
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

# paused_after STEP VERSION [ROOT]: a publish of VERSION started in the background and stopped
# right after STEP; its process ID in paused, its streams in VERSION.out and VERSION.err.
paused_after() {
  ORVO_RELEASE_PUBLISH_PAUSE_AFTER=$1 "$tool" publish --root "${3:-www}" --pinned-key "$pinned" "$2.yml" "$2.exe" \
    >"$2.out" 2>"$2.err" &
  paused=$!
  wait_until_stopped "$paused" || failed "publish of $2 did not stop after the step $1: $(cat "$2.out" "$2.err")"
}
# killed_after STEP: a publish of 10.9.3 stopped right after STEP and killed there with SIGKILL.
killed_after() {
  paused_after "$1" 10.9.3
  kill -KILL "$paused"
  wait "$paused" 2>/dev/null || true
  mv 10.9.3.out out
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

# Two publishes at once: the one that comes second waits for the first, then decides on what the
# first published, so a success is never rolled back.
release 10.9.7
release 10.9.8
paused_after checks 10.9.7
"$tool" publish --root www --pinned-key "$pinned" 10.9.8.yml 10.9.8.exe >10.9.8.out 2>10.9.8.err &
second=$!
for _ in $(seq 100); do grep -q '^lock: ' 10.9.8.out && break; sleep 0.05; done
grep -qxF 'lock: another publish into this root is running; waiting for it to finish' 10.9.8.out &&
  kill -0 "$second" 2>/dev/null || failed "a second publish did not wait: $(cat 10.9.8.out 10.9.8.err)"
kill -CONT "$paused"
wait "$paused" && wait "$second" && published_is 10.9.8 ||
  failed "two publishes at once: $(cat 10.9.7.out 10.9.7.err 10.9.8.out 10.9.8.err)"

# The folder download swapped for a copy after the checks: the manifest would land where the origin
# no longer looks, so nothing is published.
release 10.9.9
paused_after installer 10.9.9
mv "$download" www/checked-download
cp -a www/checked-download "$download"
kill -CONT "$paused"
wait "$paused" && failed "a swapped download folder: published: $(cat 10.9.9.out)"
[[ $(cat 10.9.9.err) == *"the folder download was replaced or moved during the run"* ]] && published_is 10.9.8 &&
  cmp -s www/checked-download/latest.yml 10.9.8.yml || failed "a swapped download folder: $(cat 10.9.9.err)"
rm -rf www/checked-download

# A new root under a umask that keeps everything private: the web server can still list and read.
# Then the key change and a short validity on purpose.
mkdir fresh
(umask 077 && "$tool" publish --root fresh --pinned-key "$pinned" 10.9.8.yml 10.9.8.exe >/dev/null) ||
  failed "publish under umask 077"
[[ $(stat -c %a fresh/download) == 755 && $(stat -c %a fresh/download/latest.yml) == 644 ]] ||
  failed "publish under umask 077: $(stat -c '%a %n' fresh/download fresh/download/*)"
run publish --root fresh --pinned-key "$other_pinned" --allow-key-change --allow-rollback 10.9.4.yml 10.9.4.exe
[[ $rc -eq 0 ]] && grep -qxF 'published release: 10.9.8, rolled back on purpose; the key changes on purpose' out ||
  failed "--allow-key-change: exit $rc: $(cat out err)"
run publish --root fresh --pinned-key "$pinned" --allow-key-change --min-valid-hours 0 10.9.6.yml 10.9.6.exe
[[ $rc -eq 0 ]] || failed "--min-valid-hours 0: exit $rc: $(cat out err)"

# Usage errors: exit 2, one line on standard error, nothing written.
for args in "" "--pinned-key $pinned 10.9.3.yml 10.9.3.exe" "--root www 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key AAAA 10.9.3.yml 10.9.3.exe" "--root www --pinned-key $pinned 10.9.3.yml" \
  "--root www --pinned-key $pinned --allow-rollback --allow-rollback 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key $pinned --min-valid-hours -1 10.9.3.yml 10.9.3.exe"; do
  # shellcheck disable=SC2086 # the arguments are words
  run publish $args
  [[ $rc -eq 2 && ! -s out && $(wc -l <err) -eq 1 ]] || failed "publish $args: exit $rc: $(cat out err)"
done
run publish --help
[[ $rc -eq 0 ]] && grep -q -- '--allow-rollback' out || failed "publish --help: exit $rc"

finish_checks
