#!/usr/bin/env python3
"""The real orvo-updater.exe end to end under Wine, against the loopback test release origin.

    updater_scenarios.py CONFIG [NAME...]   run the named scenarios (all when none is named)
    updater_scenarios.py --list             print "NAME TIMEOUT" for each scenario

A scenario with a volume of its own (disk_mib) runs again through unshare in a mount namespace
of its own ("--inside-namespace CONFIG NAME"), which needs root.

CONFIG is the JSON file that tests/scenarios/CMakeLists.txt generates: where Wine, the harness,
both executables, the stand-in installer and its packer, the release tool and key, the origin
and its certificates, and the scenarios' work folder are. WINEPREFIX (a prefix that trusts the
test CA) comes from the environment.

For each scenario the driver packs the stand-in installer as the release, signs its manifest,
starts origin.py on the port the updater is built for, and runs the updater once through
orvo_scenario_harness.exe, which sets the registry, plays the browser and reports what it sees
in the prefix. Without DISPLAY the updater's error box returns at once, so its fatal path runs
unattended. Then it judges the exit code, standard error, the registry, the staging folder, the
installer's command line and the requests the origin received.
"""

import base64
import dataclasses
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
ORIGIN_PORT = 47443
ORIGIN_URL = f"https://127.0.0.1:{ORIGIN_PORT}"
# Every request carries these, once each, in this order; the updater never sends the setup
# generation.
PROTOCOL_HEADERS = [
    ("X-Orvo-Update-Protocol", "ed25519-v1"),
    ("X-Orvo-Client-Platform", "win32"),
    ("X-Orvo-Client-Arch", "x64"),
    ("X-Orvo-Client-Version", "10.8.6"),
    ("Cache-Control", "no-cache"),
    ("Accept-Encoding", "identity"),
]
# What WinHTTP adds by itself.
CLIENT_HEADERS = {"host", "user-agent", "connection"}
UPDATER_ARGUMENTS = " --updated /S --force-run"
WINE_DIAGNOSTIC = re.compile(rb"^(?:[0-9a-f]{4}:(?:err|fixme|warn|trace):|wine: |err:|fixme:|warn:)")
BROWSER_WAIT_SECONDS = 60

DEFAULT_FLAGS = ("-current", "10.9.0", "-parent-pid", "{parent}")


@dataclasses.dataclass(frozen=True)
class Scenario:
    name: str
    error: str | None  # the fatal message; None: the update succeeds
    installed: str | None = "10.9.0"  # registered before the run; None: nothing is
    flags: tuple = DEFAULT_FLAGS  # "{parent}" and "{payload}" are filled in
    release: str = "10.9.1"
    size: int = MIB
    # publisher: the release tool with the real executables; swapped: their digests swapped;
    # other-key: a key the updater does not pin; expired, not-yet-valid: a window off the clock;
    # by-hand: written and signed here, for what the tool refuses to sign; release-command:
    # orvo-release release from the unsigned builds (the updater runs its signed copy)
    signing: str = "publisher"
    # The executables as a release ships them, Authenticode-signed (authenticode_signing leaves
    # them in signed_executables): the updater runs the signed file, and the release tool signs
    # the manifest over both with every check on the executables.
    authenticode: bool = False
    tampered: bool = False  # the origin serves the installer with one byte changed
    control: dict | None = None  # origin.py's control.json
    payload: str | None = None  # "copy" or "changed-copy" of the installer for "{payload}"
    parent: str = "gone"  # the harness's --parent
    hold_lock: bool = False
    requests: tuple = ("manifest",)  # what the origin receives, in order
    stages: bool = False  # gets as far as the staging root
    while_waiting: bool = False  # a second updater runs while this one waits for the browser
    # The updater runs from a Downloads folder beside a planted netapi32.dll that Wine prefers to
    # its own, with the switches that crypto libraries read from the environment set (HOSTILE_VARIABLES).
    hostile_environment: bool = False
    # (path, content) of files planted at the root of the updater's current drive, in a prefix of
    # the scenario's own, under a +file trace (see OwnDrive)
    unix_files: tuple = ()
    linger_ms: int = 0  # the installer's file stays open this long after it exits (pack-standin.py)
    left_behind: bool = False  # earlier runs left folders in the staging root, one with a partial installer
    # Planted in the staging root by someone else. "aliases": names that path normalisation or a
    # link would turn into a way out of the root (a trailing-dot alias beside a link, one beside a
    # folder in another letter case, links inside a left-over folder); "crowded": a left-over
    # folder of CROWDED_FILES files, more than one sweep may take
    staging_layout: str | None = None
    local_app_data: bool = True  # False: the updater runs without %LocalAppData%
    # "tinyproxy": HTTPS_PROXY names Debian's tinyproxy; "tinyproxy-credentials": the same with a
    # user and password in the value, which the updater refuses without showing the password
    proxy: str | None = None
    # The updater's port is the edge's (deploy/nginx/orvo-release-edge.conf), with the reference
    # nginx origin behind it on a port of its own.
    edge: bool = False
    installer_ms: int = 0  # the installer runs this long before it installs, as a real one works first
    # What befalls the run (FAULTS): "kill" (in the phase kill_in, then the next runs), "fill-disk"
    # (while the installer downloads), "restart-origin" (mid-body), "at-once" (a second updater
    # started with the first), "again" (nothing; the next run after the failure must complete)
    fault: str | None = None
    kill_in: str | None = None  # a key of PHASES
    # %LocalAppData% is a volume of this many MiB of its own (a tmpfs in a mount namespace of the
    # scenario's own, with a wineserver of its own that sees it)
    disk_mib: int | None = None

    @property
    def timeout(self):
        run = BROWSER_WAIT_SECONDS + 90 if self.while_waiting else 90
        if self.fault:
            run += 120  # the runs after the first
        return run + OwnDrive.PREFIX_SECONDS if self.unix_files else run

    @property
    def judged_by_fault(self):
        """The first run's outcome is the fault's to judge: a kill, or a race of two updaters."""
        return self.fault in ("kill", "at-once")


FULL_RUN = dict(requests=("manifest", "installer"), stages=True)
# Environment switches of crypto libraries, none of which may change a run: libgcrypt's FIPS mode
# (which refuses Ed25519), and nettle's processor-feature override (instructions the processor
# may lack) and its report of the code it chose (lines on standard error, which a run must keep
# clean). The executables' own build of nettle has no such switch.
HOSTILE_VARIABLES = {"LIBGCRYPT_FORCE_FIPS_MODE": "1", "NETTLE_FAT_OVERRIDE": "sha_ni,aesni,pclmul",
                     "NETTLE_FAT_VERBOSE": "1"}
# The crypto library's Unix configuration files, as a local user could plant them.
LINK_TO_ITSELF = object()
HWF_DENY_ALL = ("etc/gcrypt/hwf.deny", "all\n")  # denies the processor's hashing instructions: every hash slows
FIPS_FILE = ("etc/gcrypt/fips_enabled", "1\n")  # switches the library's mode
FIPS_PROC = ("proc/sys/crypto/fips_enabled", "1\n")  # the same; read only without the one above
# A proc file that fails to open for another reason than its absence, while /proc/version is
# there, makes the library abort the process.
FIPS_PROC_LOOP = ("proc/sys/crypto/fips_enabled", LINK_TO_ITSELF)
PROC_VERSION = ("proc/version", "Linux\n")
CROWDED_FILES = 100_000

LOCK_MESSAGE = b"another Orvo install or update is running\n"
ALREADY_INSTALLED = b"refusing to install an older or already-installed Orvo release\n"
INSTALLER_URL = f"GET {ORIGIN_URL}/download/Orvo-Browser-10.9.1-Setup.exe: "
CUT_OFF = INSTALLER_URL + "the connection to the Orvo release server was cut off; try again"
# The folder a full disk names: the staging root before the download, the run's own folder during it.
NO_ROOM = "not enough disk space in {folder} for the Orvo installer (16 MiB); free some space and try again"


SCENARIOS = [
    # Updates.
    Scenario("update", None, parent="exits", **FULL_RUN),
    Scenario("update_64_mib", None, size=64 * MIB, **FULL_RUN),
    Scenario("update_with_signed_executables", None, parent="exits", authenticode=True, **FULL_RUN),
    Scenario("cached_payload", None, flags=DEFAULT_FLAGS + ("-payload", "{payload}"), payload="copy",
             requests=("manifest",), stages=True),
    Scenario("cached_payload_changed", None, flags=DEFAULT_FLAGS + ("-payload", "{payload}"),
             payload="changed-copy", **FULL_RUN),
    Scenario("update_in_a_hostile_environment", None, hostile_environment=True,
             unix_files=(HWF_DENY_ALL, FIPS_FILE, FIPS_PROC), **FULL_RUN),
    # Without the FIPS switch in the environment and without /etc/gcrypt/fips_enabled the crypto
    # library would go on to the file in /proc.
    Scenario("update_beside_unix_configuration_files", None, unix_files=(HWF_DENY_ALL, FIPS_PROC_LOOP, PROC_VERSION),
             **FULL_RUN),
    # Refusals before the network.
    Scenario("no_flags", "invalid release version", flags=(), requests=()),
    Scenario("no_parent", "launch Orvo updates from the browser", flags=("-current", "10.9.3"), requests=()),
    Scenario("install_running", "another Orvo install or update is running", hold_lock=True, requests=()),
    # Refusals of the signed release.
    Scenario("older_release", "refusing to install an older or already-installed Orvo release",
             installed="10.9.2", flags=("-current", "10.9.2", "-parent-pid", "{parent}")),
    Scenario("equal_release", "refusing to install an older or already-installed Orvo release",
             installed="10.9.1", flags=("-current", "10.9.1", "-parent-pid", "{parent}")),
    # The running browser is newer than what Windows has registered: it sets the bar.
    Scenario("older_than_running_browser", "refusing to install an older or already-installed Orvo release",
             flags=("-current", "10.9.2", "-parent-pid", "{parent}")),
    Scenario("below_security_baseline", "release is below the installer security baseline",
             installed=None, flags=("-current", "10.8.4", "-parent-pid", "{parent}"), release="10.8.5",
             signing="by-hand"),
    Scenario("expired", "release signature expired or not yet valid; obtain a fresh signed release",
             signing="expired"),
    Scenario("not_yet_valid", "release signature expired or not yet valid; obtain a fresh signed release",
             signing="not-yet-valid"),
    Scenario("other_key", "unknown release protocol, key or filename", signing="other-key"),
    # The setup build's digest where the updater's belongs, and the reverse.
    Scenario("swapped_binary_digests", "this installer/updater does not match the publisher's locked binary",
             signing="swapped"),
    Scenario("tampered_installer", "installer SHA-512 verification failed", tampered=True, **FULL_RUN),
    # Faults of the release server.
    Scenario("manifest_not_found", "Orvo release server returned HTTP 404",
             control={"manifest": {"status": 404, "text": "not here"}}),
    # A publication state means something to the setup window only.
    Scenario("publication_state_ignored", "Orvo release server returned HTTP 503",
             control={"manifest": {"status": 503, "code": "setup_migration_pending"}}),
    Scenario("download_longer_than_signed", "download size differs from signed release",
             control={"files": {"declare": "+1"}}, **FULL_RUN),
    # Nothing stays behind: an installer whose file is still in use for a moment after it exits
    # (a scanner, say) does not keep the run folder; folders that earlier runs left (a killed run's
    # partial installer) go right after the lock is taken, even when the run is refused; and
    # without %LocalAppData% nothing is swept and the run fails where it needs the staging root.
    Scenario("installer_file_in_use_after_exit", None, linger_ms=500, **FULL_RUN),
    Scenario("earlier_runs_swept", "launch Orvo updates from the browser", flags=("-current", "10.9.3"),
             requests=(), left_behind=True, stages=True),
    Scenario("no_local_app_data", "%LocalAppData% is not defined", local_app_data=False),
    # What others plant in the staging root: nothing outside it is removed, and the update goes on;
    # a huge left-over folder is taken in part, the rest left for later runs.
    Scenario("staging_root_aliases_and_links", None, staging_layout="aliases", **FULL_RUN),
    Scenario("staging_root_crowded", None, staging_layout="crowded", **FULL_RUN),
    # Through a real proxy's CONNECT tunnel; proxy credentials are refused before any connection.
    Scenario("update_through_tinyproxy", None, proxy="tinyproxy", **FULL_RUN),
    # Through the caching edge in front of the nginx origin, as a deployment for millions runs.
    Scenario("update_through_the_edge", None, edge=True, **FULL_RUN),
    # A release made by orvo-release release from the unsigned builds, through the edge.
    Scenario("update_from_the_release_command", None, signing="release-command", edge=True, **FULL_RUN),
    Scenario("proxy_credentials_refused", "HTTPS_PROXY holds proxy credentials, which this installer cannot use",
             proxy="tinyproxy-credentials", requests=()),
    # The browser never exits: the updater gives up after its bound, holding the install lock
    # and its staged installer until then.
    Scenario("browser_stays_open", "Orvo did not close for the update; reopen Orvo and retry",
             parent="running", while_waiting=True, **FULL_RUN),
    # A kill in each phase of an update (the updater ended as a crash would end it), then the run a
    # user starts next: it completes and leaves nothing, and never are two installers at work.
    Scenario("killed_while_fetching_the_manifest", None, fault="kill", kill_in="manifest",
             control={"manifest": {"header_delay": 20}}, **FULL_RUN),
    Scenario("killed_while_downloading", None, fault="kill", kill_in="download", size=16 * MIB,
             control={"files": {"rate": 4 * MIB}}, **FULL_RUN),
    Scenario("killed_while_waiting_for_the_browser", None, fault="kill", kill_in="browser-wait", parent="running",
             **FULL_RUN),
    Scenario("killed_while_proving_the_installer", None, fault="kill", kill_in="proof", size=64 * MIB, **FULL_RUN),
    # The installer outlives the killed updater; a run meanwhile is refused as by the lock.
    Scenario("killed_while_the_installer_runs", None, fault="kill", kill_in="launch", installer_ms=8000,
             **FULL_RUN),
    Scenario("killed_after_the_installer_ended", None, fault="kill", kill_in="confirmation", **FULL_RUN),
    # A full disk: too small for the installer from the start (nothing of it is written), or filled
    # by someone else during the download.
    Scenario("disk_too_small", NO_ROOM.format(folder="{staging_root}"), size=16 * MIB, disk_mib=8, stages=True),
    Scenario("disk_fills_during_download", NO_ROOM.format(folder="{run_folder}"), size=16 * MIB, disk_mib=40,
             fault="fill-disk", control={"files": {"rate": 4 * MIB}}, **FULL_RUN),
    # The network in the middle of the body: a reset, and the origin stopped and started again.
    Scenario("connection_reset_mid_body", CUT_OFF, fault="again", control={"files": {"reset_after": MIB // 2}},
             **FULL_RUN),
    Scenario("origin_restarted_mid_body", "installer download incomplete", fault="restart-origin", size=16 * MIB,
             control={"files": {"rate": 4 * MIB}}, **FULL_RUN),
    Scenario("two_updaters_at_once", None, fault="at-once", **FULL_RUN),
]


def windows_path(path, drive_root="/"):
    # Wine's Z: drive is the host's root, or a folder of the scenario's in a prefix of its own.
    return "Z:\\" + os.path.relpath(os.path.abspath(path), drive_root).replace("/", "\\")


def run(command):
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done


class Release:
    """Makes the release a scenario asks for, in the folder the origin serves."""

    def __init__(self, config, folder):
        self.config = config
        self.folder = folder

    def pack(self, version, size, record, linger_ms, runs, delay_ms):
        """record, runs: the Windows paths where the installer writes its command line and appends
        its start and end."""
        installer = os.path.join(self.folder, f"Orvo-Browser-{version}-Setup.exe")
        run([sys.executable, self.config["packer"], self.config["standin"], installer, "--size", str(size),
             "--version", version, "--record-command-line", record, "--linger-ms", str(linger_ms),
             "--record-runs", runs, "--phase-delay-ms", str(delay_ms)])
        return installer

    def sign(self, scenario, installer):
        if scenario.signing == "release-command":
            return release_by_command(self.config, self.folder, installer, scenario.release)
        if scenario.signing == "by-hand":
            return sign_by_hand(self.config["release_key"], installer, scenario.release,
                                self.config["setup"], self.config["updater"])
        key = self.config["release_key"]
        setup, updater = executables(self.config, scenario)
        # The tree's own builds are not Authenticode-signed, and the tool would refuse to sign
        # what the refusals below need; the clients' checks are what those scenarios test.
        extra = [] if scenario.authenticode else ["--allow-unsigned"]
        now = int(time.time())
        if scenario.signing == "swapped":
            setup, updater = updater, setup
            extra = ["--unchecked-executables"]
        elif scenario.signing == "other-key":
            extra = ["--unchecked-executables"]
            key = os.path.join(self.folder, "..", "other-key.pem")
            run([self.config["release_tool"], "keygen", "--private-key", key])
        elif scenario.signing == "expired":
            extra += ["--issued-at", str(now - 7200), "--expires-at", str(now - 3600)]
        elif scenario.signing == "not-yet-valid":
            extra += ["--issued-at", str(now + 3600), "--expires-at", str(now + 7200)]
        else:
            assert scenario.signing == "publisher", scenario.signing
        return run([self.config["release_tool"], "sign", "--private-key", key, "--installer", installer,
                    "--setup-exe", setup, "--updater-exe", updater, "--version", scenario.release] + extra).stdout


def executables(config, scenario):
    if scenario.signing == "release-command":
        made = os.path.join(config["work"], scenario.name, f"release-{scenario.release}")
        return os.path.join(made, "orvo-setup.exe"), os.path.join(made, "orvo-updater.exe")
    if scenario.authenticode:
        return (os.path.join(config["signed_executables"], "orvo-setup.exe"),
                os.path.join(config["signed_executables"], "orvo-updater.exe"))
    return config["setup"], config["updater"]


class CodeSigning:
    """What orvo-release release signs the executables with here: a code-signing CA with its
    certificate and key in files, and the loopback time-stamp authority, which is stopped by its
    process ID."""

    def __init__(self, config, folder):
        publishing = os.path.join(os.path.dirname(os.path.dirname(config["origin"])), "publishing")
        self.pki = os.path.join(folder, "pki")
        run(["bash", os.path.join(publishing, "code-signing-pki.sh"), self.pki])
        state = os.path.join(folder, "tsa")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(publishing, "timestamp_authority.py"), "--state", state,
             "--cert", os.path.join(self.pki, "tsa.pem"), "--key", os.path.join(self.pki, "tsa.key"),
             "--ca", os.path.join(self.pki, "tsa-ca.pem")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port_file = os.path.join(state, "port")
            for _ in range(100):
                if os.path.exists(port_file) and os.path.getsize(port_file):
                    break
                time.sleep(0.1)
            with open(port_file) as f:
                self.url = "http://127.0.0.1:" + f.read().strip()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        stop_process(self.process)


def pinned_key_of(config):
    """The pinned key of the test release key, as the executables are built with it."""
    listing = run([config["release_tool"], "pubkey", "--private-key", config["release_key"]]).stdout.decode()
    return re.search(r"^pinned key: (\S+)$", listing, re.M).group(1)


def release_file_text(config, signing, version, installer, root, setup, updater, extra=""):
    """A release file for orvo-release release: the builds, the signing of `signing`, the test
    manifest key, and publish into `root`; `extra` is appended as it stands."""
    # JSON's strings are TOML's basic strings.
    text = json.dumps
    return f"""version = {text(version)}
valid-days = 14
installer = {text(installer)}
[executables]
setup = {text(setup)}
updater = {text(updater)}
[code-signing]
certificate = {text(os.path.join(signing.pki, "signer.pem"))}
private-key = {text(os.path.join(signing.pki, "signer.key"))}
timestamp-urls = [{text(signing.url)}]
ca-file = {text(os.path.join(signing.pki, "ca.pem"))}
tsa-ca-file = {text(os.path.join(signing.pki, "tsa-ca.pem"))}
[manifest-key]
private-key = {text(config["release_key"])}
[publish]
root = {text(root)}
origin = {text(ORIGIN_URL)}
pinned-key = {text(pinned_key_of(config))}
{extra}"""


def release_by_command(config, release_folder, installer, version):
    """The release as orvo-release release makes it from the unsigned builds: signed copies (a
    file key, the loopback time-stamp authority), their checks, the manifest, and publish into a
    root of its own; the manifest it published is returned for the origin to serve."""
    folder = os.path.dirname(release_folder)
    signing = CodeSigning(config, folder)
    try:
        served = os.path.join(folder, "served")
        os.makedirs(served)
        release_file = os.path.join(folder, "release.toml")
        with open(release_file, "w") as f:
            f.write(release_file_text(config, signing, version, installer, served, config["setup"], config["updater"]))
        run([config["release_tool"], "release", release_file])
    finally:
        signing.stop()
    with open(os.path.join(folder, "served", "download", "latest.yml"), "rb") as f:
        return f.read()


def sign_by_hand(key, installer, version, setup, updater):
    """A manifest the release tool will not write, signed with the test key through OpenSSL."""
    with open(installer, "rb") as f:
        data = f.read()
    sha512 = base64.b64encode(hashlib.sha512(data).digest()).decode()
    public = run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"]).stdout
    digests = []
    for path in (setup, updater):
        with open(path, "rb") as f:
            digests.append(hashlib.sha256(f.read()).hexdigest())
    now = int(time.time())
    fields = {
        "version": version,
        "path": f"Orvo-Browser-{version}-Setup.exe",
        "sha512": sha512,
        "size": len(data),
        "issuedAt": now - 60,
        "expiresAt": now + 3600,
        "setupSha256": digests[0],
        "updaterSha256": digests[1],
    }
    installer_text = "orvo-update-v1\n" + "".join(
        f"{k}={fields[k]}\n" for k in ("version", "path", "sha512", "size"))
    stable_text = "orvo-stable-windows-v1\n" + "".join(f"{k}={v}\n" for k, v in fields.items())

    def signature(text):
        with tempfile.NamedTemporaryFile() as message:
            message.write(text.encode())
            message.flush()
            signed = run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message.name]).stdout
        assert len(signed) == 64
        return base64.b64encode(signed).decode()

    lines = [
        ("version", version), ("path", fields["path"]), ("sha512", sha512), ("orvoUpdateSchema", "1"),
        ("orvoUpdateAlgorithm", "ed25519-sha512-v1"), ("orvoUpdateKeyId", hashlib.sha256(public).hexdigest()[:32]),
        ("orvoUpdateSize", fields["size"]), ("orvoUpdateSignature", signature(installer_text)),
        ("orvoStableSchema", "1"), ("orvoStableIssuedAt", fields["issuedAt"]),
        ("orvoStableExpiresAt", fields["expiresAt"]), ("orvoStableSetupSha256", fields["setupSha256"]),
        ("orvoStableUpdaterSha256", fields["updaterSha256"]), ("orvoStableSignature", signature(stable_text)),
    ]
    return "".join(f"{k}: {v}\n" for k, v in lines).encode()


def flip_middle_byte(path):
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0xFF]))


def stop_process(process):
    """Ends a server this driver started, by its process ID."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Origin:
    """origin.py on the updater's port, started and stopped by its process ID."""

    # CTest keeps this tree's users of the port apart; another test tree on the same machine
    # may hold it for a while.
    PORT_WAIT_SECONDS = 120

    def __init__(self, config, state, release_folder, port=ORIGIN_PORT):
        self.state = state
        self.port = port
        os.makedirs(state)
        command = [sys.executable, config["origin"], "--state", state, "--port", str(port),
                   "--cert", os.path.join(config["certs"], "server.pem"),
                   "--key", os.path.join(config["certs"], "server.key"),
                   "--manifest", os.path.join(release_folder, "latest.yml"), "--files", release_folder,
                   # Outlives the quiet minute of the browser wait; gone soon after a killed run.
                   "--idle-timeout", str(BROWSER_WAIT_SECONDS + 60)]
        self.start(command, os.path.join(state, "server.log"))

    def restart(self):
        """Stops the server, connections in the middle of a body included, and starts it again
        with the same state: its log goes on."""
        self.stop()
        os.remove(os.path.join(self.state, "pid"))
        self.start(self.process.args, os.path.join(self.state, "server.log"))

    def start(self, command, log_path):
        port_deadline = time.monotonic() + self.PORT_WAIT_SECONDS
        while True:
            with open(log_path, "wb") as log:
                self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            if self.listening():
                return
            self.stop()
            with open(log_path, encoding="utf-8", errors="replace") as f:
                log_text = f.read()
            if "Address already in use" not in log_text or time.monotonic() > port_deadline:
                raise RuntimeError(f"the test origin did not start on port {self.port}:\n{log_text}")
            time.sleep(1)

    def listening(self):
        deadline = time.monotonic() + 15
        while not os.path.exists(os.path.join(self.state, "pid")):
            if self.process.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def control(self, settings):
        with open(os.path.join(self.state, "control.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f)

    def requests(self):
        try:
            with open(os.path.join(self.state, "requests.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def stop(self):
        stop_process(self.process)


class EdgeInFront:
    """The reference nginx origin on a free port serving the release folder, and the edge in front
    of it on the updater's port; both started and stopped by their runners in deploy/nginx."""

    DEPLOY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "nginx")
    REQUEST = re.compile(r'"(\S+) (\S+) HTTP/[0-9.]+" (\d+) \d+ cache=(\S+) origin=(\S+)')

    def __init__(self, config, state, release_folder):
        os.makedirs(os.path.join(state, "www"))
        os.symlink(os.path.abspath(release_folder), os.path.join(state, "www", "download"))
        self.origin_state = os.path.join(state, "origin")
        self.edge_state = os.path.join(state, "edge")
        cert, key = os.path.join(config["certs"], "server.pem"), os.path.join(config["certs"], "server.key")
        origin_port = free_port("127.0.0.1")
        self.runners = []
        run(["bash", os.path.join(self.DEPLOY, "loopback-origin.sh"), "start", self.origin_state, str(origin_port), cert, key,
             os.path.join(state, "www")])
        self.runners.append(("loopback-origin.sh", self.origin_state))
        run(["bash", os.path.join(self.DEPLOY, "loopback-edge.sh"), "start", self.edge_state, str(ORIGIN_PORT), cert, key,
             f"https://127.0.0.1:{origin_port}", os.path.join(config["certs"], "ca.pem")])
        self.runners.append(("loopback-edge.sh", self.edge_state))

    def requests(self):
        """What the updater asked the edge, with the edge's cache status and the origin's answer;
        the edge's log holds no headers, which the other scenarios check."""
        with open(os.path.join(self.edge_state, "logs", "access.log"), encoding="utf-8", errors="replace") as f:
            return [dict(zip(("method", "path", "status", "cache", "origin"), m.groups()))
                    for m in map(self.REQUEST.search, f) if m]

    def origin_paths(self):
        with open(os.path.join(self.origin_state, "logs", "access.log"), encoding="utf-8", errors="replace") as f:
            return [line.split('"')[1].split(" ")[1] for line in f if '"' in line]

    def stop(self):
        for script, state in reversed(self.runners):
            subprocess.run(["bash", os.path.join(self.DEPLOY, script), "stop", state], capture_output=True)


def free_port(address):
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


class TinyProxy:
    """Debian's tinyproxy in the foreground on a free loopback port, tunnelling to the origin's
    port only; started and stopped by its process ID.

    It listens on 127.0.0.2: Wine's WinHTTP opens no tunnel through a proxy whose host name is the
    origin's (127.0.0.1), whatever the ports, and sends its TLS handshake to the proxy instead."""

    ADDRESS = "127.0.0.2"
    USER, PASSWORD = "orvo", "s3cret-pass"

    def __init__(self, folder, credentials):
        os.makedirs(folder)
        self.log_path = os.path.join(folder, "tinyproxy.log")
        self.credentials = credentials
        for _ in range(5):
            self.port = free_port(self.ADDRESS)
            config = os.path.join(folder, "tinyproxy.conf")
            with open(config, "w", encoding="utf-8") as f:
                f.write(f"Port {self.port}\nListen {self.ADDRESS}\nTimeout 60\nMaxClients 10\nAllow 127.0.0.0/8\n"
                        f"ConnectPort {ORIGIN_PORT}\nLogLevel Connect\n")
                if credentials:
                    f.write(f"BasicAuth {self.USER} {self.PASSWORD}\n")
            with open(self.log_path, "wb") as log:
                self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdin=subprocess.DEVNULL,
                                                stdout=log, stderr=subprocess.STDOUT)
            if self.listening():
                return
            self.stop()
        raise RuntimeError("tinyproxy did not start: " + open(self.log_path, errors="replace").read())

    def listening(self):
        deadline = time.monotonic() + 10
        while self.process.poll() is None and time.monotonic() < deadline:
            try:
                socket.create_connection((self.ADDRESS, self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.1)
        return False

    def url(self):
        who = f"{self.USER}:{self.PASSWORD}@" if self.credentials else ""
        return f"http://{who}{self.ADDRESS}:{self.port}"

    def requests(self):
        """The request lines tinyproxy received, such as "CONNECT 127.0.0.1:47443 HTTP/1.1"."""
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return re.findall(r"Request \(file descriptor [0-9]+\): (.*)$", f.read(), re.MULTILINE)

    def stop(self):
        stop_process(self.process)


class OwnDrive:
    """A Wine prefix of the scenario's own whose Z: drive is the scenario's folder instead of the
    host's root, with the crypto library's Unix configuration files planted at its root.

    The crypto library looks for configuration at fixed Unix paths. On Windows such a path names a
    folder at the root of the current drive, where any local user may create it; Wine looks it up
    below Z:. So the program runs with its current folder on Z: and both readings point at the
    planted files, without touching the host or the shared prefix. The program must never even
    look at them, which a +file trace shows."""

    PREFIX_SECONDS = 150  # making the prefix and trusting the test CA in it
    # A configuration file of the crypto library in a trace line, by a Unix or a Windows path.
    NAME = re.compile(r"etc[\\/]+gcrypt[\\/]+[a-z_.]+|proc[\\/]+(?:sys[\\/]+crypto[\\/]+[a-z_]+|version)",
                      re.IGNORECASE)

    @classmethod
    def named(cls, trace):
        """The configuration files that the trace lines name, as the planted paths do."""
        return sorted({re.sub(r"[\\/]+", "/", m.group(0)).lower() for m in map(cls.NAME.search, trace) if m})

    def __init__(self, config, root, planted):
        self.config = config
        self.root = root
        self.prefix = os.path.join(root, "prefix")
        hooks = [hook for hook in config["prefix_hooks"].split(";") if hook]
        run(["bash", config["prefix_script"], "init", self.prefix, *hooks])
        # Stopped, so that the next start reads the drive afresh.
        self.stop()
        drive = os.path.join(self.prefix, "dosdevices", "z:")
        os.remove(drive)
        os.symlink(root, drive)
        for name, content in planted:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if content is LINK_TO_ITSELF:
                os.symlink(os.path.basename(path), path)
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(content)
        # What the run starts must be on the drive; the harness starts its stand-in browser from
        # its own folder.
        os.makedirs(os.path.join(root, "bin"))
        self.harness, _ = [self.copy(config[name]) for name in ("harness", "child")]

    def copy(self, program):
        path = os.path.join(self.root, "bin", os.path.basename(program))
        shutil.copyfile(program, path)
        return path

    def stop(self):
        run(["bash", self.config["prefix_script"], "stop", self.prefix])


class Harness:
    def __init__(self, config, proxy=None):
        self.config = config
        self.environment = dict(os.environ)
        self.environment.pop("DISPLAY", None)
        self.updater = config["updater"]
        self.program = config["harness"]
        self.drive_root = "/"
        self.folder = None  # the current folder on the Unix side; None: the driver's
        for name in ("HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
            self.environment.pop(name, None)
        if proxy:
            self.environment["HTTPS_PROXY"] = proxy

    def start(self, options, stderr_file, arguments):
        command = [self.config["wine"], self.program, *options, "--stderr", self.windows_path(stderr_file), "--",
                   self.windows_path(self.updater), *arguments]
        # Files, not pipes: a desktop process that Wine starts on the way may inherit them and
        # outlive the harness.
        with open(stderr_file + ".harness", "wb") as out:
            return subprocess.Popen(command, env=self.environment, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, cwd=self.folder)

    def windows_path(self, path):
        return windows_path(path, self.drive_root)

    def put_on(self, drive):
        """Runs from the drive in its prefix under a +file trace; the updater is copied there
        unless it is there already."""
        if os.path.commonpath([os.path.abspath(self.updater), drive.root]) != drive.root:
            self.updater = drive.copy(self.updater)
        self.program = drive.harness
        self.drive_root = drive.root
        self.folder = self.folder or drive.root
        self.environment["WINEPREFIX"] = drive.prefix
        self.environment["WINEDEBUG"] = "-all,+file"

    @staticmethod
    def finish(process, stderr_file, timeout):
        process.wait(timeout)
        with open(stderr_file + ".harness", "rb") as f:
            lines = f.read().splitlines(keepends=True)
        # Wine's diagnostics of every process of the run come here, with a trace when one is taken.
        facts = {"staging-entry": [], "wine-trace": [line.decode("utf-8", "replace")
                                                      for line in lines if WINE_DIAGNOSTIC.match(line)]}
        out = b"".join(line for line in lines if not WINE_DIAGNOSTIC.match(line))
        for line in out.decode("utf-8", "replace").splitlines():
            name, _, value = line.partition(" ")
            if name == "staging-entry":
                facts[name].append(value)
            else:
                facts[name] = value
        if process.returncode != 0 or "harness-error" in facts:
            raise RuntimeError(f"the harness failed ({process.returncode}): {out!r}")
        with open(stderr_file, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        facts["stderr"] = b"".join(line for line in lines if not WINE_DIAGNOSTIC.match(line))
        facts["wine-trace"] += [line.decode("utf-8", "replace") for line in lines if WINE_DIAGNOSTIC.match(line)]
        return facts


class Check:
    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}: got {actual!r}, want {expected!r}")

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)


def check_requests(check, scenario, requests, started_ns, ended_ns):
    kinds = []
    for entry in requests:
        path = entry["path"]
        # Inside a proxy's tunnel Wine's WinHTTP names the target in absolute form, which servers
        # must accept as well.
        if scenario.proxy and path.startswith(ORIGIN_URL + "/"):
            path = path[len(ORIGIN_URL):]
        manifest = re.fullmatch(r"/download/latest\.yml\?orvo_verify=([0-9]+)", path)
        if manifest:
            kinds.append("manifest")
            # Nanoseconds of the wall clock, so no cache can answer the request.
            stamp = int(manifest.group(1))
            check.true(f"manifest request stamp {stamp} not within the run", started_ns - 2e9 <= stamp <= ended_ns + 2e9)
        elif path == f"/download/Orvo-Browser-{scenario.release}-Setup.exe":
            kinds.append("installer")
        else:
            kinds.append(path)
        check.equal(f"method of {path}", entry["method"], "GET")
        if "headers" not in entry:
            continue
        ours = [(n, v) for n, v in entry["headers"]
                if n.lower().startswith("x-orvo-") or n.lower() in {h.lower() for h, _ in PROTOCOL_HEADERS}]
        check.equal(f"protocol headers of {path}", ours, PROTOCOL_HEADERS)
        others = {n.lower() for n, _ in entry["headers"]} - {h.lower() for h, _ in PROTOCOL_HEADERS}
        check.true(f"unexpected headers {sorted(others - CLIENT_HEADERS)} on {path}", others <= CLIENT_HEADERS)
    check.equal("requests", tuple(kinds), scenario.requests)


@dataclasses.dataclass
class Stage:
    """What a scenario's runs are given and where they leave their traces."""
    folder: str
    release_folder: str
    record: str  # the installer's command line
    runs: str  # the installers' "start PID" and "end PID" lines
    stderr_file: str
    local_app_data: str
    drive: "OwnDrive | None"
    installer: str
    payload: str
    outside: str | None
    left_in_root: list

    @property
    def drive_root(self):
        return self.drive.root if self.drive else "/"

    @property
    def staging_root(self):
        return os.path.join(self.local_app_data, "Norvatek", "Orvo", "InstallStaging")


def prepare(config, scenario):
    """The release, the cached payload and the Local App Data folder a scenario asks for."""
    folder = os.path.join(config["work"], scenario.name)
    shutil.rmtree(folder, ignore_errors=True)
    release_folder = os.path.join(folder, "release")
    os.makedirs(release_folder)
    record = os.path.join(folder, "installer-command-line.txt")
    runs = os.path.join(folder, "installer-runs.txt")
    # Made first: every Windows path below is on its drive.
    drive = OwnDrive(config, folder, scenario.unix_files) if scenario.unix_files else None
    drive_root = drive.root if drive else "/"

    release = Release(config, release_folder)
    installer = release.pack(scenario.release, scenario.size, windows_path(record, drive_root), scenario.linger_ms,
                             windows_path(runs, drive_root), scenario.installer_ms)
    manifest = release.sign(scenario, installer)
    with open(os.path.join(release_folder, "latest.yml"), "wb") as f:
        f.write(manifest)
    payload = ""
    if scenario.payload:
        payload = os.path.join(folder, "cache", os.path.basename(installer))
        os.makedirs(os.path.dirname(payload))
        shutil.copyfile(installer, payload)
        if scenario.payload == "changed-copy":
            flip_middle_byte(payload)
    if scenario.tampered:
        flip_middle_byte(installer)

    # A blank in the staged installer's path, so the command line needs its quotes.
    local_app_data = os.path.join(folder, "Local App Data")
    os.makedirs(local_app_data)
    if scenario.disk_mib:
        LocalVolume.mount(local_app_data, scenario.disk_mib)
    if scenario.left_behind:
        staging_root = os.path.join(local_app_data, "Norvatek", "Orvo", "InstallStaging")
        os.makedirs(os.path.join(staging_root, "release-1"))
        os.makedirs(os.path.join(staging_root, "release-2"))
        with open(os.path.join(staging_root, "release-1", os.path.basename(installer)), "wb") as f:
            f.write(b"\0" * (scenario.size // 2))
    outside, left_in_root = plant_staging_layout(scenario.staging_layout, local_app_data, folder)
    return Stage(folder, release_folder, record, runs, os.path.join(folder, "stderr.txt"), local_app_data, drive,
                 installer, payload, outside, left_in_root)


def first_run_options(scenario, stage):
    options = ["--registry", scenario.installed or "none",
               "--install-dir", windows_path(os.path.join(stage.folder, "installed"), stage.drive_root),
               "--local-app-data",
               windows_path(stage.local_app_data, stage.drive_root) if scenario.local_app_data else "none",
               "--parent", scenario.parent]
    if scenario.hold_lock:
        options.append("--hold-lock")
    if scenario.kill_in:
        options += ["--kill-when", windows_path(kill_file(stage), stage.drive_root)]
    arguments = [flag.replace("{payload}", windows_path(stage.payload, stage.drive_root)) for flag in scenario.flags]
    return options, arguments


def make_harness(config, scenario, stage, proxy):
    harness = Harness(config, proxy.url() if proxy else None)
    harness.updater = executables(config, scenario)[1]
    planted = None
    if scenario.hostile_environment:
        downloads = os.path.join(stage.folder, "Downloads")
        os.makedirs(downloads)
        harness.updater = os.path.join(downloads, "orvo-updater.exe")
        harness.folder = downloads
        shutil.copyfile(config["updater"], harness.updater)
        planted = os.path.join(downloads, "netapi32.dll")
        shutil.copyfile(config["planted"], planted)
        harness.environment.update(HOSTILE_VARIABLES)
        harness.environment["WINEDLLOVERRIDES"] = harness.environment.get("WINEDLLOVERRIDES", "") + ";netapi32=n,b"
    if stage.drive:
        harness.put_on(stage.drive)
    return harness, planted


@dataclasses.dataclass
class Outcome:
    """What the first run left, as the servers and the harness saw it."""
    facts: dict
    requests: list
    proxied: list
    reached_origin: list
    started_ns: int
    ended_ns: int


def run_first(config, scenario, stage, check):
    """Runs the scenario's updater once, with whatever the scenario does beside it while it runs
    (a second updater, a fault), and stops every server afterwards."""
    options, arguments = first_run_options(scenario, stage)
    proxy = TinyProxy(os.path.join(stage.folder, "proxy"), scenario.proxy == "tinyproxy-credentials") \
        if scenario.proxy else None
    harness, planted = make_harness(config, scenario, stage, proxy)
    origin = None
    first = None
    try:
        origin = (EdgeInFront if scenario.edge else Origin)(config, os.path.join(stage.folder, "origin"),
                                                            stage.release_folder)
        if scenario.control:
            origin.control(scenario.control)
        started_ns = time.time_ns()
        first = harness.start(options, stage.stderr_file, arguments)
        downloading = None
        if scenario.while_waiting:
            downloading = check_second_updater(check, harness, origin, stage.folder, first)
        fault = FAULTS[scenario.fault](scenario, stage, origin, first, harness) if scenario.fault else None
        facts = harness.finish(first, stage.stderr_file, scenario.timeout)
        ended_ns = time.time_ns()
        if downloading:
            # From the download, which the wait follows, to the updater's end.
            waited = time.monotonic() - downloading
            check.true(f"gave up {waited:.1f} s after the download, not after the browser wait's bound",
                       BROWSER_WAIT_SECONDS - 1 <= waited <= BROWSER_WAIT_SECONDS + 15)
        outcome = Outcome(facts, origin.requests(), proxy.requests() if proxy else [],
                          origin.origin_paths() if scenario.edge else [], started_ns, ended_ns)
        if fault:
            fault.after(check, harness, origin, outcome)
        return outcome, planted
    finally:
        if first and first.poll() is None:
            first.kill()
        if origin:
            origin.stop()
        if proxy:
            proxy.stop()
        if stage.drive:
            stage.drive.stop()
            # Some 700 MB, and the trace is kept beside the standard error.
            shutil.rmtree(stage.drive.prefix, ignore_errors=True)


def judge(check, scenario, stage, outcome, planted):
    facts = outcome.facts
    succeeded = scenario.error is None
    if not scenario.judged_by_fault:
        check.equal("exit code", facts["exit-code"], "0" if succeeded else "1")
        stderr = facts["stderr"].decode("utf-8", "replace")
        check.true(f"standard error: got {stderr!r}, want {scenario.error!r}",
                   error_pattern(scenario.error, stage).fullmatch(stderr))
        check.equal("registered version", facts["display-version"],
                    scenario.release if succeeded else scenario.installed or "-")
        check.equal("staging root", facts["staging-root"], "present" if scenario.stages else "absent")
        check.equal("run folders left in the staging root",
                    sorted(e for e in facts["staging-entry"] if e.startswith("release-")), sorted(stage.left_in_root))
        check_requests(check, scenario, outcome.requests, outcome.started_ns, outcome.ended_ns)
        if succeeded:
            check_installer_start(check, scenario, stage.record, facts, stage.drive_root)
        elif not scenario.fault:
            check.true("the installer ran", not os.path.exists(stage.record))
    check.true(f"installers that ran at once: {most_at_once(stage.runs)}", most_at_once(stage.runs) <= 1)
    check_staging_layout(check, scenario.staging_layout, stage.local_app_data, stage.outside)
    if scenario.edge:
        # A fresh edge: each request was a miss that the origin answered, and nothing else reached it.
        check.equal("the edge's cache status and the origin's answer",
                    [(r["cache"], r["origin"]) for r in outcome.requests], [("MISS", "200"), ("MISS", "206")])
        check.equal("requests that reached the origin", outcome.reached_origin,
                    [r["path"] for r in outcome.requests])
    if planted:
        # The DLL marks a load beside itself, under the name it was loaded by, in any letter case.
        loaded = [n for n in os.listdir(os.path.dirname(planted)) if n.lower().endswith(".loaded")]
        check.equal("loads of the planted netapi32.dll", loaded, [])
    if stage.drive:
        # The trace covers the updater's own work, and names none of the planted files.
        trace = facts["wine-trace"]
        check.true("the +file trace shows no staged installer",
                   any(re.search(r"InstallStaging[\\/]+release-[0-9]+[\\/]+Orvo-Browser-", line) for line in trace))
        check.equal("Unix configuration files named in the +file trace", OwnDrive.named(trace), [])
    if scenario.proxy:
        # Every connection the updater opened was a tunnel to the origin; there was none when the
        # proxy value was refused.
        tunnel = f"CONNECT 127.0.0.1:{ORIGIN_PORT} HTTP/1.1"
        check.true(f"requests through the proxy: {outcome.proxied!r}",
                   bool(outcome.proxied) == bool(scenario.requests) and
                   all(line == tunnel for line in outcome.proxied))


def run_scenario(config, scenario):
    check = Check()
    stage = prepare(config, scenario)
    outcome, planted = run_first(config, scenario, stage, check)
    judge(check, scenario, stage, outcome, planted)
    return check.failures


def plant_staging_layout(layout, local_app_data, folder):
    """Plants the layout; gives the folder outside the root that must stay whole and the names
    that are to stay in the root."""
    if not layout:
        return None, []
    root = os.path.join(local_app_data, "Norvatek", "Orvo", "InstallStaging")
    os.makedirs(root)
    outside = os.path.join(folder, "outside")
    os.makedirs(os.path.join(outside, "target"))
    for path in (os.path.join(outside, "keep.txt"), os.path.join(outside, "target", "keep.txt")):
        with open(path, "w") as f:
            f.write("outside")
    if layout == "crowded":
        crowded = os.path.join(root, "release-4")
        os.makedirs(crowded)
        for i in range(CROWDED_FILES):
            open(os.path.join(crowded, f"{i:06}"), "wb").close()
        return outside, ["release-4"]
    os.makedirs(os.path.join(root, "release-9."))
    os.symlink(os.path.join(outside, "target"), os.path.join(root, "release-9"))
    os.makedirs(os.path.join(root, "release-7."))
    os.makedirs(os.path.join(root, "Release-7"))
    with open(os.path.join(root, "Release-7", "keep.txt"), "w") as f:
        f.write("not ours")
    os.makedirs(os.path.join(root, "release-3"))
    os.symlink(os.path.join(outside, "target"), os.path.join(root, "release-3", "inner"))
    os.symlink(os.path.join(outside, "keep.txt"), os.path.join(root, "release-3", "Orvo-Browser-10.9.1-Setup.exe"))
    # Wine cannot remove a link without following it, so the folder holding links stays.
    return outside, ["release-3", "release-7.", "release-9", "release-9."]


def check_staging_layout(check, layout, local_app_data, outside):
    if not layout:
        return
    for path in (os.path.join(outside, "keep.txt"), os.path.join(outside, "target", "keep.txt")):
        check.true(f"{path} kept", os.path.isfile(path))
    root = os.path.join(local_app_data, "Norvatek", "Orvo", "InstallStaging")
    if layout == "crowded":
        crowded = os.path.join(root, "release-4")
        left = len(os.listdir(crowded)) if os.path.isdir(crowded) else 0
        check.true(f"part of the crowded folder swept, the rest left ({left} of {CROWDED_FILES} left)",
                   0 < left < CROWDED_FILES)
    else:
        check.true("Release-7's file kept", os.path.isfile(os.path.join(root, "Release-7", "keep.txt")))


def check_installer_start(check, scenario, record, facts, drive_root):
    try:
        with open(record, encoding="utf-8") as f:
            line = f.read()
        started_ms = os.stat(record).st_mtime_ns // 1_000_000
    except FileNotFoundError:
        check.failures.append("the installer did not run")
        return
    # The staged file itself, from this run's folder in the staging root, quoted for its blank.
    program = windows_path(os.path.join(os.path.dirname(record), "Local App Data", "Norvatek", "Orvo", "InstallStaging"),
                           drive_root)
    check.true(f"installer command line {line!r}",
               re.fullmatch('"' + re.escape(program + "\\") + "release-[0-9]+" +
                            re.escape(f"\\Orvo-Browser-{scenario.release}-Setup.exe\"{UPDATER_ARGUMENTS}"), line))
    if "parent-exit-ms" in facts:
        # File times are coarser than process times; the slack is far below the real gap.
        check.true("the installer started before the browser had exited",
                   started_ms + 20 >= int(facts["parent-exit-ms"]))


def check_second_updater(check, harness, origin, folder, first):
    """While the first updater waits for the browser, a second one is refused at once. Gives the
    moment the first one's download was seen."""
    deadline = time.monotonic() + 30
    while not any(e["path"].startswith("/download/Orvo-Browser-") for e in origin.requests()):
        if first.poll() is not None or time.monotonic() > deadline:
            check.failures.append("the first updater never downloaded the installer")
            return None
        time.sleep(0.1)
    downloading = time.monotonic()
    seen = len(origin.requests())
    stderr_file = os.path.join(folder, "second-stderr.txt")
    options = ["--parent", "running", "--local-app-data", harness.windows_path(os.path.join(folder, "Local App Data"))]
    second = harness.finish(harness.start(options, stderr_file, list(DEFAULT_FLAGS)), stderr_file, 60)
    check.true("the first updater ended before the second one ran", first.poll() is None)
    check.equal("second updater's exit code", second["exit-code"], "1")
    check.equal("second updater's standard error", second["stderr"], b"another Orvo install or update is running\n")
    check.equal("requests of the second updater", origin.requests()[seen:], [])
    check.equal("run folders while the first one waits",
                len([e for e in second["staging-entry"] if e.startswith("release-")]), 1)
    return downloading


def error_pattern(error, stage):
    """The expected standard error as a pattern: {staging_root} and {run_folder} stand for the
    folders as the message quotes them (in double quotes, as typed), the latter with any run's
    number."""
    if error is None:
        return re.compile("")
    root = '"' + windows_path(stage.staging_root, stage.drive_root)
    parts = re.split(r"(\{staging_root\}|\{run_folder\})", error + "\n")
    return re.compile("".join(re.escape(root) + '"' if p == "{staging_root}" else
                              re.escape(root + "\\release-") + '[0-9]+"' if p == "{run_folder}" else
                              re.escape(p) for p in parts))


def installer_runs(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.split() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def most_at_once(path):
    """The most installers that ran at the same time, from their start and end lines."""
    running, most = set(), 0
    for event, pid in installer_runs(path):
        (running.add if event == "start" else running.discard)(pid)
        most = max(most, len(running))
    return most


def installer_running(path):
    running = set()
    for event, pid in installer_runs(path):
        (running.add if event == "start" else running.discard)(pid)
    return bool(running)


def wait_until(condition, seconds, process=None):
    """True once the condition holds; False when time runs out or the process has ended first."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline or (process and process.poll() is not None):
            return False
        time.sleep(0.01)
    return True


def kill_file(stage):
    return os.path.join(stage.folder, "kill-now")


def staged(stage, suffix=""):
    """The staged installers (or, with a suffix, their streams) in the run folders, with sizes."""
    found = []
    for folder in glob.glob(os.path.join(glob.escape(stage.staging_root), "release-*")):
        for path in glob.glob(os.path.join(glob.escape(folder), "Orvo-Browser-*-Setup.exe" + suffix)):
            try:
                found.append(os.path.getsize(path))
            except FileNotFoundError:
                pass
    return found


# How the driver knows that a run has reached a phase, from what it can see outside Wine: the
# origin's log, the staging folder, the installers' own lines. Each row sets the origin so the
# phase lasts (a late manifest, a slow body, a long installer).
PHASES = {
    "manifest": lambda scenario, stage, origin: any(r["path"].startswith("/download/latest.yml")
                                                     for r in origin.requests()),
    "download": lambda scenario, stage, origin: any(0 < size < scenario.size for size in staged(stage)),
    "browser-wait": lambda scenario, stage, origin: scenario.size in staged(stage),
    # The zone identifier is written right before the installer is locked and proved again.
    "proof": lambda scenario, stage, origin: bool(staged(stage, ":Zone.Identifier")),
    "launch": lambda scenario, stage, origin: installer_running(stage.runs),
    "confirmation": lambda scenario, stage, origin: any(e == "end" for e, _ in installer_runs(stage.runs)),
}


def run_again(harness, stage, label, parent="gone"):
    """One more updater run on the same Local App Data, the registry as the runs before left it."""
    stderr_file = os.path.join(stage.folder, f"{label}-stderr.txt")
    options = ["--local-app-data", harness.windows_path(stage.local_app_data), "--parent", parent]
    return harness.finish(harness.start(options, stderr_file, list(DEFAULT_FLAGS)), stderr_file, 90)


def run_folders(facts):
    return sorted(e for e in facts["staging-entry"] if e.startswith("release-"))


def check_next_run_completes(check, scenario, stage, harness, origin):
    """After the fault, a user's next run ends as a run without it would: the release installed
    (or found installed, when the faulted run's installer got to run), nothing left behind."""
    if scenario.error:
        check.equal("installers the failed run started", installer_runs(stage.runs), [])
    origin.control({})
    # A fault may leave the installer running: it is not to be disturbed.
    wait_until(lambda: not installer_running(stage.runs), 60)
    facts = run_again(harness, stage, "next")
    completed = (facts["exit-code"], facts["stderr"]) in (("0", b""), ("1", ALREADY_INSTALLED))
    check.true(f"the next run completes: exit code {facts['exit-code']}, {facts['stderr']!r}", completed)
    check.equal("registered version after the next run", facts["display-version"], scenario.release)
    check.equal("run folders left after the next run", run_folders(facts), [])


class KillInPhase:
    """Ends the updater once its run has reached the scenario's phase."""

    def __init__(self, scenario, stage, origin, first, harness):
        self.scenario, self.stage = scenario, stage
        self.reached = wait_until(lambda: PHASES[scenario.kill_in](scenario, stage, origin), 60, first)
        open(kill_file(stage), "w").close()

    def after(self, check, harness, origin, outcome):
        scenario, stage = self.scenario, self.stage
        check.true(f"the run never reached the {scenario.kill_in} phase", self.reached)
        # After the installer's end the updater has little left to do and may be gone first.
        check.true("the updater was not killed",
                   outcome.facts.get("killed") == "1" or scenario.kill_in == "confirmation")
        if scenario.kill_in == "launch":
            # The installer outlives the updater that started it; no run starts another meanwhile.
            check.true("the installer did not outlive the killed updater", installer_running(stage.runs))
            seen = len(origin.requests())
            second = run_again(harness, stage, "second")
            check.equal("exit code of a run while the installer runs", second["exit-code"], "1")
            check.equal("standard error of a run while the installer runs", second["stderr"], LOCK_MESSAGE)
            check.equal("requests of a run while the installer runs", origin.requests()[seen:], [])
        check_next_run_completes(check, scenario, stage, harness, origin)
        check.equal("installers started", sum(e == "start" for e, _ in installer_runs(stage.runs)), 1)


class FillDisk:
    """Fills the Local App Data volume while the installer downloads."""

    def __init__(self, scenario, stage, origin, first, harness):
        self.scenario, self.stage = scenario, stage
        wait_until(lambda: PHASES["download"](scenario, stage, origin), 60, first)
        self.filler = os.path.join(stage.local_app_data, "filler")
        with open(self.filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * MIB)
                    f.flush()
            except OSError:
                pass

    def after(self, check, harness, origin, outcome):
        os.remove(self.filler)
        check_next_run_completes(check, self.scenario, self.stage, harness, origin)


class RestartOrigin:
    """Stops the origin in the middle of the installer's body and starts it again."""

    def __init__(self, scenario, stage, origin, first, harness):
        self.scenario, self.stage = scenario, stage
        wait_until(lambda: PHASES["download"](scenario, stage, origin), 60, first)
        origin.restart()

    def after(self, check, harness, origin, outcome):
        check_next_run_completes(check, self.scenario, self.stage, harness, origin)


class Again:
    """Nothing beside the run; the next one must complete all the same."""

    def __init__(self, scenario, stage, origin, first, harness):
        self.scenario, self.stage = scenario, stage

    def after(self, check, harness, origin, outcome):
        check_next_run_completes(check, self.scenario, self.stage, harness, origin)


class AtOnce:
    """A second updater started together with the first: one installs, the other is refused."""

    def __init__(self, scenario, stage, origin, first, harness):
        self.stderr_file = os.path.join(stage.folder, "other-stderr.txt")
        self.stage = stage
        options = ["--local-app-data", harness.windows_path(stage.local_app_data), "--parent", "gone"]
        self.other = harness.start(options, self.stderr_file, list(DEFAULT_FLAGS))

    def after(self, check, harness, origin, outcome):
        other = harness.finish(self.other, self.stderr_file, 90)
        ends = sorted([(outcome.facts["exit-code"], outcome.facts["stderr"]), (other["exit-code"], other["stderr"])])
        check.equal("the two updaters' outcomes", ends, [("0", b""), ("1", LOCK_MESSAGE)])
        check.equal("installers started", sum(e == "start" for e, _ in installer_runs(self.stage.runs)), 1)
        # The refused updater may end while the other still installs: the state after both is the
        # one the installing updater saw when it ended.
        installed = outcome.facts if outcome.facts["exit-code"] == "0" else other
        check.equal("registered version", installed["display-version"], "10.9.1")
        check.equal("run folders left", run_folders(installed), [])


FAULTS = {"kill": KillInPhase, "fill-disk": FillDisk, "restart-origin": RestartOrigin, "again": Again,
          "at-once": AtOnce}


class LocalVolume:
    """%LocalAppData% as a small volume of its own. Only inside the mount namespace that main()
    gives such a scenario, with the shared prefix under an overlay, so that the wineserver that
    serves the run (and opens its files) is a new one inside that namespace too."""

    @staticmethod
    def mount(path, mib):
        run(["mount", "-t", "tmpfs", "-o", f"size={mib}m", "tmpfs", path])


def enter_namespace(config, name):
    """Runs the named scenario again inside a mount namespace of its own; gives its exit status."""
    command = ["unshare", "--mount", "--propagation", "private", "--", sys.executable, os.path.abspath(__file__),
               "--inside-namespace", config, name]
    return subprocess.run(command).returncode


def inside_namespace(config):
    """Puts the shared prefix under an overlay whose changes stay in this namespace: the wineserver
    of the overlay is a new one, started here, which sees the namespace's mounts. The shared
    prefix's own server may not have saved its registry yet, so the prefix's hooks (the test CA's
    trust) run again on the overlay."""
    prefix = os.environ["WINEPREFIX"]
    layer = tempfile.mkdtemp(prefix="orvo-prefix-layer-")
    run(["mount", "-t", "tmpfs", "tmpfs", layer])
    os.makedirs(os.path.join(layer, "upper"))
    os.makedirs(os.path.join(layer, "work"))
    run(["mount", "-t", "overlay", "overlay", "-o",
         f"lowerdir={prefix},upperdir={layer}/upper,workdir={layer}/work", prefix])
    for hook in [hook for hook in config["prefix_hooks"].split(";") if hook]:
        run(["bash", hook, prefix])
    return layer


def main(argv):
    if argv[1:] == ["--list"]:
        for scenario in SCENARIOS:
            # Room beyond the run itself for packing, signing and the origin.
            print(scenario.name, scenario.timeout + 60, "signed" if scenario.authenticode else "built")
        return 0
    inside = argv[1:2] == ["--inside-namespace"]
    if inside:
        argv = argv[1:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        config = json.load(f)
    by_name = {s.name: s for s in SCENARIOS}
    unknown = [name for name in argv[2:] if name not in by_name]
    if unknown:
        print(f"unknown scenarios: {' '.join(unknown)}", file=sys.stderr)
        return 2
    # CTest ends a test that runs out of time with SIGTERM; the origin goes with the driver.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if inside:
        inside_namespace(config)
    failed = 0
    for scenario in [by_name[n] for n in argv[2:]] or SCENARIOS:
        if scenario.disk_mib and not inside:
            failed += enter_namespace(argv[1], scenario.name) != 0
            continue
        start = time.monotonic()
        try:
            failures = run_scenario(config, scenario)
        finally:
            if inside:
                subprocess.run(["wineserver", "-k"], capture_output=True)
        print(f"{'FAIL' if failures else 'ok  '} {scenario.name} ({time.monotonic() - start:.1f} s)")
        for failure in failures:
            print(f"     {failure}")
        failed += bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
