#!/usr/bin/env python3
"""Releases over time as the installed base sees them: orvo-release release run again and again,
each time from a fresh work folder, into one served origin, and the updater an installation
already has run under Wine against what that origin serves next.

    updater_over_releases.py CONFIG NAME   run one story (see STORIES)
    updater_over_releases.py --list        print "NAME TIMEOUT built" for each story

CONFIG is the updater scenarios' JSON file (tests/scenarios/CMakeLists.txt). WINEPREFIX (a prefix
that trusts the test CA) comes from the environment. The origin is origin.py on the port the
executables are built for, serving the publish root's download/ folder as it stands, so each
story sees a release the moment publish has put it there.
"""

import hashlib
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updater_scenarios as scenarios  # noqa: E402

MIB = scenarios.MIB
LOCKED = "this installer/updater does not match the publisher's locked binary"
MISMATCH = "the downloaded updater does not match the SHA-256 the manifest pins"


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def manifest_fields(text):
    fields = {}
    for line in text.decode().splitlines():
        key, colon, value = line.partition(":")
        if colon and not line[:1].isspace():
            fields[key] = value.strip()
    return fields


def rebuilt(build, output):
    """The build as a rebuild from other sources would differ from it, in the least that still
    runs: one letter of the DOS stub's text, which no loader reads and every digest covers."""
    with open(build, "rb") as f:
        data = bytearray(f.read())
    at = data.find(b"This program cannot be run in DOS mode", 0, 0x200)
    if at < 0:
        raise RuntimeError(f"{build}: no DOS stub text to change")
    data[at] = ord("t")
    with open(output, "wb") as f:
        f.write(data)
    return output


class World:
    """One publisher's origin and one installation, for the whole story."""

    def __init__(self, config, name):
        self.config = config
        self.folder = os.path.join(config["work"], name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.root = os.path.join(self.folder, "www")
        self.download = os.path.join(self.root, "download")
        os.makedirs(self.download)
        self.installers = os.path.join(self.folder, "installers")
        os.makedirs(self.installers)
        # The installation: the browser and the updater copy that its release brought.
        self.installed = os.path.join(self.folder, "installed")
        os.makedirs(self.installed)
        self.updater_copy = os.path.join(self.installed, "orvo-updater.exe")
        self.local_app_data = os.path.join(self.folder, "Local App Data")
        os.makedirs(self.local_app_data)
        self.record = os.path.join(self.folder, "installer-command-line.txt")
        self.runs = os.path.join(self.folder, "installer-runs.txt")
        self.signing = None
        self.origin = None
        self.check = scenarios.Check()
        self.wine_runs = 0

    def __enter__(self):
        self.signing = scenarios.CodeSigning(self.config, self.folder)
        self.origin = scenarios.Origin(self.config, os.path.join(self.folder, "origin"), self.download)
        return self

    def __exit__(self, *_):
        if self.origin:
            self.origin.stop()
        if self.signing:
            self.signing.stop()

    # ---- the publisher

    def release_file(self, version, work, setup=None, updater=None, extra=""):
        """release.toml in a fresh work folder of its own, for the installer of `version`."""
        installer = os.path.join(self.installers, f"Orvo-Browser-{version}-Setup.exe")
        if not os.path.exists(installer):
            scenarios.Release(self.config, self.installers).pack(
                version, MIB, scenarios.windows_path(self.record), 0, scenarios.windows_path(self.runs), 0)
        folder = os.path.join(self.folder, work)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "release.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(scenarios.release_file_text(
                self.config, self.signing, version, installer, self.root, setup or self.config["setup"],
                updater or self.config["updater"], extra))
        return path

    def release(self, release_file):
        done = subprocess.run([self.config["release_tool"], "release", release_file], capture_output=True)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    def released(self, release_file):
        """Releases and gives the served manifest's fields; a failure ends the story."""
        rc, out, err = self.release(release_file)
        if rc != 0:
            raise RuntimeError(f"release {release_file}: exit {rc}:\n{out}{err}")
        return self.served()

    def served(self):
        with open(os.path.join(self.download, "latest.yml"), "rb") as f:
            return manifest_fields(f.read())

    def served_executable(self, role, sha256):
        return os.path.join(self.download, f"orvo-{role}-{sha256}.exe")

    # ---- the installation

    def install(self, updater):
        shutil.copyfile(updater, self.updater_copy)

    def run_updater(self, installed_version, label):
        """The installation's updater copy, started as the browser starts it."""
        harness = scenarios.Harness(self.config)
        harness.updater = self.updater_copy
        stderr_file = os.path.join(self.folder, f"{label}-stderr.txt")
        options = ["--registry", installed_version, "--install-dir", scenarios.windows_path(self.installed),
                   "--local-app-data", scenarios.windows_path(self.local_app_data), "--parent", "gone"]
        arguments = ["-current", installed_version, "-parent-pid", "{parent}"]
        return harness.finish(harness.start(options, stderr_file, arguments), stderr_file, 120)

    def probe(self, *arguments):
        """The browser's side under Wine; gives its exit code, output and standard error."""
        self.wine_runs += 1
        out = os.path.join(self.folder, f"probe-{self.wine_runs}.out")
        environment = dict(os.environ)
        environment.pop("DISPLAY", None)
        # Files, not pipes: a Wine service started on the way may hold a pipe open.
        with open(out, "wb") as o, open(out + ".err", "wb") as e:
            done = subprocess.run([self.config["wine"], self.config["browser_probe"], *arguments], env=environment,
                                  stdin=subprocess.DEVNULL, stdout=o, stderr=e, timeout=120)
        with open(out, "rb") as f:
            stdout = f.read().decode(errors="replace").replace("\r\n", "\n")
        with open(out + ".err", "rb") as f:
            stderr = b"".join(line for line in f.read().splitlines(keepends=True)
                              if not scenarios.WINE_DIAGNOSTIC.match(line)).decode(errors="replace")
        return done.returncode, stdout, stderr.replace("\r\n", "\n")

    def fetch(self, path, output):
        """GET from the origin over HTTPS, the test CA trusted, as the browser would."""
        context = ssl.create_default_context(cafile=os.path.join(self.config["certs"], "ca.pem"))
        with urllib.request.urlopen(scenarios.ORIGIN_URL + path, context=context, timeout=60) as response, \
                open(output, "wb") as f:
            shutil.copyfileobj(response, f)
        return output


def same_builds(world):
    """Two releases from fresh work folders with the same builds pin the same executables, so the
    updater that the first one pinned updates an installation of it to the second."""
    check = world.check
    first = world.released(world.release_file("10.9.1", "first"))
    second = world.released(world.release_file("10.9.2", "second"))
    check.equal("the second release's version", second["version"], "10.9.2")
    for key in ("orvoStableSetupSha256", "orvoStableUpdaterSha256"):
        check.equal(f"{key} of 10.9.2", second[key], first[key])
    # What installations of 10.9.1 have: the updater it pinned, as the origin keeps it.
    shipped = world.served_executable("updater", first["orvoStableUpdaterSha256"])
    check.equal("the updater 10.9.1 pinned, as served", sha256_of(shipped), first["orvoStableUpdaterSha256"])

    world.install(shipped)
    facts = world.run_updater("10.9.1", "update")
    check.equal("exit code of the updater 10.9.1 brought", facts["exit-code"], "0")
    check.equal("its standard error", facts["stderr"], b"")
    check.equal("registered version", facts["display-version"], "10.9.2")


def new_updater(world):
    """A new updater build is refused until the release file says it changes the executables;
    then the installation's old updater is refused by the new manifest, and the browser's
    procedure fetches the pinned one by its digest name, proves it and runs it."""
    check = world.check
    first = world.released(world.release_file("10.9.1", "first"))
    old = first["orvoStableUpdaterSha256"]
    new_build = rebuilt(world.config["updater"], os.path.join(world.folder, "orvo-updater-rebuilt.exe"))

    release_file = world.release_file("10.9.2", "second", updater=new_build)
    before = sorted(os.listdir(world.download)), world.served()
    rc, _, err = world.release(release_file)
    check.equal("exit code of a release with a new updater build", rc, 1)
    check.true(f"the refusal names the served and the new updater's SHA-256: {err!r}",
               any(old in line and sha256_of(new_build) in line for line in err.splitlines()))
    check.equal("what is served after the refusal", (sorted(os.listdir(world.download)), world.served()), before)

    # The publisher means it: the same release file, saying so.
    with open(release_file, encoding="utf-8") as f:
        text = f.read()
    with open(release_file, "w", encoding="utf-8") as f:
        f.write(text.replace("[executables]\n", "[executables]\nchange = true\n", 1))
    second = world.released(release_file)
    new = second["orvoStableUpdaterSha256"]
    check.true("10.9.2 pins the updater 10.9.1 pinned", new != old)
    for sha256 in (old, new):
        check.equal(f"served orvo-updater-{sha256}.exe", sha256_of(world.served_executable("updater", sha256)), sha256)

    # The updater 10.9.1 brought, run unchanged, is not the pinned one any more.
    world.install(world.served_executable("updater", old))
    facts = world.run_updater("10.9.1", "old-updater")
    check.equal("exit code of the old updater", facts["exit-code"], "1")
    check.equal("its standard error", facts["stderr"].decode(errors="replace"), LOCKED + "\n")
    check.equal("registered version after the old updater", facts["display-version"], "10.9.1")

    # The browser: the manifest as the updater fetches it, then the choice.
    manifest = world.fetch(f"/download/latest.yml?orvo_verify={time.time_ns()}",
                           os.path.join(world.installed, "latest.yml"))
    win = scenarios.windows_path
    pinned_path = f"/download/orvo-updater-{new}.exe"
    check.equal("the browser's choice", world.probe("choose", win(manifest), win(world.updater_copy)),
                (0, f"fetch {pinned_path}\n", ""))

    # A download that is not the pinned updater is refused and removed; the copy stays.
    forged = os.path.join(world.installed, "orvo-updater.download")
    shutil.copyfile(world.updater_copy, forged)
    kept = sha256_of(world.updater_copy)
    check.equal("installing a forged download",
                world.probe("install", win(manifest), win(world.updater_copy), win(forged)), (1, "", MISMATCH + "\n"))
    check.true("the forged download was left behind", not os.path.exists(forged))
    check.equal("the updater copy after the forged download", sha256_of(world.updater_copy), kept)

    downloaded = world.fetch(pinned_path, forged)
    check.equal("installing the pinned updater",
                world.probe("install", win(manifest), win(world.updater_copy), win(downloaded)),
                (0, f"installed {new}\n", ""))
    check.equal("the updater copy", sha256_of(world.updater_copy), new)
    check.equal("the browser's choice afterwards", world.probe("choose", win(manifest), win(world.updater_copy)),
                (0, "run-installed\n", ""))
    check.true("the origin was asked for the pinned updater",
               any(r["path"] == pinned_path for r in world.origin.requests()))

    facts = world.run_updater("10.9.1", "pinned-updater")
    check.equal("exit code of the pinned updater", facts["exit-code"], "0")
    check.equal("its standard error", facts["stderr"], b"")
    check.equal("registered version", facts["display-version"], "10.9.2")


STORIES = {"same_builds": same_builds, "new_updater": new_updater}
TIMEOUT = 600


def main(argv):
    if argv[1:] == ["--list"]:
        for name in STORIES:
            # The release tool signs the executables itself.
            print(name, TIMEOUT, "built")
        return 0
    if len(argv) != 3 or argv[2] not in STORIES:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        config = json.load(f)
    # CTest ends a test that runs out of time with SIGTERM; the servers go with the driver.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    start = time.monotonic()
    with World(config, argv[2]) as world:
        STORIES[argv[2]](world)
    failures = world.check.failures
    print(f"{'FAIL' if failures else 'ok  '} {argv[2]} ({time.monotonic() - start:.1f} s)")
    for failure in failures:
        print(f"     {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
