#!/usr/bin/env python3
"""The release side of the window scenarios that install for real: a signed release of the
stand-in installer served by the test release origin on the port the test tree is built for
(47443), and checks of what an installation left in the scenario prefix.

    release.py CONFIG start [PACK OPTION...]    clear the prefix's installation traces, pack the
                                                stand-in as release 10.9.0 (1 MiB, recording its
                                                command line and its starts and ends; PACK OPTIONs
                                                go to pack-standin.py),
                                                sign it for this tree's executables and serve it
    release.py CONFIG control JSON              the origin's response settings (origin.py)
    release.py CONFIG stop                      stop that origin (by its PID) and clear the traces
    release.py CONFIG save-window               remember the open setup window's handle
    release.py CONFIG installed FOLDER VERSION  an existing installation: files and registry
    release.py CONFIG block-receipt             a non-empty folder where the receipt goes
    release.py CONFIG leave-earlier-run         a run folder with a partial installer in the
                                                staging root, as a killed run leaves it
    release.py CONFIG expect-command-line MODE FOLDER|default
    release.py CONFIG expect-receipt
    release.py CONFIG expect-no-leftovers       no run's staging folder, no temporary receipt
    release.py CONFIG start-updater CURRENT     the signed updater, as the browser at version
                                                CURRENT starts it (through the updater scenarios'
                                                harness, with a %LocalAppData% of its own), in
                                                the background; returns once its installer runs
    release.py CONFIG wait-updater EXIT_CODE    that updater ends with EXIT_CODE; on 0 with no
                                                standard error, the release registered and its
                                                staging root empty
    release.py CONFIG expect-installer-runs N running|ended
                                                the stand-in started N times, never while another
                                                copy ran, and the last copy still runs or ended

CONFIG is the JSON file the build writes (tests/ui/CMakeLists.txt). The environment carries
WINEPREFIX and, for save-window, DRIVER (run-scenario.sh sets both). stop also ends the harness
of an updater that start-updater left running (by its PID); the updater goes on to its end.
"""

import calendar
import json
import os
import pwd
import re
import signal
import subprocess
import sys
import time

PORT = 47443
VERSION = "10.9.0"
INSTALLER = f"Orvo-Browser-{VERSION}-Setup.exe"
RECORD_FOLDER = "orvo-release"  # under C:\
START_SECONDS = 120  # the port may still be held by another run's origin
UPDATER_SECONDS = 60  # bounds the updater's run, and the wait for its installer to start
# Every copy of the stand-in appends "start PID" and "end PID" here (pack-standin.py --record-runs).
INSTALLER_RUNS = "installer-runs.txt"
WINE_DIAGNOSTIC = re.compile(rb"^(?:[0-9a-f]{4}:(?:err|fixme|warn|trace):|wine: |err:|fixme:|warn:)")
PRODUCT_KEY = r"HKEY_CURRENT_USER\Software\Norvatek"
UNINSTALL_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvoBrowser"


class Failed(Exception):
    pass


def drive_c():
    return os.path.join(os.environ["WINEPREFIX"], "drive_c")


def user_name():
    return pwd.getpwuid(os.getuid()).pw_name


def local_app_data_windows():
    return rf"C:\users\{user_name()}\AppData\Local"


def host_path(windows_path):
    if not re.match(r"^[Cc]:\\", windows_path):
        raise Failed(f"not a path on drive C: {windows_path}")
    return os.path.join(drive_c(), *[p for p in windows_path[3:].split("\\") if p])


def wine_path(host):
    return "Z:" + os.path.abspath(host).replace("/", "\\")


def receipt_folder():
    return host_path(local_app_data_windows() + r"\Norvatek\Orvo")


def run_wine(config, arguments, input_text=""):
    """Runs a Windows program; returns its exit code and output. The output goes through a file:
    Wine's own servers, when this starts them, would hold a pipe open long after the program."""
    with open(os.path.join(config["state"], "wine.in"), "w+b") as source, \
            open(os.path.join(config["state"], "wine.out"), "w+b") as output:
        source.write(input_text.encode())
        source.seek(0)
        code = subprocess.run(["wine", *arguments], stdin=source, stdout=output, stderr=subprocess.STDOUT,
                              timeout=120).returncode
        output.seek(0)
        return code, output.read().decode(errors="replace")


def import_registry(config, text):
    path = os.path.join(config["state"], "registry.reg")
    with open(path, "w", encoding="ascii", newline="\r\n") as f:
        f.write("REGEDIT4\n\n" + text)
    code, output = run_wine(config, ["regedit", "/s", wine_path(path)])
    if code != 0:
        raise Failed("regedit failed: " + output)


def clear_traces(config):
    """What an installation leaves in the prefix: registry entries, files, the receipt."""
    import_registry(config, f"[-{PRODUCT_KEY}]\n\n[-{UNINSTALL_KEY}]\n")
    for windows in (local_app_data_windows() + r"\Norvatek", local_app_data_windows() + r"\Programs\Orvo Browser",
                    "C:\\" + RECORD_FOLDER):
        subprocess.run(["rm", "-rf", "--", host_path(windows)], check=True)


def origin_state(config):
    return os.path.join(config["state"], "origin")


def running(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("State:"):
                    return line.split()[1] != "Z"
    except OSError:
        pass
    return False


def ours(pid, state):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return state.encode() in f.read().split(b"\0")
    except OSError:
        return False


def ours_by_name(pid, path):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return wine_path(path).encode() in f.read()
    except OSError:
        return False


def stop_origin(config):
    state = origin_state(config)
    try:
        with open(os.path.join(state, "pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    if ours(pid, state):
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            if not running(pid):
                break
            time.sleep(0.1)
        if running(pid):
            os.kill(pid, signal.SIGKILL)
    os.remove(os.path.join(state, "pid"))


def start(config, pack_options):
    stop_origin(config)
    clear_traces(config)
    os.makedirs(os.path.join(drive_c(), RECORD_FOLDER))
    files = os.path.join(config["state"], "files")
    state = origin_state(config)
    subprocess.run(["rm", "-rf", "--", files, state, os.path.join(config["state"], "window")], check=True)
    os.makedirs(files)
    os.makedirs(state)

    installer = os.path.join(files, INSTALLER)
    subprocess.run([sys.executable, config["packer"], config["standin"], installer, "--size", "1048576",
                    "--version", VERSION, "--record-command-line", f"C:\\{RECORD_FOLDER}\\command-line.txt",
                    "--record-runs", f"C:\\{RECORD_FOLDER}\\{INSTALLER_RUNS}", *pack_options], check=True)
    manifest = os.path.join(files, "latest.yml")
    with open(manifest, "wb") as out:
        subprocess.run([config["release_tool"], "sign", "--private-key", config["release_key"], "--installer",
                        installer, "--setup-exe", config["setup"], "--updater-exe", config["updater"],
                        "--version", VERSION], stdout=out, check=True)
    with open(os.path.join(config["state"], "started"), "w") as f:
        f.write("%d\n" % int(time.time()))

    log_path = os.path.join(config["state"], "origin.log")
    deadline = time.monotonic() + START_SECONDS
    waited = False
    while True:
        with open(log_path, "wb") as log:
            # A session of its own and no descriptor of the scenario's, so it outlives this step.
            server = subprocess.Popen(
                [sys.executable, config["origin"], "--state", state, "--cert", os.path.join(config["certs"], "server.pem"),
                 "--key", os.path.join(config["certs"], "server.key"), "--port", str(PORT), "--manifest", manifest,
                 "--files", files, "--idle-timeout", "300"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(150):
            if os.path.exists(os.path.join(state, "pid")):
                return
            if server.poll() is not None:
                break
            time.sleep(0.1)
        else:
            server.kill()
            server.wait()
            raise Failed("the test release origin did not start: " + open(log_path, errors="replace").read())
        # Most likely the port is still taken; wait for it within bounds.
        if not waited:
            print(f"release.py: port {PORT} is taken; waiting for it", flush=True)
            waited = True
        if time.monotonic() > deadline:
            raise Failed(f"the test release origin could not listen on port {PORT}: " +
                         open(log_path, errors="replace").read())
        time.sleep(1)


def control(config, text):
    settings = json.loads(text)
    path = os.path.join(origin_state(config), "control.json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(settings, f)
    os.replace(path + ".tmp", path)


def save_window(config):
    code, output = run_wine(config, [os.environ["DRIVER"]], "window-handle\n")
    handle = output.strip()
    if code != 0 or not handle.isdigit() or handle == "0":
        raise Failed("no setup window handle: " + output)
    with open(os.path.join(config["state"], "window"), "w") as f:
        f.write(handle + "\n")


def installed(config, folder, version):
    os.makedirs(host_path(folder), exist_ok=True)
    for name in ("Orvo Browser.exe", "Uninstall Orvo Browser.exe"):
        open(os.path.join(host_path(folder), name), "wb").close()
    quoted = folder.replace("\\", "\\\\")
    import_registry(config, f'[{PRODUCT_KEY}\\OrvoBrowser]\n"InstallPath"="{quoted}"\n\n'
                            f'[{UNINSTALL_KEY}]\n"DisplayName"="Orvo Browser"\n"DisplayVersion"="{version}"\n'
                            f'"InstallLocation"="{quoted}"\n')


def block_receipt(config):
    blocker = os.path.join(receipt_folder(), "installation-acceptance.json")
    os.makedirs(blocker, exist_ok=True)
    open(os.path.join(blocker, "keep"), "wb").close()


def leave_earlier_run(config):
    folder = os.path.join(receipt_folder(), "InstallStaging", "release-1")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, INSTALLER), "wb") as f:
        f.write(bytes(512 * 1024))


def terms(config):
    with open(config["terms_metadata"], encoding="utf-8") as f:
        metadata = json.load(f)
    return metadata["revision"], metadata["sha256"]


def expect_command_line(config, mode, folder):
    if folder == "default":
        folder = local_app_data_windows() + r"\Programs\Orvo Browser"
    with open(os.path.join(drive_c(), RECORD_FOLDER, "command-line.txt"), "rb") as f:
        line = f.read().decode("utf-8")
    with open(os.path.join(config["state"], "window")) as f:
        window = f.read().strip()
    revision, digest = terms(config)
    staging = local_app_data_windows() + r"\Norvatek\Orvo\InstallStaging"
    program = re.escape(staging + "\\release-") + r"[0-9]+" + re.escape("\\" + INSTALLER)
    if " " in staging or "\t" in staging:
        program = '"' + program + '"'
    arguments = ["/S", "/ORVO_SETUP=3", "/ORVO_TERMS_ACCEPTED=1", f"/ORVO_TERMS_REVISION={revision}",
                 f"/ORVO_TERMS_SHA256={digest}", f"/ORVO_SECURITY_MODE={mode}", f"/ORVO_SETUP_HWND={window}",
                 f"/D={folder}"]
    if not re.fullmatch(program + re.escape(" " + " ".join(arguments)), line):
        raise Failed(f"the installer's command line is {line!r}; expected the staged installer and {arguments}")


def expect_receipt(config):
    with open(os.path.join(receipt_folder(), "installation-acceptance.json"), "rb") as f:
        content = f.read()
    revision, digest = terms(config)
    layout = ('{\n  "schema": 1,\n  "termsRevision": "%s",\n  "termsSha256": "%s",\n  "installedVersion": "%s",\n'
              '  "acceptedAt": "@TIME@",\n  "source": "Orvo GUI Setup 3"\n}\n') % (revision, digest, VERSION)
    pattern = re.escape(layout.encode()).replace(b"@TIME@", rb"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})Z")
    match = re.fullmatch(pattern, content)
    if not match:
        raise Failed(f"the receipt is {content!r}; expected the layout {layout!r}")
    accepted = calendar.timegm(time.strptime(match.group(1).decode(), "%Y-%m-%dT%H:%M:%S"))
    with open(os.path.join(config["state"], "started")) as f:
        started = int(f.read())
    if not started <= accepted <= time.time():
        raise Failed(f"acceptedAt {match.group(1).decode()}Z is not between the release's start and now (UTC)")


def expect_no_leftovers(config):
    # An attempt that fails before the download creates neither folder.
    root = os.path.join(receipt_folder(), "InstallStaging")
    left = [n for n in os.listdir(root) if n.startswith("release-")] if os.path.isdir(root) else []
    if os.path.isdir(receipt_folder()):
        left += [n for n in os.listdir(receipt_folder()) if re.fullmatch(r"acceptance-.*\.tmp", n)]
    if left:
        raise Failed(f"left behind: {left}")


def updater_state(config):
    return os.path.join(config["state"], "updater")


def updater_pid(config):
    """The harness that start-updater left, while it still runs; None otherwise."""
    try:
        with open(os.path.join(updater_state(config), "pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return None
    # Its command line names the file its output goes to, which no other process's does.
    if not running(pid) or not ours_by_name(pid, os.path.join(updater_state(config), "stderr.txt")):
        return None
    return pid


def stop_updater(config):
    pid = updater_pid(config)
    if pid is not None:
        os.kill(pid, signal.SIGKILL)


def installer_runs():
    """The stand-in's start and end records, in order: [("start", PID), ("end", PID), ...]."""
    try:
        with open(os.path.join(drive_c(), RECORD_FOLDER, INSTALLER_RUNS), encoding="ascii") as f:
            return [tuple(line.split()) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def start_updater(config, current):
    stop_updater(config)
    state = updater_state(config)
    subprocess.run(["rm", "-rf", "--", state], check=True)
    os.makedirs(state)
    local_app_data = "C:\\" + RECORD_FOLDER + r"\updater-local-app-data"
    os.makedirs(host_path(local_app_data), exist_ok=True)
    started = len(installer_runs())
    environment = dict(os.environ)
    # Without a display a failure's error box returns at once instead of waiting for a click.
    environment.pop("DISPLAY", None)
    with open(os.path.join(state, "harness.out"), "wb") as out:
        harness = subprocess.Popen(
            ["wine", config["harness"], "--local-app-data", local_app_data, "--parent", "gone",
             "--stderr", wine_path(os.path.join(state, "stderr.txt")), "--", wine_path(config["updater"]),
             "-current", current, "-parent-pid", "{parent}"],
            env=environment, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write("%d\n" % harness.pid)
    deadline = time.monotonic() + UPDATER_SECONDS
    while not any(event == "start" for event, _ in installer_runs()[started:]):
        if harness.poll() is not None:
            raise Failed("the updater ended before its installer started: " + updater_output(config))
        if time.monotonic() > deadline:
            raise Failed(f"the updater's installer did not start within {UPDATER_SECONDS} s")
        time.sleep(0.1)


def updater_output(config):
    with open(os.path.join(updater_state(config), "harness.out"), "rb") as f:
        lines = f.read().splitlines()
    return b"\n".join(line for line in lines if not WINE_DIAGNOSTIC.match(line)).decode(errors="replace")


def wait_updater(config, expected):
    deadline = time.monotonic() + UPDATER_SECONDS
    while updater_pid(config) is not None:
        if time.monotonic() > deadline:
            stop_updater(config)
            raise Failed(f"the updater was still running after {UPDATER_SECONDS} s")
        time.sleep(0.1)
    output = updater_output(config)
    facts = {}
    for line in output.splitlines():
        name, _, value = line.partition(" ")
        facts.setdefault(name, []).append(value)
    if "harness-error" in facts or "staging-root" not in facts:
        raise Failed("the updater's harness failed: " + output)
    with open(os.path.join(updater_state(config), "stderr.txt"), "rb") as f:
        errors = b"".join(line for line in f.read().splitlines(keepends=True) if not WINE_DIAGNOSTIC.match(line))
    if facts["exit-code"] != [expected]:
        raise Failed(f"the updater's exit code is {facts['exit-code'][0]}, expected {expected}; "
                     f"its standard error: {errors!r}")
    if expected == "0":
        if errors:
            raise Failed(f"the updater succeeded with standard error {errors!r}")
        if facts["display-version"] != [VERSION]:
            raise Failed(f"registered version {facts['display-version'][0]} after the update, expected {VERSION}")
        if facts.get("staging-entry"):
            raise Failed(f"the updater left {facts['staging-entry']} in its staging root")


def expect_installer_runs(config, count, last):
    runs = installer_runs()
    pids = []
    for index, (event, pid) in enumerate(runs):
        if (event == "start") != (index % 2 == 0) or (event == "end" and pid != pids[-1]):
            raise Failed(f"two installers at once, or a record out of order: {runs}")
        if event == "start":
            pids.append(pid)
    ended = len(runs) % 2 == 0
    if len(pids) != int(count) or ended != (last == "ended"):
        raise Failed(f"the installer's runs are {runs}; expected {count} starts, the last one {last}")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    os.makedirs(config["state"], exist_ok=True)
    command, arguments = sys.argv[2], sys.argv[3:]
    actions = {
        "start": lambda: start(config, arguments),
        "control": lambda: control(config, *arguments),
        "stop": lambda: (stop_updater(config), stop_origin(config), clear_traces(config)),
        "save-window": lambda: save_window(config),
        "installed": lambda: installed(config, *arguments),
        "block-receipt": lambda: block_receipt(config),
        "leave-earlier-run": lambda: leave_earlier_run(config),
        "expect-command-line": lambda: expect_command_line(config, *arguments),
        "expect-receipt": lambda: expect_receipt(config),
        "expect-no-leftovers": lambda: expect_no_leftovers(config),
        "start-updater": lambda: start_updater(config, *arguments),
        "wait-updater": lambda: wait_updater(config, *arguments),
        "expect-installer-runs": lambda: expect_installer_runs(config, *arguments),
    }
    if command not in actions:
        print(f"unknown command {command}", file=sys.stderr)
        return 2
    try:
        actions[command]()
    except (Failed, OSError, subprocess.SubprocessError, KeyError, TypeError) as failure:
        print(f"release.py {command}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
