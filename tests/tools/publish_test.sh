#!/usr/bin/env bash
# orvo-release publish into an origin's folder: the order of its steps, what it refuses before
# writing anything, a published file that never changes, the pinned executables beside the
# installer, rollbacks, runs killed between two steps that leave the old release served and let a
# second run finish, and a lock that no other user can hold.
# Usage: publish_test.sh PATH_TO_ORVO_RELEASE PATH_TO_ORVO_PUBLISH_PAUSING
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/tools/checks.sh
source "$here/checks.sh"
tool=$(realpath "$1")
pausing=$(realpath "$2")
enter_work_folder

"$tool" keygen --private-key key.pem >key.out
pinned=$(sed -n 's/^pinned key: //p' key.out)
"$tool" keygen --private-key other-key.pem >other-key.out
other_pinned=$(sed -n 's/^pinned key: //p' other-key.out)
key_id=$(sed -n 's/^key id: //p' key.out)
other_key_id=$(sed -n 's/^key id: //p' other-key.out)
printf 'setup build' >setup.exe
printf 'updater build' >updater.exe
printf 'setup build, signed anew' >new-setup.exe
printf 'updater build, signed anew' >new-updater.exe
now=$(date +%s)
# release VERSION [KEY] [SIGN OPTIONS...]: an installer of its own and the manifest VERSION.yml,
# pinning $setup_exe and $updater_exe (setup.exe and updater.exe unless set).
release() {
  local version=$1 key=${2:-key.pem}
  shift 2 || shift
  [ -f "$version.exe" ] || head -c $((1048576 + RANDOM)) /dev/urandom >"$version.exe"
  "$tool" sign --private-key "$key" --installer "$version.exe" --setup-exe "${setup_exe:-setup.exe}" \
    --updater-exe "${updater_exe:-updater.exe}" \
    --version "$version" --unchecked-executables "$@" >"$version.yml" 2>/dev/null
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
chmod 600 "$download/latest.yml"
publish 10.9.2.yml 10.9.2.exe
[[ $rc -eq 1 && $(cat err) == "orvo-release: download/latest.yml is mode 600, not readable by others"* ]] ||
  failed "the same release again, served unreadable: exit $rc: $(cat out err)"
chmod 644 "$download/latest.yml"

# Refused before anything is written: the folder stays exactly as it was.
before=$(snapshot)
head -c "$(stat -c %s 10.9.3.exe)" /dev/urandom >same-size.exe
head -c -1 10.9.3.exe >short.exe
release 10.9.4 other-key.pem
release 10.9.5 key.pem --issued-at $((now - 40 * 86400)) --valid-days 30
release 10.9.6 key.pem --expires-at $((now + 3600))
# The latest expiry a manifest can write: refused by its window, and named without overflowing.
sed 's/^orvoStableExpiresAt: .*/orvoStableExpiresAt: 9223372036854775807/' 10.9.3.yml >endless.yml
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
a manifest that never expires|$pinned|endless.yml 10.9.3.exe|to Unix time 9223372036854775807, longer than 90 days
the same with a shorter bound that it still misses|$pinned|--min-valid-hours 2 10.9.6.yml 10.9.6.exe|within 2 hours
an installer of the signed size with other bytes|$pinned|10.9.3.yml same-size.exe|has another SHA-512 than the manifest signs
an installer one byte short|$pinned|10.9.3.yml short.exe|bytes, the manifest signs
an older release than the published one|$pinned|10.9.1.yml 10.9.1.exe|release 10.9.1 is older than the published 10.9.2; --allow-rollback
the longest validity asked for, which no manifest has|$pinned|--min-valid-hours 2160 10.9.3.yml 10.9.3.exe|within 2160 hours
a setup executable that the manifest does not pin|$pinned|--setup-exe new-setup.exe 10.9.3.yml 10.9.3.exe|the setup executable has SHA-256 $(sha256sum new-setup.exe | cut -c1-64), the manifest pins $(sha256sum setup.exe | cut -c1-64) for the setup role
the executables swapped|$pinned|--setup-exe setup.exe --updater-exe setup.exe 10.9.3.yml 10.9.3.exe|the updater executable has SHA-256 $(sha256sum setup.exe | cut -c1-64), the manifest pins $(sha256sum updater.exe | cut -c1-64)
CASES

# The signed executables the manifest pins, beside the installer under their digests' names;
# each kept once there, and the ones an older manifest pinned never removed.
pinned_name() { echo "$download/orvo-$1-$(sha256sum "$2" | cut -c1-64).exe"; }
publish --setup-exe setup.exe --updater-exe updater.exe 10.9.2.yml 10.9.2.exe
[[ $rc -eq 0 ]] && cmp -s "$(pinned_name setup setup.exe)" setup.exe && cmp -s "$(pinned_name updater updater.exe)" updater.exe ||
  failed "the pinned executables: exit $rc: $(cat out err)"
grep -qxF "updater executable: written to ${download#www/}/orvo-updater-$(sha256sum updater.exe | cut -c1-64).exe (temporary name, flushed, renamed)" out &&
  grep -qxF "updater executable: ${download#www/}/orvo-updater-$(sha256sum updater.exe | cut -c1-64).exe checked again: 13 bytes, SHA-256 as the manifest pins" out ||
  failed "the pinned executables: $(cat out)"
[[ $(stat -c %a "$(pinned_name setup setup.exe)" "$(pinned_name updater updater.exe)" | sort -u) == 644 ]] ||
  failed "the pinned executables: not readable by the web server"
publish --updater-exe updater.exe 10.9.2.yml 10.9.2.exe
grep -q "^updater executable: download/orvo-updater-.*\.exe is already published, identical; kept$" out ||
  failed "the pinned executables again: exit $rc: $(cat out err)"
setup_exe=new-setup.exe updater_exe=new-updater.exe release 10.9.10
publish --setup-exe new-setup.exe --updater-exe new-updater.exe 10.9.10.yml 10.9.10.exe
[[ $rc -eq 0 ]] && published_is 10.9.10 && [[ -f $(pinned_name updater new-updater.exe) && -f $(pinned_name updater updater.exe) ]] ||
  failed "new executables: exit $rc: $(cat out err) $(snapshot)"
# Another file under a pinned name, or one the web server cannot read, is refused before the
# manifest goes out.
setup_exe=new-setup.exe updater_exe=new-updater.exe release 10.9.11
mv "$(pinned_name updater new-updater.exe)" moved-aside.exe
printf 'updater build, signed anew!' >"$(pinned_name updater new-updater.exe)"
publish --updater-exe new-updater.exe 10.9.11.yml 10.9.11.exe
[[ $rc -eq 1 && $(cat err) == *"/orvo-updater-$(sha256sum new-updater.exe | cut -c1-64).exe holds other bytes than the updater executable that the manifest pins; a published file never changes"* ]] &&
  published_is 10.9.10 || failed "another file under the pinned name: exit $rc: $(cat out err)"
mv moved-aside.exe "$(pinned_name updater new-updater.exe)"
chmod 600 "$(pinned_name updater new-updater.exe)"
publish --updater-exe new-updater.exe 10.9.11.yml 10.9.11.exe
[[ $rc -eq 1 && $(cat err) == "orvo-release: download/orvo-updater-$(sha256sum new-updater.exe | cut -c1-64).exe is mode 600, not readable by others, so the web server cannot serve it: make it readable (chmod 644) and run publish again" ]] &&
  published_is 10.9.10 || failed "a pinned executable of mode 600: exit $rc: $(cat out err)"
chmod 644 "$(pinned_name updater new-updater.exe)"
cp 10.9.11.exe "$download/Orvo-Browser-10.9.11-Setup.exe" && chmod 600 "$download/Orvo-Browser-10.9.11-Setup.exe"
publish 10.9.11.yml 10.9.11.exe
[[ $rc -eq 1 && $(cat err) == *"download/Orvo-Browser-10.9.11-Setup.exe is mode 600, not readable by others"* ]] &&
  published_is 10.9.10 || failed "an installer of mode 600 copied by hand: exit $rc: $(cat out err)"
rm "$download/Orvo-Browser-10.9.11-Setup.exe"
publish --allow-rollback 10.9.2.yml 10.9.2.exe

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
  "$pausing" "$1" --root "${3:-www}" --pinned-key "$pinned" "$2.yml" "$2.exe" >"$2.out" 2>"$2.err" &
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
grep -q "^lock: .orvo-publish.lock in --root is held by process $paused (\".*orvo-publish-pausing checks --root www .*\"); waiting for it, at most 600 seconds (--lock-wait)$" 10.9.8.out &&
  kill -0 "$second" 2>/dev/null || failed "a second publish did not wait: $(cat 10.9.8.out 10.9.8.err)"
# A third gives up after its own bound and says what holds the lock.
run publish --root www --pinned-key "$pinned" --lock-wait 1 10.9.8.yml 10.9.8.exe
[[ $rc -eq 1 && $(cat err) == "orvo-release: .orvo-publish.lock in --root is still held by process $paused ("*") after 1 seconds (--lock-wait); nothing was published: let it finish, or end it, and run publish again" ]] ||
  failed "a bounded wait for the lock: exit $rc: $(cat out err)"
kill -CONT "$paused"
wait "$paused" && wait "$second" && published_is 10.9.8 ||
  failed "two publishes at once: $(cat 10.9.7.out 10.9.7.err 10.9.8.out 10.9.8.err)"
grep -qx 'lock: taken after [0-9]* seconds' 10.9.8.out || failed "two publishes at once: $(cat 10.9.8.out)"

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
(umask 077 && "$tool" publish --root fresh --pinned-key "$pinned" --updater-exe updater.exe 10.9.8.yml 10.9.8.exe >/dev/null) ||
  failed "publish under umask 077"
[[ $(stat -c %a fresh/download) == 755 && $(stat -c %a fresh/download/* | sort -u) == 644 && $(stat -c %a fresh/.orvo-publish.lock) == 600 ]] ||
  failed "publish under umask 077: $(stat -c '%a %n' fresh/download fresh/download/* fresh/.orvo-publish.lock)"
run publish --root fresh --pinned-key "$other_pinned" --allow-key-change --allow-rollback 10.9.4.yml 10.9.4.exe
[[ $rc -eq 0 ]] && grep -qxF 'published release: 10.9.8, rolled back on purpose; the key changes on purpose' out ||
  failed "--allow-key-change: exit $rc: $(cat out err)"
run publish --root fresh --pinned-key "$pinned" --allow-key-change --min-valid-hours 0 10.9.6.yml 10.9.6.exe
[[ $rc -eq 0 ]] || failed "--min-valid-hours 0: exit $rc: $(cat out err)"

# A lock file that someone else could hold is refused; publish never locks it.
lock=fresh/.orvo-publish.lock
while IFS='|' read -r what make expected; do
  rm -f "$lock"
  eval "$make"
  run publish --root fresh --pinned-key "$pinned" --allow-key-change 10.9.8.yml 10.9.8.exe
  [[ $rc -eq 1 && $(cat err) == "orvo-release: the lock file .orvo-publish.lock in --root $expected: remove it, and publish makes its own (mode 600)" ]] ||
    failed "a lock file $what: exit $rc: $(cat out err)"
done <<CASES
that is a link to a file others can read|ln -s ../www/download/latest.yml "\$lock"|is a symbolic link
that others can open|touch "\$lock" && chmod 644 "\$lock"|is mode 644: other users could open it and hold it
with a second name|touch "\$lock" && chmod 600 "\$lock" && ln "\$lock" fresh/second-name|has other names (hard links)
CASES
rm -f "$lock" fresh/second-name

# Another local user holds every lock it can take on the root, its folders and its files (flock
# and record locks, through every descriptor it can open) while publish completes; its own lock
# file in the root is refused by name.
if [[ $EUID -eq 0 ]]; then
  chmod 755 "$work"
  cat >hold-every-lock.py <<'PY'
import fcntl, os, sys, time
held = []
for folder, dirs, files in os.walk(sys.argv[1]):
    for name in [folder] + [os.path.join(folder, f) for f in files] + [os.path.join(sys.argv[1], ".orvo-publish.lock")]:
        for flags in (os.O_RDONLY, os.O_RDWR | os.O_CREAT):
            try:
                fd = os.open(name, flags)
            except OSError:
                continue
            for lock in (lambda: fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB),
                         lambda: fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)):
                try:
                    lock()
                    held.append(name)
                except OSError:
                    pass
print(len(held), flush=True)
time.sleep(120)
PY
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 hold-every-lock.py www >held.out &
  holder=$!
  for _ in $(seq 100); do [[ -s held.out ]] && break; sleep 0.05; done
  [[ $(cat held.out) -ge 5 ]] || failed "the other user holds too few locks: $(cat held.out)"
  run publish --root www --pinned-key "$pinned" --lock-wait 5 --allow-rollback --setup-exe setup.exe 10.9.8.yml 10.9.8.exe
  [[ $rc -eq 0 ]] || failed "publish while another user holds every lock it can: exit $rc: $(cat out err)"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  touch "$lock" && chmod 600 "$lock" && chown nobody "$lock"
  run publish --root fresh --pinned-key "$pinned" --allow-key-change 10.9.8.yml 10.9.8.exe
  [[ $rc -eq 1 && $(cat err) == "orvo-release: the lock file .orvo-publish.lock in --root belongs to user \"nobody\" (uid 65534), who could hold it and stop every publish: remove it, and publish makes its own (mode 600)" ]] ||
    failed "a lock file of another user's: exit $rc: $(cat out err)"
  rm -f "$lock"
fi

# Usage errors: exit 2, one line on standard error, nothing written.
for args in "" "--pinned-key $pinned 10.9.3.yml 10.9.3.exe" "--root www 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key AAAA 10.9.3.yml 10.9.3.exe" "--root www --pinned-key $pinned 10.9.3.yml" \
  "--root www --pinned-key $pinned --allow-rollback --allow-rollback 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key $pinned --min-valid-hours -1 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key $pinned --min-valid-hours 2161 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key $pinned --min-valid-hours 2562047788015216 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key $pinned --min-valid-hours 9223372036854775807 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key $pinned --lock-wait 86401 10.9.3.yml 10.9.3.exe" \
  "--root www --pinned-key $pinned --setup-exe absent.exe 10.9.3.yml 10.9.3.exe"; do
  # shellcheck disable=SC2086 # the arguments are words
  run publish $args
  [[ $rc -eq 2 && ! -s out && $(wc -l <err) -eq 1 ]] || failed "publish $args: exit $rc: $(cat out err)"
done
run publish --help
[[ $rc -eq 0 ]] && grep -q -- '--allow-rollback' out || failed "publish --help: exit $rc"

finish_checks
