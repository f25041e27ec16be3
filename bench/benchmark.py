#!/usr/bin/env python3
"""Side-by-side timing of one installer download on loopback, for several payload sizes.

Run by scripts/benchmark, which builds everything, makes the Wine prefix and starts nginx; this
program publishes each payload, measures, and prints the tables. Per payload and round:

  (a) updater  the whole orvo-updater.exe run under Wine: manifest, download, staging, both
               proofs, the stand-in installer and the registry check (the registered version
               is set back to the old one first, so every round installs)
  (b) floor    orvo_winhttp_floor.exe under Wine: the fastest WinHTTP download into a file known
               here, then one SHA-512 pass with libgcrypt, the fastest SHA-512 known here (the
               product's own nettle is slower: the pass's target allows for it)
  (c) native   curl into a file, then sha512sum

Times are wall-clock medians, each run's ending at its exit. The updater's run is cut into phases
seen from outside every 20 ms, every 2 ms while the installer's end is awaited (bench/guard.py
names them): the staged file appearing and reaching its full size, its internet-zone mark
appearing, the updater's read count climbing by the payload's size (the SHA-512 pass over the
locked file), and the installer process appearing and going away.

Peak RSS is what GNU time reports for the measured process: for (a) and (b) the Wine process that
runs the .exe ("wine" execs the loader, which runs the program in the same process), not
wineserver and not the installer that the updater starts, which is a process of its own; for (c)
the larger of curl and sha512sum. (The maximum RSS that a process started straight from Python
reports would include Python's own, which the child shares until it executes the command; GNU
time's child starts from a process of a megabyte or two.) Between measurements the written file
is removed and the disk synced, outside the timing.

Each target and each phase is judged against bench/reference.json: its limits, and the figures
of a recorded run, which a phase MISSES when its median exceeds the stored figure by more than
the spread of this run's rounds. --record-reference stores this run's medians there instead.
"""

import argparse
import hashlib
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

import guard

MIB = 1024 * 1024
OLD_VERSION = "10.9.0"
NEW_VERSION = "10.9.1"
# No measured run of these sizes comes near it; it only bounds a run that hangs.
TIME_LIMIT = 1500
# How often the watch looks, and how often while it waits for the installer to go away: on a fast
# machine the updater exits a few milliseconds after its installer (the run folder's removal),
# well inside one ordinary pause, so the installer's end would mostly go unseen.
POLL_SECONDS = 0.02
ENDING_POLL_SECONDS = 0.002
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference.json")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvoBrowser"


def log(text):
    print(text, flush=True)


def run_measured(command, poll=None):
    """Runs command; gives (seconds, exit status, peak RSS in KiB, output). poll() is called every
    20 ms with the seconds since the start and the process ID of GNU time's child (the command);
    it may return a shorter pause before its next call. The seconds end at the command's exit."""
    with tempfile.TemporaryDirectory() as scratch:
        rss_file = os.path.join(scratch, "rss")
        out_file = os.path.join(scratch, "out")
        with open(out_file, "wb") as out:
            started = time.perf_counter()
            process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            # Waiting on the process itself between looks ends the time at its exit, not at the
            # next look: a sleep would add up to a whole pause to the run and to its last phase.
            exited = os.pidfd_open(process.pid)
            try:
                while process.poll() is None:
                    if time.perf_counter() - started > TIME_LIMIT:
                        process.kill()
                        process.wait()
                        raise SystemExit(f"{command[0]} ran longer than {TIME_LIMIT} s; stopped")
                    pause = POLL_SECONDS
                    if poll:
                        pause = poll(time.perf_counter() - started, measured_child(process.pid)) or pause
                    select.select([exited], [], [], pause)
                seconds = time.perf_counter() - started
            finally:
                os.close(exited)
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
        with open(out_file, encoding="utf-8", errors="replace") as f:
            output = f.read()
    return seconds, process.returncode, rss, output


def measured_child(time_pid):
    """The process that GNU time runs (for Wine, the process that runs the .exe), or None."""
    try:
        with open(f"/proc/{time_pid}/task/{time_pid}/children") as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except OSError:
        return None


def bytes_read(pid):
    """What the process has read through system calls so far (its sockets and files), or None."""
    if pid is None:
        return None
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def quiet(command, **kwargs):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **kwargs)


def wine_output(command, scratch):
    """Standard output of a Wine command. It goes through a file: a Wine service started along the
    way may keep a pipe open long after the command has ended."""
    path = os.path.join(scratch, "wine-output.txt")
    with open(path, "wb") as out:
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL).returncode
    with open(path, encoding="utf-8", errors="replace") as f:
        return status, f.read()


def registered_version(wine, scratch):
    _, out = wine_output([wine, "reg", "query", UNINSTALL_KEY, "/v", "DisplayVersion"], scratch)
    for line in out.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "DisplayVersion":
            return words[2]
    return None


def sha512_hex(path):
    digest = hashlib.sha512()
    with open(path, "rb") as f:
        while chunk := f.read(4 * MIB):
            digest.update(chunk)
    return digest.hexdigest()


class UpdaterWatch:
    """Moments of an updater run, seen from outside every 20 ms: the staged file appears (the
    request is answered) and reaches its full size (the download is done); its internet-zone mark
    appears (the flush and the close are done); the updater's read count starts to climb again and
    has grown by the payload's size (the SHA-512 pass over the locked file); the installer process
    appears and goes away. The updater's exit ends the clean-up. From the end of the pass until the
    installer is seen gone it looks every 2 ms: a few dozen looks at one process, cheap, and the
    clean-up after the installer is shorter than the usual 20 ms."""

    def __init__(self, staging_root, name, size):
        self.staging_root, self.name, self.size = staging_root, name, size
        self.seen = {k: None for k in ("staged", "full", "marked", "hashing", "hashed", "installer", "installer_done")}
        self.staged = None
        self.read_at_full = None
        # Processes that are not the installer and cannot become it: each look opens the command
        # lines of the few Wine processes and of new ones only, so that the watch itself takes
        # next to no CPU from the run. (A new Windows process is a fork of a Wine process first:
        # its command line changes when it executes the loader.)
        self.ignored = {entry for entry in os.listdir("/proc") if entry.isdigit()}
        self.installer_pid = None

    def staged_path(self):
        if self.staged:
            return self.staged
        root = self.staging_root()
        if not root:
            return None
        try:
            for run in os.listdir(root):
                path = os.path.join(root, run, self.name)
                if os.path.exists(path):
                    self.staged = path
                    return path
        except OSError:
            pass
        return None

    def installer_running(self):
        if self.installer_pid:
            # An ended process may stay a zombie for long here; its command line reads empty.
            try:
                with open(f"/proc/{self.installer_pid}/cmdline", "rb") as f:
                    return bool(f.read())
            except OSError:
                return False
        for entry in os.listdir("/proc"):
            if entry.isdigit() and entry not in self.ignored:
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        command = f.read()
                except OSError:
                    continue
                if b"InstallStaging" in command and self.name.encode() in command:
                    self.installer_pid = entry
                    return True
                # Empty while the process executes something new or has just ended.
                if command and b"wine" not in command and b".exe" not in command:
                    self.ignored.add(entry)
        return False

    def look(self, elapsed, pid):
        seen = self.seen
        if seen["full"] is None:
            path = self.staged_path()
            try:
                current = os.stat(path).st_size if path else None
            except OSError:
                current = None
            if current is not None and seen["staged"] is None:
                seen["staged"] = elapsed
            if current is not None and current >= self.size:
                seen["full"] = elapsed
                self.read_at_full = bytes_read(pid)
        elif seen["marked"] is None:
            if os.path.exists(self.staged + ":Zone.Identifier"):
                seen["marked"] = elapsed
        elif seen["hashed"] is None:
            read, base = bytes_read(pid), self.read_at_full
            if read is not None and base is not None:
                # A few reads that are not the pass (the image check, the registry) stay
                # far below a megabyte.
                if seen["hashing"] is None and read - base > MIB:
                    seen["hashing"] = elapsed
                if read - base >= self.size:
                    seen["hashed"] = elapsed
            if seen["hashed"] is None and self.installer_running():
                # The pass ended between two looks.
                seen["hashing"] = seen["hashing"] or elapsed
                seen["hashed"] = elapsed
                seen["installer"] = elapsed
        elif seen["installer"] is None:
            if self.installer_running():
                seen["installer"] = elapsed
        elif seen["installer_done"] is None and not self.installer_running():
            seen["installer_done"] = elapsed
        if seen["hashed"] is not None and seen["installer_done"] is None:
            return ENDING_POLL_SECONDS
        return None


class Bench:
    def __init__(self, config):
        self.c = config
        self.wine = "wine"
        self.prefix = os.environ["WINEPREFIX"]
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.scratch = os.path.join(self.drive_c, "orvo-bench")
        os.makedirs(self.scratch, exist_ok=True)
        self.url_path = f"/download/Orvo-Browser-{NEW_VERSION}-Setup.exe"
        self.url = f"https://127.0.0.1:{config.port}{self.url_path}"
        self.staging = None

    def publish(self, size):
        download = os.path.join(self.c.www, "download")
        installer = os.path.join(download, f"Orvo-Browser-{NEW_VERSION}-Setup.exe")
        quiet([sys.executable, self.c.packer, self.c.standin, installer, "--size", str(size),
               "--version", NEW_VERSION])
        manifest = os.path.join(download, "latest.yml.new")
        with open(manifest, "wb") as out:
            subprocess.run([self.c.release_tool, "sign", "--private-key", self.c.key, "--installer", installer,
                            "--setup-exe", self.c.setup, "--updater-exe", self.c.updater,
                            "--version", NEW_VERSION, "--allow-unsigned"], check=True, stdout=out)
        os.replace(manifest, os.path.join(download, "latest.yml"))
        expected = sha512_hex(installer)
        # Every run below reads the file from the page cache, the first one too.
        quiet(["curl", "-sS", "--max-time", "600", "--cacert", self.c.ca, "-o", "/dev/null", self.url])
        return expected

    def settle(self):
        quiet(["sync"])

    # (a)
    def updater(self, size):
        quiet([self.wine, "reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", OLD_VERSION,
               "/f"])
        # The browser that started the updater has already exited: the updater does not wait.
        status, parent = wine_output([self.wine, self.c.parent, "0"], self.c.work)
        parent = parent.strip()
        if status != 0 or not parent.isdigit():
            raise SystemExit("the stand-in browser process did not start")
        name = f"Orvo-Browser-{NEW_VERSION}-Setup.exe"
        # Moments of the run, seen from outside every 20 ms: the staged file appears (the request
        # is answered) and reaches its full size (the download is done); its internet-zone mark
        # appears (the flush and the close are done); the updater's read count starts to climb
        # again and has grown by the payload's size (the SHA-512 pass over the locked file); the
        # installer process appears and goes away. The updater's exit ends the clean-up.
        watch = UpdaterWatch(self.staging_root, name, size)
        seconds, status, rss, output = run_measured(
            [self.wine, self.c.updater, "-current", OLD_VERSION, "-parent-pid", parent], poll=watch.look)
        version = registered_version(self.wine, self.c.work)
        if status != 0 or version != NEW_VERSION:
            raise SystemExit(f"the updater failed (exit code {status}, registered version {version}):\n{output}")
        self.settle()
        phases = guard.phases_from_moments(watch.seen, seconds)
        if not phases:
            log("  (phases not seen: " + ", ".join(k for k, v in watch.seen.items() if v is None) + ")")
        return seconds, rss, {"download": watch.seen["full"], "phases": phases}

    def staging_root(self):
        if self.staging is None:
            users = os.path.join(self.drive_c, "users")
            for user in os.listdir(users) if os.path.isdir(users) else []:
                candidate = os.path.join(users, user, "AppData", "Local", "Norvatek", "Orvo", "InstallStaging")
                if os.path.isdir(candidate):
                    self.staging = candidate
        return self.staging

    # (b)
    def floor(self, expected):
        target = os.path.join(self.scratch, "floor.bin")
        seconds, status, rss, output = run_measured(
            [self.wine, self.c.floor, "127.0.0.1", str(self.c.port), self.url_path, r"C:\orvo-bench\floor.bin",
             expected])
        if status != 0:
            raise SystemExit(f"the WinHTTP floor failed (exit code {status}):\n{output}")
        fields = dict(item.split("=", 1) for item in output.split() if "=" in item)
        # Outside the floor's time, but timed: what this disk takes to free a flushed file of
        # this size, the most of the updater's clean-up.
        removing = time.monotonic()
        os.remove(target)
        removed = time.monotonic() - removing
        self.settle()
        # The download ended when the hashing began, counted like the others from the start.
        hashing = float(fields["hash_ms"]) / 1000
        return seconds, rss, {"download": seconds - hashing, "hash": hashing, "remove": removed}

    # (c)
    def native(self, expected):
        target = os.path.join(self.c.work, "curl.bin")
        t1, s1, rss1, out1 = run_measured(
            ["curl", "-sS", "--max-time", "600", "--cacert", self.c.ca, "-o", target, self.url])
        t2, s2, rss2, out2 = run_measured(["sha512sum", target])
        if s1 != 0 or s2 != 0 or not out2.startswith(expected):
            raise SystemExit(f"curl or sha512sum failed:\n{out1}{out2}")
        os.remove(target)
        self.settle()
        return t1 + t2, max(rss1, rss2), {"download": t1, "hash": t2}


def median(values):
    return statistics.median(values)


def parse_arguments():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("www", "work", "packer", "standin", "release-tool", "key", "setup", "updater", "floor", "parent",
                 "ca", "results"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--sizes", default="1,64,1024", help="payload sizes in MiB, comma-separated")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--rounds-largest", type=int, help="rounds for the largest size (default: --rounds)")
    p.add_argument("--reference", default=REFERENCE, help="the stored figures and limits the run is judged by")
    p.add_argument("--record-reference", action="store_true",
                   help="store this run's medians as the reference figures (keeping the limits)")
    p.add_argument("--machine", default="", help="what the machine is, for a recorded reference")
    return p.parse_args()


def measure(bench, c):
    """Every round of every run, per payload size."""
    sizes = [int(s) * MIB for s in c.sizes.split(",")]
    results = []
    for size in sizes:
        rounds = c.rounds_largest if (c.rounds_largest and size == max(sizes)) else c.rounds
        log(f"\n{size // MIB} MiB: publishing (pack, sign), then {rounds} round(s) of updater, floor, native")
        expected = bench.publish(size)
        runs = {"updater": [], "floor": [], "native": []}
        for r in range(rounds):
            for name, measure_one in (("updater", lambda: bench.updater(size)),
                                      ("floor", lambda: bench.floor(expected)),
                                      ("native", lambda: bench.native(expected))):
                seconds, rss, parts = measure_one()
                runs[name].append((seconds, rss, parts))
                part = f", download done at {parts['download']:.2f} s" if parts.get("download") else ""
                if parts.get("phases"):
                    part += " (" + ", ".join(f"{k} {v:.2f}" for k, v in parts["phases"].items()) + ")"
                log(f"  round {r + 1} {name:8} {seconds:7.2f} s  peak RSS {rss / 1024:6.1f} MiB{part}")
        results.append({"size": size, "rounds": rounds, "runs": runs})
    return results


def totals_table(results, summary):
    """The three runs side by side, then their ratios (recorded in summary)."""
    def row(size, name, runs):
        times = [t for t, _, _ in runs]
        t = median(times)
        rss = max(m for _, m, _ in runs) / 1024
        downloads = [p["download"] for _, _, p in runs if p.get("download")]
        d = f"{median(downloads):6.2f}" if downloads else "     -"
        return (f"| {size // MIB:>5} MiB | {name:<12} | {t:8.2f} | {min(times):6.2f}-{max(times):<6.2f} | "
                f"{size / t / 1e6:7.1f} | {d} | {rss:6.1f} |")

    labels = {"updater": "(a) updater", "floor": "(b) floor", "native": "(c) native"}
    lines = [
        "| payload   | run          | median s | min-max s     |    MB/s | dl end | peak RSS MiB |",
        "|-----------|--------------|----------|---------------|---------|--------|--------------|",
    ]
    for result in results:
        for name in ("updater", "floor", "native"):
            lines.append(row(result["size"], labels[name], result["runs"][name]))
    lines.append("")
    lines.append("| payload   | rounds | a/b   | a/c  |")
    lines.append("|-----------|--------|-------|------|")
    for result in results:
        m = {name: median([t for t, _, _ in result["runs"][name]]) for name in result["runs"]}
        ab, ac = m["updater"] / m["floor"], m["updater"] / m["native"]
        summary["sizes"][result["size"]] = {"ab": ab}
        lines.append(f"| {result['size'] // MIB:>5} MiB | {result['rounds']:>6} | {ab:5.3f} | {ac:4.2f} |")
    return lines


def phases_table(results, summary):
    """Where the time goes: the updater's phases against the floor's and curl's two parts. Gives
    the lines, the phases' rounds and their medians per size."""
    lines = [
        "Where the time goes (medians, seconds; spread in brackets): the updater from its start to the first",
        "staged byte, the transfer, the flush and close of the staged file (up to its internet-zone mark),",
        "the mark and the lock, the SHA-512 pass over the locked file, the installer (its start and its own",
        "run) and the clean-up (the run folder's removal and the exit); the floor's download (with its",
        "process start and its flush), its SHA-512 pass and the native removal of its flushed file",
        "(outside its time); curl and sha512sum.",
        "",
        "| payload   | " + " | ".join(f"{p:>12}" for p in guard.PHASES) +
        " | floor dl | floor SHA-512 | floor rm | curl | sha512sum |",
        "|-----------|" + "|".join("-" * 14 for _ in guard.PHASES) +
        "|----------|---------------|----------|------|-----------|",
    ]
    rounds_by_size, medians_by_size = {}, {}
    for result in results:
        size = result["size"]
        phases = [p["phases"] for _, _, p in result["runs"]["updater"] if p.get("phases")]
        fl = [p for _, _, p in result["runs"]["floor"]]
        nat = [p for _, _, p in result["runs"]["native"]]
        rounds_by_size[size] = {k: [ph[k] for ph in phases] for k in guard.PHASES} if phases else {}
        rounds_by_size[size]["updater"] = [t for t, _, _ in result["runs"]["updater"]]
        medians_by_size[size] = {k: median(v) for k, v in rounds_by_size[size].items() if v}
        cells = []
        for k in guard.PHASES:
            v = rounds_by_size[size].get(k)
            cells.append(f"{median(v):5.2f} ({guard.spread(v):4.2f})" if v else f"{'-':>12}")
        floor_hash = median([p["hash"] for p in fl])
        floor_remove = median([p["remove"] for p in fl])
        summary["sizes"][size]["floor_hash"] = floor_hash
        summary["sizes"][size]["floor_remove"] = floor_remove
        summary["sizes"][size]["sha512"] = medians_by_size[size].get("sha512")
        lines.append(f"| {size // MIB:>5} MiB | " + " | ".join(cells) +
                     f" | {median([p['download'] for p in fl]):8.2f} | {floor_hash:13.2f} | {floor_remove:8.2f} | "
                     f"{median([p['download'] for p in nat]):4.2f} | {median([p['hash'] for p in nat]):9.2f} |")
    return lines, rounds_by_size, medians_by_size


def verdict_lines(summary, rounds_by_size, reference):
    lines = ["", "Targets:"]
    for text, met in guard.target_verdicts(summary, reference["limits"]):
        lines.append(f"{'met' if met else 'MISSED'}: {text}")
    regressions = guard.regression_verdicts(rounds_by_size, reference)
    if regressions:
        lines.append("")
        lines.append(f"Against the figures of {reference.get('recorded', '?')} ({reference.get('machine', '?')}):")
        for text, met in regressions:
            lines.append(f"{'met' if met else 'MISSED'}: {text}")
    return lines


def record_reference(c, reference, results, medians_by_size):
    reference["recorded"] = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    reference["machine"] = c.machine
    reference["rounds"] = {str(r["size"] // MIB): r["rounds"] for r in results}
    reference["phases"] = {str(size // MIB): {k: round(v, 3) for k, v in m.items()}
                           for size, m in medians_by_size.items()}
    with open(c.reference, "w") as f:
        json.dump(reference, f, indent=2)
        f.write("\n")
    return ["", f"recorded as the reference: {c.reference}"]


def main():
    c = parse_arguments()
    # Read before anything is measured: a run that cannot be judged is not worth its time.
    with open(c.reference) as f:
        reference = json.load(f)
    if "limits" not in reference:
        raise SystemExit(f"{c.reference} holds no limits")
    os.makedirs(c.work, exist_ok=True)
    results = measure(Bench(c), c)

    summary = {"sizes": {}}
    lines = totals_table(results, summary)
    lines.append("")
    phase_lines, rounds_by_size, medians_by_size = phases_table(results, summary)
    lines += phase_lines
    slopes = guard.per_gib({size: {k: v for k, v in m.items() if k in guard.PHASES}
                            for size, m in medians_by_size.items() if len(m) > 1})
    if slopes:
        how = "growth between the smallest and the largest payload" if len(medians_by_size) > 1 else "the one payload"
        lines.append("")
        lines.append(f"Cost per GiB ({how}): " + ", ".join(f"{k} {v:.3f} s" for k, v in slopes.items()))
    sizes_line = "executables: " + ", ".join(
        f"{os.path.basename(path)} {os.path.getsize(path):,} bytes ({os.path.getsize(path) / MIB:.2f} MiB)"
        for path in (c.setup, c.updater))
    lines.append("")
    lines.append(sizes_line)
    lines += guard.field_lines({os.path.basename(path): os.path.getsize(path) for path in (c.setup, c.updater)})

    summary["cleanup_per_gib"] = slopes.get("clean-up")
    summary["floor_remove_per_gib"] = guard.per_gib(
        {size: {"floor rm": s["floor_remove"]} for size, s in summary["sizes"].items()}).get("floor rm")
    summary["peak_rss_mib"] = max(max(x for _, x, _ in r["runs"]["updater"]) for r in results) / 1024
    summary["executable_bytes"] = max(os.path.getsize(c.setup), os.path.getsize(c.updater))
    lines += verdict_lines(summary, rounds_by_size, reference)
    if c.record_reference:
        lines += record_reference(c, reference, results, medians_by_size)

    log("\n" + "\n".join(lines))
    with open(c.results, "w") as f:
        json.dump({"results": [{"size": r["size"], "rounds": r["rounds"], "runs": r["runs"]} for r in results],
                   "table": lines}, f, indent=2)
    # A measurement, not a test: a missed target is printed, not an error.
    return 0


if __name__ == "__main__":
    sys.exit(main())
