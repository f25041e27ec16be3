#!/usr/bin/env python3
"""Load on the release origin and on the edge in front of it, measured with wrk on loopback.

Run by scripts/origin-load, which makes the certificates and the release folder and starts both
nginx instances (one worker process each, so that one worker stands for one core). Three runs:

  manifest, direct    manifest requests straight to the origin, each on a new TLS connection
                      ("Connection: close"), each with its own ?orvo_verify=, as clients make them
  manifest, edge      the same through the edge; the origin's access log says how many of them
                      reached the origin
  installer, edge     the cached installer from the edge over kept-alive connections

Besides wrk's requests per second, the CPU time that the nginx workers spent during each run is
read from /proc, so that the figure that sizes a deployment, requests per CPU-second, does not
depend on how much of the machine the load generator took.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

CLIENT_HEADERS = [
    "X-Orvo-Update-Protocol: ed25519-v1",
    "X-Orvo-Client-Platform: win32",
    "X-Orvo-Client-Arch: x64",
    "X-Orvo-Client-Version: 10.8.6",
    "Cache-Control: no-cache",
    "Accept-Encoding: identity",
]

# Every request its own query string, as every client run has its own time stamp.
MANIFEST_SCRIPT = """
local sequence = 0
request = function()
  sequence = sequence + 1
  return wrk.format("GET", "/download/latest.yml?orvo_verify=" .. RUN .. sequence)
end
"""


def log(text=""):
    print(text, flush=True)


def worker_cpu_seconds(master_pid):
    """User and system CPU seconds of the nginx processes whose parent is master_pid."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the command: state, ppid, ..., utime (11th), stime (12th).
        if int(fields[1]) == master_pid:
            total += int(fields[11]) + int(fields[12])
    return total / ticks


def count_lines(path, needle):
    try:
        with open(path, errors="replace") as f:
            return sum(1 for line in f if needle in line)
    except FileNotFoundError:
        return 0


def shown(value, form):
    """A figure for the table, or "n/a" where it could not be measured."""
    return "n/a" if value is None else form.format(value)


def parse_size(text):
    number, unit = re.fullmatch(r"([0-9.]+)([KMGT]?B)", text).groups()
    return float(number) * {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3, "TB": 1024**4}[unit]


def wrk(url, duration, connections, script=None, close=False):
    command = ["wrk", "-t1", f"-c{connections}", f"-d{duration}s", "--timeout", "30s"]
    for header in CLIENT_HEADERS + (["Connection: close"] if close else []):
        command += ["-H", header]
    if script:
        command += ["-s", script]
    command.append(url)
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    requests, seconds = re.search(r"(\d+) requests in ([0-9.]+)(m?s)", out).group(1, 2)
    unit = re.search(r"\d+ requests in [0-9.]+(m?s)", out).group(1)
    seconds = float(seconds) / (1000 if unit == "ms" else 1)
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    return {
        "requests": int(requests),
        "seconds": seconds,
        "requestsPerSecond": int(requests) / seconds,
        "bytesPerSecond": parse_size(re.search(r"Transfer/sec:\s+(\S+)", out).group(1)),
        "non2xx": int(bad.group(1)) if bad else 0,
        "socketErrors": sum(int(n) for n in errors.groups()) if errors else 0,
    }


def measured(name, master, url, args, **kwargs):
    """One wrk run with the CPU seconds of the nginx workers under `master` during it."""
    before = {pid: worker_cpu_seconds(pid) for pid in master.values()}
    result = wrk(url, args.duration, **kwargs)
    for role, pid in master.items():
        result[f"{role}CpuSeconds"] = worker_cpu_seconds(pid) - before[pid]
    result["name"] = name
    log(f"  {name}: {result['requests']} requests in {result['seconds']:.1f} s"
        f" ({result['non2xx']} not 2xx, {result['socketErrors']} socket errors)")
    return result


# The load model that turns the measured figures into a deployment's size. Assumptions, not
# measurements; the README states them beside the results.
MODEL = {
    "installations": [10_000_000, 100_000_000],
    "updaterStartsPerInstallationPerDay": 2,
    "peakToAverage": 3,  # the busiest hour of the day against the day's average
    "releaseDayUpdateShare": 0.4,  # installations that download the new installer on release day
    "releaseDaySetupShare": 0.002,  # setups run on release day, against the installations
    "installerMiB": 120,  # a typical browser installer (the clients accept up to 1,024)
    "edgeCaches": 100,  # independent caches of the CDN that each ask the origin themselves
    "manifestKeys": 2,  # updater and setup answers are cached apart
    "manifestCacheSeconds": 5,
}


def load_model(direct, edge, installer):
    m = MODEL
    rows = []
    origin_with_edge = m["edgeCaches"] * m["manifestKeys"] / m["manifestCacheSeconds"]
    for n in m["installations"]:
        per_day = n * (m["updaterStartsPerInstallationPerDay"] + m["releaseDaySetupShare"])
        average = per_day / 86400
        peak = average * m["peakToAverage"]
        downloads = n * (m["releaseDayUpdateShare"] + m["releaseDaySetupShare"])
        installer_bytes = downloads * m["installerMiB"] * 1024 * 1024
        peak_bytes_per_second = installer_bytes / 86400 * m["peakToAverage"]
        rows.append({
            "installations": n,
            "manifestPerDay": per_day,
            "manifestAveragePerSecond": average,
            "manifestPeakPerSecond": peak,
            "originCoresWithoutEdge": peak / direct["requestsPerCpuSecond"],
            "originManifestPerSecondWithEdge": origin_with_edge,
            "originCoresWithEdge": origin_with_edge / direct["requestsPerCpuSecond"],
            "edgeCoresForManifests": peak / edge["requestsPerCpuSecond"],
            "releaseDayInstallerDownloads": downloads,
            "releaseDayInstallerAverageGbitPerSecond": installer_bytes * 8 / 86400 / 1e9,
            "releaseDayInstallerPeakGbitPerSecond": peak_bytes_per_second * 8 / 1e9,
            "edgeCoresForInstallersAtPeak": peak_bytes_per_second / installer["bytesPerEdgeCpuSecond"],
            "originInstallerGiBPerReleaseWithEdge": m["edgeCaches"] * m["installerMiB"] / 1024,
            "originInstallerGiBPerReleaseWithoutEdge": installer_bytes / 1024**3,
        })
    return rows


def print_model(rows):
    log()
    log("load model (assumptions in MODEL of bench/origin_load.py):")
    fields = [
        ("manifest requests per day", "manifestPerDay", "{:,.0f}"),
        ("manifest req/s, average", "manifestAveragePerSecond", "{:,.0f}"),
        ("manifest req/s, peak hour", "manifestPeakPerSecond", "{:,.0f}"),
        ("origin cores, no edge (peak)", "originCoresWithoutEdge", "{:,.1f}"),
        ("origin manifest req/s, with edge", "originManifestPerSecondWithEdge", "{:,.0f}"),
        ("origin cores, with edge", "originCoresWithEdge", "{:,.2f}"),
        ("edge cores for manifests (peak)", "edgeCoresForManifests", "{:,.1f}"),
        ("release-day installer downloads", "releaseDayInstallerDownloads", "{:,.0f}"),
        ("edge Gbit/s for installers, average", "releaseDayInstallerAverageGbitPerSecond", "{:,.0f}"),
        ("edge Gbit/s for installers, peak", "releaseDayInstallerPeakGbitPerSecond", "{:,.0f}"),
        ("edge cores for installers (peak)", "edgeCoresForInstallersAtPeak", "{:,.0f}"),
        ("origin installer GiB/release, edge", "originInstallerGiBPerReleaseWithEdge", "{:,.0f}"),
        ("origin installer GiB/release, no edge", "originInstallerGiBPerReleaseWithoutEdge", "{:,.0f}"),
    ]
    log("| " + " | ".join(["figure".ljust(38)] + [f"{r['installations'] // 1_000_000} M".rjust(12) for r in rows]) + " |")
    log("|" + "|".join(["-" * 40] + ["-" * 14 for _ in rows]) + "|")
    for label, key, form in fields:
        log("| " + " | ".join([label.ljust(38)] + [form.format(r[key]).rjust(12) for r in rows]) + " |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--origin", required=True, help="https://127.0.0.1:PORT")
    parser.add_argument("--edge", required=True, help="https://127.0.0.1:PORT")
    # The state folders of loopback-origin.sh and loopback-edge.sh: without them (one's own servers)
    # the servers' CPU seconds and the edge's requests to the origin cannot be read, and the load
    # model, which needs them, is left out.
    parser.add_argument("--origin-state")
    parser.add_argument("--edge-state")
    parser.add_argument("--installer-path", help="/download/Orvo-Browser-...-Setup.exe (default: the manifest's path)")
    parser.add_argument("--ca", help="the CA of both certificates, for curl (default: the system's; wrk verifies none)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--duration", type=int, default=15)
    parser.add_argument("--connections", type=int, default=16)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    script = os.path.join(args.work, "manifest.lua")
    with open(script, "w") as f:
        f.write(f'local RUN = "{time.time_ns()}-"\n' + MANIFEST_SCRIPT)
    masters = {}
    for role, state in (("origin", args.origin_state), ("edge", args.edge_state)):
        if state:
            with open(os.path.join(state, "pid")) as f:
                masters[role] = int(f.read())
    origin_log = os.path.join(args.origin_state, "logs", "access.log") if args.origin_state else None
    curl = ["curl", "-sS", "--fail"] + (["--cacert", args.ca] if args.ca else [])
    if not args.installer_path:
        manifest = subprocess.run(curl + [args.origin + "/download/latest.yml"], check=True, capture_output=True,
                                  text=True).stdout
        args.installer_path = "/download/" + re.search(r"^path:\s*(\S+)", manifest, re.M).group(1)

    direct = measured("manifest, direct to the origin", {r: p for r, p in masters.items() if r == "origin"},
                      args.origin + "/download/latest.yml", args, connections=args.connections, script=script, close=True)
    reached_before = count_lines(origin_log, "GET /download/latest.yml") if origin_log else None
    edge = measured("manifest, through the edge", masters, args.edge + "/download/latest.yml", args,
                    connections=args.connections, script=script, close=True)
    edge["originRequests"] = (count_lines(origin_log, "GET /download/latest.yml") - reached_before
                              if origin_log else None)
    # The cache is filled by one request first, so the run measures what the edge serves.
    subprocess.run(curl + ["-o", "/dev/null", args.edge + args.installer_path], check=True)
    installer = measured("installer, from the edge's cache", masters, args.edge + args.installer_path, args,
                         connections=4)

    for run in (direct, edge):
        cpu = run.get("originCpuSeconds") if run is direct else run.get("edgeCpuSeconds")
        run["requestsPerCpuSecond"] = run["requests"] / cpu if cpu else None
    edge["originShare"] = (edge["originRequests"] / edge["requests"]
                           if edge["requests"] and edge["originRequests"] is not None else None)
    installer["bytesPerEdgeCpuSecond"] = (installer["bytesPerSecond"] * installer["seconds"] / installer["edgeCpuSeconds"]
                                          if installer.get("edgeCpuSeconds") else None)
    unknown = shown(None, "")

    log()
    log("| run                              |  requests | req/s   | nginx CPU s | req per CPU-s | reached origin |")
    log("|----------------------------------|-----------|---------|-------------|---------------|----------------|")
    for run, cpu_role in ((direct, "origin"), (edge, "edge")):
        reached = (f"{run['requests']} (100 %)" if run is direct
                   else unknown if edge["originShare"] is None
                   else f"{edge['originRequests']} ({100 * edge['originShare']:.3f} %)")
        cpu = shown(run.get(cpu_role + "CpuSeconds"), "{:.2f}")
        per_cpu = shown(run["requestsPerCpuSecond"], "{:.0f}")
        log(f"| {run['name']:<32} | {run['requests']:>9} | {run['requestsPerSecond']:>7.0f} |"
            f" {cpu:>11} | {per_cpu:>13} | {reached:<14} |")
    mib = 1024 * 1024
    log()
    per_cpu = installer["bytesPerEdgeCpuSecond"]
    log(f"installer from the edge: {installer['bytesPerSecond'] / mib:.0f} MiB/s over 4 kept-alive connections,"
        f" {shown(per_cpu and per_cpu / mib, '{:.0f}')} MiB per edge CPU-second")

    model = None
    if direct["requestsPerCpuSecond"] and edge["requestsPerCpuSecond"] and per_cpu:
        model = load_model(direct, edge, installer)
        print_model(model)
    else:
        log("no load model: it needs the servers' CPU seconds, which only the loopback run reads")

    os.makedirs(os.path.dirname(args.results), exist_ok=True)
    with open(args.results, "w") as f:
        json.dump({"time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "cores": os.cpu_count(),
                   "loadAverage": open("/proc/loadavg").read().split()[:3], "durationSeconds": args.duration,
                   "connections": args.connections, "manifestDirect": direct, "manifestEdge": edge,
                   "installerEdge": installer, "modelAssumptions": MODEL, "model": model}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
