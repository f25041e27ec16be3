#!/usr/bin/env python3
"""The long fault campaign against the real orvo-updater.exe under Wine; scripts/fault-campaign
starts it inside a mount and network namespace of its own (see there for the usage).

Every run uses the machinery of updater_scenarios.py: a release of the stand-in installer, the
test origin on the updater's port (inside this namespace, so nobody else's), the scenario harness.
The Wine prefix is the campaign's own, so its wineserver is started here and its sockets and files
are this namespace's. After each faulted run comes a normal one, and the table counts what the
two left: install locks still held, two installers at once, run folders left after the next run,
installations neither old nor new, and every message seen.
"""

import argparse
import collections
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updater_scenarios as us  # noqa: E402

MIB = us.MIB
OLD, NEW = "10.9.0", "10.9.1"
KILL_SIZE = 32 * MIB  # the kills' installer: long enough a download, proof and copy to land in
NET_SIZE = 2 * MIB  # on a slow or lossy network


def installer_alive(stage):
    """Whether an installer staged for this run is still a process: from its start, before it
    writes its own start line, to its exit, after its end line."""
    staged_under = us.windows_path(stage.staging_root).lower()
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                line = f.read().decode("utf-8", "replace").lower()
        except (OSError, ValueError):
            continue
        if staged_under in line and "orvo-browser-" in line:
            return True
    return False


class Tally:
    """One row of the table per kind of fault."""

    def __init__(self):
        self.rows = collections.OrderedDict()
        self.messages = collections.Counter()

    def row(self, fault):
        return self.rows.setdefault(fault, collections.Counter())

    def add(self, fault, **counts):
        row = self.row(fault)
        for key, value in counts.items():
            row[key] += value

    def outcome(self, fault, facts):
        text = facts["stderr"].decode("utf-8", "replace").strip()
        print(f"  {fault}: {'killed' if facts.get('killed') == '1' else text or 'installed'}", flush=True)
        self.row(fault)["runs"] += 1
        if facts.get("killed") == "1":
            self.row(fault)["killed"] += 1
        elif text:
            self.row(fault)["failed"] += 1
            self.messages[text] += 1
        else:
            self.row(fault)["installed"] += 1

    def print(self, out=sys.stdout):
        columns = ["runs", "killed", "installed", "failed", "next ok", "locks held", "overlaps", "left", "lost",
                   "errors"]
        print(f"{'fault':<34}" + "".join(f"{c:>11}" for c in columns), file=out)
        for fault, row in self.rows.items():
            print(f"{fault:<34}" + "".join(f"{row[c]:>11}" for c in columns), file=out)
        total = collections.Counter()
        for row in self.rows.values():
            total.update(row)
        print(f"{'all':<34}" + "".join(f"{total[c]:>11}" for c in columns), file=out)
        print("\nmessages seen:", file=out)
        for text, count in self.messages.most_common():
            print(f"{count:>5}  {text}", file=out)
        return total


class Campaign:
    def __init__(self, config, work, seed):
        self.config = config
        self.work = work
        self.random = random.Random(seed)
        self.tally = Tally()
        self.count = 0

    def stage(self, size, installer_ms=0):
        """A fresh release folder, Local App Data and installer record for one faulted run."""
        self.count += 1
        scenario = us.Scenario(f"run-{self.count:04}", None, size=size, installer_ms=installer_ms)
        return scenario, us.prepare(dict(self.config, work=self.work), scenario)

    def harness(self):
        return us.Harness(self.config)

    def start(self, harness, scenario, stage, kill=False, parent="gone", registry=OLD):
        options = ["--registry", registry, "--install-dir", us.windows_path(os.path.join(stage.folder, "installed")),
                   "--local-app-data", us.windows_path(stage.local_app_data), "--parent", parent]
        if kill:
            options += ["--kill-when", us.windows_path(us.kill_file(stage))]
        return harness.start(options, stage.stderr_file, list(us.DEFAULT_FLAGS))

    def next_run(self, fault, harness, stage, origin):
        """The run a user starts next: counts what the faulted run left."""
        origin.control({})
        us.wait_until(lambda: not installer_alive(stage), 120)
        facts = us.run_again(harness, stage, f"next-{self.count}")
        self.tally.add(fault, **{"next ok": int((facts["exit-code"], facts["stderr"]) in
                                                 (("0", b""), ("1", us.ALREADY_INSTALLED)))})
        if facts["stderr"] == us.LOCK_MESSAGE:
            self.tally.add(fault, **{"locks held": 1})
        if facts["display-version"] not in (OLD, NEW):
            self.tally.add(fault, lost=1)
        self.tally.add(fault, left=len(us.run_folders(facts)))
        if us.most_at_once(stage.runs) > 1:
            self.tally.add(fault, overlaps=1)
        if facts["stderr"] not in (b"", us.ALREADY_INSTALLED):
            self.tally.messages["(next run) " + facts["stderr"].decode("utf-8", "replace").strip()] += 1

    def origin(self, stage, port=us.ORIGIN_PORT):
        return us.Origin(self.config, os.path.join(stage.folder, "origin"), stage.release_folder, port)

    def measure(self):
        """How long a whole update of the kills' installer takes here: the span the kills draw from."""
        scenario, stage = self.stage(KILL_SIZE)
        origin = self.origin(stage)
        harness = self.harness()
        try:
            began = time.monotonic()
            facts = harness.finish(self.start(harness, scenario, stage), stage.stderr_file, 300)
            took = time.monotonic() - began
        finally:
            origin.stop()
            shutil.rmtree(stage.folder, ignore_errors=True)
        self.tally.outcome("reference run", facts)
        shutil.rmtree(stage.folder, ignore_errors=True)
        return took

    def kill(self, span):
        """One kill at a random moment of an update, then a run while its installer may still run,
        then the next run."""
        fault = "kill at a random moment"
        installer_ms = self.random.choice((0, 2000, 5000))
        scenario, stage = self.stage(KILL_SIZE, installer_ms=installer_ms)
        origin = self.origin(stage)
        harness = self.harness()
        try:
            first = self.start(harness, scenario, stage, kill=True)
            time.sleep(self.random.uniform(0, span + installer_ms / 1000))
            open(us.kill_file(stage), "w").close()
            self.tally.outcome(fault, harness.finish(first, stage.stderr_file, 120))
            if installer_alive(stage):
                facts = us.run_again(harness, stage, "meanwhile")
                # Refused, or the installer finished first and the run found the release installed.
                refused = facts["stderr"] in (us.LOCK_MESSAGE, us.ALREADY_INSTALLED)
                self.tally.add("run while a killed run's installer runs", runs=1, failed=int(refused),
                               overlaps=int(us.most_at_once(stage.runs) > 1))
                if not refused:
                    self.tally.messages["(meanwhile) " + facts["stderr"].decode("utf-8", "replace").strip()] += 1
            self.next_run(fault, harness, stage, origin)
        finally:
            origin.stop()
            shutil.rmtree(stage.folder, ignore_errors=True)

    def network(self, fault, size, setup, control=None, during=None):
        """One run with the network or the origin changed by `setup` (undone afterwards) and
        `during` called once the download has begun, then the next run on a sound network."""
        scenario, stage = self.stage(size)
        origin = self.origin(stage)
        if control:
            origin.control(control)
        harness = self.harness()
        try:
            undo = setup(origin) if setup else None
            try:
                first = self.start(harness, scenario, stage)
                if during:
                    us.wait_until(lambda: us.PHASES["download"](scenario, stage, origin), 120, first)
                    during(origin)
                self.tally.outcome(fault, harness.finish(first, stage.stderr_file, 1500))
            finally:
                if undo:
                    undo()
            self.next_run(fault, harness, stage, origin)
        finally:
            origin.stop()
            shutil.rmtree(stage.folder, ignore_errors=True)

    def clock(self, label, offset):
        """A run with the whole Wine session's clock moved by libfaketime, then the next run with
        the true clock."""
        fault = f"clock {label}"
        scenario, stage = self.stage(MIB)
        origin = self.origin(stage)
        harness = self.harness()
        try:
            wineserver_restart()
            harness.environment.update(LD_PRELOAD=libfaketime(), FAKETIME=offset, DONT_FAKE_MONOTONIC="1")
            self.tally.outcome(fault, harness.finish(self.start(harness, scenario, stage), stage.stderr_file, 300))
            wineserver_restart()
            self.next_run(fault, self.harness(), stage, origin)
        finally:
            origin.stop()
            shutil.rmtree(stage.folder, ignore_errors=True)

    def at_once(self):
        fault = "two updaters at once"
        scenario, stage = self.stage(MIB)
        origin = self.origin(stage)
        harness = self.harness()
        try:
            first = self.start(harness, scenario, stage)
            other_stderr = os.path.join(stage.folder, "other-stderr.txt")
            options = ["--local-app-data", us.windows_path(stage.local_app_data), "--parent", "gone"]
            other = harness.start(options, other_stderr, list(us.DEFAULT_FLAGS))
            self.tally.outcome(fault, harness.finish(first, stage.stderr_file, 120))
            self.tally.outcome(fault, harness.finish(other, other_stderr, 120))
            self.next_run(fault, harness, stage, origin)
        finally:
            origin.stop()
            shutil.rmtree(stage.folder, ignore_errors=True)

    def full_disk(self, fault, mib, fill):
        scenario, stage = self.stage(16 * MIB)
        us.LocalVolume.mount(stage.local_app_data, mib)
        origin = self.origin(stage)
        origin.control({"files": {"rate": 4 * MIB}})
        harness = self.harness()
        try:
            first = self.start(harness, scenario, stage)
            filler = None
            if fill:
                filler = us.FillDisk(scenario, stage, origin, first, harness).filler
            self.tally.outcome(fault, harness.finish(first, stage.stderr_file, 120))
            if filler:
                os.remove(filler)
            else:
                # The next run on a volume with room: the folder underneath.
                us.run(["umount", "--lazy", stage.local_app_data])
            self.next_run(fault, harness, stage, origin)
        finally:
            origin.stop()
            shutil.rmtree(stage.folder, ignore_errors=True)
            subprocess.run(["umount", stage.local_app_data], capture_output=True)


def wineserver_restart():
    """The next Wine program starts a new wineserver, with the environment it is given."""
    subprocess.run(["wineserver", "-k"], capture_output=True)
    subprocess.run(["wineserver", "-w"], capture_output=True)


def libfaketime():
    for path in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"):
        if os.path.exists(path):
            return path
    raise RuntimeError("libfaketime is missing: run scripts/install-deps")


def nft(rules):
    subprocess.run(["nft", "-f", "-"], input=rules.encode(), check=True)


def loss(percent):
    def setup(origin):
        nft(f"table inet campaign {{\n chain input {{\n type filter hook input priority 0;\n"
            f" numgen random mod 100 < {percent} drop\n }}\n}}\n")
        return lambda: nft("delete table inet campaign")
    return setup


def bandwidth(rate):
    """A bucket of a few packets of an Ethernet's size: loopback's own 64 KiB packets would never
    fit one, so the link takes that size while the limit holds."""
    def setup(origin):
        us.run(["ip", "link", "set", "lo", "mtu", "1500"])
        us.run(["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst", "32kbit", "latency", "400ms"])

        def undo():
            us.run(["tc", "qdisc", "del", "dev", "lo", "root"])
            us.run(["ip", "link", "set", "lo", "mtu", "65536"])
        return undo
    return setup


class DelayRelay:
    """A stream relay on the updater's port that holds every chunk for `seconds` before passing
    it on to the origin on its own port: a path with that much latency each way."""

    def __init__(self, seconds, target_port):
        self.seconds = seconds
        self.target = target_port
        self.server = socket.create_server(("127.0.0.1", us.ORIGIN_PORT), reuse_port=False)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.stopped = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopped:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

    def pump(self, source, sink):
        try:
            while data := source.recv(65536):
                time.sleep(self.seconds)
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def stop(self):
        self.stopped = True
        # Wakes the accepting thread, which would otherwise keep the port bound.
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.server.close()


def freeze(seconds):
    def during(origin):
        origin.process.send_signal(signal.SIGSTOP)
        time.sleep(seconds)
        origin.process.send_signal(signal.SIGCONT)
    return during


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("config")
    parser.add_argument("work")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--minutes", type=float, default=0)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    us.run(["ip", "link", "set", "lo", "up"])
    # The campaign's own prefix, which trusts the test CA: its wineserver starts in this namespace.
    prefix = os.path.join(args.work, "prefix")
    hooks = [hook for hook in config["prefix_hooks"].split(";") if hook]
    us.run(["bash", config["prefix_script"], "init", prefix, *hooks])
    os.environ["WINEPREFIX"] = prefix
    seed = args.seed if args.seed is not None else int(time.time())
    campaign = Campaign(config, os.path.join(args.work, "runs"), seed)
    until = time.monotonic() + args.minutes * 60 if args.minutes else None
    began = time.monotonic()
    try:
        span = campaign.measure()
        print(f"seed {seed}; an update of {KILL_SIZE // MIB} MiB takes {span:.1f} s here; kills land within it",
              flush=True)
        faults = [
            ("loss 5 %", lambda: campaign.network("loss 5 %", NET_SIZE, loss(5))),
            ("loss 20 %", lambda: campaign.network("loss 20 %", NET_SIZE, loss(20))),
            ("bandwidth 1 Mbit/s", lambda: campaign.network("bandwidth 1 Mbit/s", NET_SIZE, bandwidth("1mbit"))),
            ("delay 300 ms", lambda: delayed(campaign)),
        ] + [(f"reset at {p} % of the body",
              lambda p=p: campaign.network(f"reset at {p} % of the body", NET_SIZE, None,
                                           {"files": {"reset_after": NET_SIZE * p // 100}}))
             for p in (10, 40, 80)] + [
            ("origin restarted mid-body", lambda: campaign.network(
                "origin restarted mid-body", 16 * MIB, None, {"files": {"rate": 4 * MIB}}, lambda o: o.restart())),
            ("origin frozen 10 s mid-body", lambda: campaign.network(
                "origin frozen 10 s mid-body", 16 * MIB, None, {"files": {"rate": 4 * MIB}}, freeze(10))),
            ("disk too small", lambda: campaign.full_disk("disk too small", 24, False)),
            ("disk filled during download", lambda: campaign.full_disk("disk filled during download", 40, True)),
        ] + [(f"clock {label}", lambda label=label, offset=offset: campaign.clock(label, offset))
             for label, offset in (("-30 s", "-30s"), ("+30 s", "+30s"), ("+2 h", "+2h"), ("-2 d", "-2d"),
                                   ("+11 y", "+4020d"))] + [
            ("two updaters at once", campaign.at_once), ("two updaters at once", campaign.at_once),
        ]
        actions = [("kill at a random moment", lambda: campaign.kill(span * 1.2))] * args.kills + faults
        for name, action in actions:
            if until and time.monotonic() > until:
                break
            try:
                action()
            except Exception as error:  # the campaign goes on; the table shows it
                campaign.tally.add(name, **{"errors": 1})
                print(f"  {name}: the campaign's own error: {error!r}", flush=True)
    finally:
        wineserver_restart()
        print(f"\n{campaign.count} runs in {(time.monotonic() - began) / 60:.1f} minutes\n")
        total = campaign.tally.print()
    bad = total["locks held"] + total["overlaps"] + total["lost"] + total["left"] + total["errors"]
    return 1 if bad else 0


def delayed(campaign):
    """The origin on a port of its own behind a relay that delays every chunk by 300 ms."""
    port = us.free_port("127.0.0.1")
    scenario, stage = campaign.stage(NET_SIZE)
    origin = campaign.origin(stage, port)
    harness = campaign.harness()
    relay = None
    try:
        relay = DelayRelay(0.3, port)
        campaign.tally.outcome("delay 300 ms", harness.finish(campaign.start(harness, scenario, stage),
                                                              stage.stderr_file, 1500))
        campaign.next_run("delay 300 ms", harness, stage, origin)
    finally:
        if relay:
            relay.stop()
        origin.stop()
        shutil.rmtree(stage.folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
