"""The benchmark's verdicts: each phase's cost per GiB, each target, and the guard that says MISSED
for a phase that got slower than the figure stored in bench/reference.json by more than the
spread of this run's rounds. Pure functions of the figures, so that they can be tested apart
from Wine and the servers (bench/guard_test.py).
"""

import statistics

GIB = 1 << 30
MIB = 1 << 20

# The updater's run, cut where it can be seen from outside: the first staged byte, the full size,
# the internet-zone mark appearing, the SHA-512 pass reading the locked file (its read count), the
# installer process appearing and going away, and the updater's exit.
PHASES = ("start", "transfer", "flush", "mark+lock", "sha512", "installer", "clean-up")
# What the floor does of the same work.
FLOOR_PHASES = ("download", "hash")
# The online installers of five major browsers, measured from their signed files (bytes).
FIELD_INSTALLERS = (398_832, 1_243_560, 1_369_128, 1_602_928, 2_767_136)


def median(values):
    return statistics.median(values)


def spread(values):
    return max(values) - min(values) if values else 0.0


def phases_from_moments(moments, total):
    """Seconds per phase from the moments seen (seconds since the start), or {} when one is
    missing. The moments are staged, full, marked, hashing, hashed, installer, installer_done."""
    order = ("staged", "full", "marked", "hashing", "hashed", "installer", "installer_done")
    if any(moments.get(name) is None for name in order):
        return {}
    # The installer's own run counts from the end of the pass: its start is part of it.
    points = [0.0] + [moments[name] for name in order if name != "installer"] + [total]
    # A moment seen late by the poll must not make an earlier phase negative.
    for i in range(1, len(points)):
        points[i] = max(points[i], points[i - 1])
    return {phase: points[i + 1] - points[i] for i, phase in enumerate(PHASES)}


def per_gib(by_size):
    """Seconds per GiB for each phase, from {size in bytes: {phase: median seconds}}: the slope
    between the smallest and the largest size when there are two or more (what grows with the
    payload, without the fixed costs), else the one figure divided by its size."""
    sizes = sorted(by_size)
    if not sizes:
        return {}
    low, high = sizes[0], sizes[-1]
    result = {}
    for phase in by_size[high]:
        if low != high and phase in by_size[low]:
            result[phase] = (by_size[high][phase] - by_size[low][phase]) / ((high - low) / GIB)
        else:
            result[phase] = by_size[high][phase] / (high / GIB)
    return result


def target_verdicts(summary, limits):
    """(text, met) for each target. `summary` holds per size (bytes): "ab" (updater median over
    floor median), "sha512" and "floor_hash" (medians), and over the run "clean-up per GiB",
    "peak_rss_mib" and "executable_bytes"."""
    verdicts = []
    for size in sorted(summary["sizes"]):
        s = summary["sizes"][size]
        limit = limits["ab_from_1gib"] if size >= GIB else limits["ab_below_1gib"]
        verdicts.append((f"a/b at {size // MIB} MiB = {s['ab']:.3f} (limit {limit:.2f})", s["ab"] <= limit))
        if s.get("sha512") is not None and s.get("floor_hash"):
            ratio = s["sha512"] / s["floor_hash"]
            verdicts.append((f"SHA-512 pass at {size // MIB} MiB = {s['sha512']:.2f} s, {ratio:.2f} x the floor's "
                             f"{s['floor_hash']:.2f} s (limit {limits['sha512_over_floor']:.2f} x)",
                             ratio <= limits["sha512_over_floor"]))
    if summary.get("cleanup_per_gib") is not None:
        disk = summary.get("floor_remove_per_gib")
        beside = f"; this disk frees a flushed file in {disk:.3f} s per GiB" if disk is not None else ""
        verdicts.append((f"clean-up {summary['cleanup_per_gib']:.3f} s per GiB (limit {limits['cleanup_per_gib']:.2f}"
                         f"{beside})", summary["cleanup_per_gib"] <= limits["cleanup_per_gib"]))
    verdicts.append((f"updater peak RSS {summary['peak_rss_mib']:.1f} MiB (limit {limits['peak_rss_mib']:.1f})",
                     summary["peak_rss_mib"] <= limits["peak_rss_mib"]))
    verdicts.append((f"largest executable {summary['executable_bytes']:,} bytes (limit {limits['executable_bytes']:,})",
                     summary["executable_bytes"] <= limits["executable_bytes"]))
    return verdicts


def field_lines(executables):
    """Lines that place each executable ({name: bytes}) among the field's online installers:
    its size, its rank from the smallest, and how far it is above or below the smallest."""
    smallest = min(FIELD_INSTALLERS)
    lines = ["the field's online installers: " + ", ".join(f"{b:,}" for b in sorted(FIELD_INSTALLERS)) + " bytes"]
    for name, size in executables.items():
        rank = 1 + sum(1 for b in FIELD_INSTALLERS if b < size)
        gap = size - smallest
        where = f"{gap:,} bytes above the smallest" if gap > 0 else f"{-gap:,} bytes below the smallest"
        lines.append(f"{name} {size:,} bytes: {rank} of {len(FIELD_INSTALLERS) + 1} from the smallest, {where}")
    return lines


def regression_verdicts(rounds_by_size, reference):
    """(text, met) for each phase of each size that the reference holds: missed when this run's
    median exceeds the stored figure by more than this run's spread (max - min over its rounds).
    `rounds_by_size` is {size in bytes: {phase: [seconds per round]}}; the reference's "phases"
    is {"<MiB>": {phase: seconds}}."""
    verdicts = []
    stored = reference.get("phases", {})
    for size in sorted(rounds_by_size):
        figures = stored.get(str(size // MIB))
        if not figures:
            continue
        for phase, values in rounds_by_size[size].items():
            if phase not in figures or not values:
                continue
            now, noise, then = median(values), spread(values), figures[phase]
            verdicts.append((f"{phase} at {size // MIB} MiB: {now:.2f} s against {then:.2f} s stored "
                             f"(noise {noise:.2f} s)", now <= then + noise))
    return verdicts
