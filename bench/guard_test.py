#!/usr/bin/env python3
"""The benchmark's guard and phase arithmetic (bench/guard.py), on figures made up for the case."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guard  # noqa: E402

MIB, GIB = guard.MIB, guard.GIB


class Guard(unittest.TestCase):
    def test_regression_against_the_stored_figure_and_the_noise(self):
        reference = {"phases": {"1024": {"clean-up": 0.10, "sha512": 1.20}}}
        # (rounds of this run, met)
        cases = [
            ([0.10, 0.10, 0.10], True),         # the stored figure itself
            ([0.12, 0.12, 0.12], False),        # slower, and no noise to hide in
            ([0.09, 0.12, 0.15], True),         # median 0.12 within 0.10 + spread 0.06
            ([0.30, 0.31, 0.35], False),        # slower by more than its spread
            ([0.05], True),                     # faster is never missed
        ]
        for rounds, met in cases:
            with self.subTest(rounds=rounds):
                verdicts = guard.regression_verdicts({GIB: {"clean-up": rounds}}, reference)
                self.assertEqual([v[1] for v in verdicts], [met])
        # A size or a phase the reference does not hold is not judged.
        self.assertEqual(guard.regression_verdicts({64 * MIB: {"clean-up": [9.0]}}, reference), [])
        self.assertEqual(guard.regression_verdicts({GIB: {"flush": [9.0]}}, reference), [])

    def test_phases_from_moments(self):
        moments = {"staged": 0.4, "full": 9.4, "marked": 9.5, "hashing": 9.52, "hashed": 10.7,
                   "installer": 10.8, "installer_done": 10.9}
        phases = guard.phases_from_moments(moments, 11.0)
        self.assertEqual(list(phases), list(guard.PHASES))
        self.assertAlmostEqual(sum(phases.values()), 11.0)
        self.assertAlmostEqual(phases["sha512"], 1.18)
        self.assertAlmostEqual(phases["clean-up"], 0.1)
        # A moment the poll saw late never makes a phase negative; a missing one gives nothing.
        late = dict(moments, hashing=9.45)
        self.assertGreaterEqual(min(guard.phases_from_moments(late, 11.0).values()), 0.0)
        self.assertEqual(guard.phases_from_moments(dict(moments, hashed=None), 11.0), {})

    def test_per_gib_is_the_slope_between_sizes(self):
        by_size = {64 * MIB: {"clean-up": 0.10, "start": 0.40}, GIB: {"clean-up": 0.40, "start": 0.40}}
        slopes = guard.per_gib(by_size)
        self.assertAlmostEqual(slopes["clean-up"], 0.32)
        self.assertAlmostEqual(slopes["start"], 0.0)
        self.assertAlmostEqual(guard.per_gib({512 * MIB: {"clean-up": 0.1}})["clean-up"], 0.2)

    def test_field_lines_rank_against_the_smallest(self):
        lines = guard.field_lines({"small.exe": 398_000, "large.exe": 1_300_000})
        self.assertEqual(lines[1], "small.exe 398,000 bytes: 1 of 6 from the smallest, 832 bytes below the smallest")
        self.assertEqual(lines[2], "large.exe 1,300,000 bytes: 3 of 6 from the smallest, 901,168 bytes above the smallest")


if __name__ == "__main__":
    unittest.main()
