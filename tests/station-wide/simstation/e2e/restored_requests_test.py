#!/usr/bin/python3
"""End-to-end tests of settings restored at start as requests: the real server on a copy of config/sim whose settings
file has entries edited (its checksum then no longer matches: the server reports the file damaged and uses its
well-formed entries), or no settings file at all.

The restored values are judged together, like a client's writes, before anything is served or computed with them:
values that break a rule only together give way as far as the rule needs, before any table is built with them; a
reader asking from the server's first answer never sees a value that a module refuses; a rotation's scale starts at
the identity's 1, also where the restored one is refused at the write.

Usage: restored_requests_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import json
import math
import os
import sys
import time
import unittest

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import Station, wait_until  # noqa: E402

SERVER = None
SIM = None

SETTINGS_FILE = "tessarel_settings.json"
PULSE = "/Controller/PulseShape/"
ROTATION_SCALES = ["/Controller/VectorSum/Calibration/scale", "/AdcBoard0/Channel0/Calibration/scale",
                   "/BeamLoadingCompensation/Rotation/scale"]


def started(restored, prefix):
    """A station whose settings file holds the shipped settings with `restored` in place (path: value), started;
    with `restored` None the copy has no settings file."""
    station = Station(SERVER, SIM, prefix)
    path = os.path.join(station.directory, SETTINGS_FILE)
    if restored is None:
        os.remove(path)
    else:
        with open(path) as f:
            edited = json.load(f)
        for name, value in restored.items():
            assert name in edited["settings"], f"the shipped file has {name}"
            edited["settings"][name]["value"] = value
        with open(path, "w") as f:
            json.dump(edited, f)
    station.start()
    return station


class RestoredPulseValuesTogether(unittest.TestCase):
    # (restored, in force): delay and flat-top of 4000 us each fit the pulse of 1134 us alone with the shipped
    # others as little as together; the shipped filling of 509 us fits with the start values of the other two
    CASES = [
        ({"delay": 4000.0, "flattopDuration": 4000.0},
         {"delay": 0.0, "fillingDuration": 509.0, "flattopDuration": 1.0}),
        ({"delay": 1e9, "fillingDuration": 1e9, "flattopDuration": 1e9},
         {"delay": 0.0, "fillingDuration": 0.0, "flattopDuration": 1.0}),
    ]

    def test_values_that_break_the_pulse_together_give_way_before_a_table_is_built(self):
        for restored, in_force in self.CASES:
            with self.subTest(restored=restored):
                station = started({PULSE + name: value for name, value in restored.items()}, "restored-pulse")
                try:
                    wait_until(lambda: (station.trigger() or 0) >= 3, 120, "the first pulses")
                    for name, value in in_force.items():
                        wait_until(lambda: station.value(PULSE + name) == value, 30, f"{name} {value} in force")
                    self.assertEqual(station.value("/Controller/GainTable/errorMessage"), "")
                    self.assertNotIn("safe_assert", station.output(), f"log in {station.directory}")
                finally:
                    station.stop()
                station.remove()


class RefusedRestoredValuesAreNeverServed(unittest.TestCase):
    # (restored, in force once decided): each refused by the module that decides about it, not at the write
    CASES = [
        {"/OutputVectorCorrection/totalScaleMin": (-1e6, 0.001),
         "/Controller/FeedBack/Gain/magnitude": (1e9, 0.0),
         "/AdcBoard0/Channel0/delay": (300, 0)},
        {"/Controller/Output/Calibration/Manual/scale": (-1e6, 0.001)},
    ]

    def test_a_reader_from_the_first_answer_sees_only_values_in_force(self):
        for case in self.CASES:
            with self.subTest(case=list(case)):
                station = started({path: restored for path, (restored, _) in case.items()}, "restored-served")
                seen = {path: set() for path in case}
                try:
                    with requests.Session() as session:
                        def read(path):
                            return session.get(station.base + "/api/variables" + path, timeout=10).json()["value"]

                        # from the first answer until every value is decided and a few pulses ran with them
                        deadline = time.monotonic() + 120
                        while True:
                            for path in case:
                                seen[path].add(read(path))
                            decided = all(read(path) == kept for path, (_, kept) in case.items())
                            if decided and (read("/Server/triggerNumber") or 0) >= 10:
                                break
                            self.assertLess(time.monotonic(), deadline, f"the values decided: {seen}")
                    for path, (restored, _) in case.items():
                        self.assertNotIn(restored, seen[path], f"{path} served before its module refused it")
                finally:
                    station.stop()
                station.remove()


class RotationScalesStartAtOne(unittest.TestCase):
    def test_a_scale_refused_at_the_write_keeps_the_start_value_1(self):
        for found in (1e39, "NaN"):
            with self.subTest(found=found):
                station = started({path: found for path in ROTATION_SCALES}, "restored-scale")
                try:
                    for path in ROTATION_SCALES:
                        wait_until(lambda: station.value(path) == 1.0, 60, f"{path} 1 in force")
                    output = station.output()
                    for path in ROTATION_SCALES:
                        warning = next((line for line in output.splitlines()
                                        if f"persisted value of {path} not restored" in line
                                        or f"persisted value not used: {path}:" in line), "")
                        self.assertIn("it keeps its start value 1", warning, f"log in {station.directory}")
                finally:
                    station.stop()
                station.remove()

    def test_a_start_without_settings_file_has_the_scales_at_1(self):
        station = started(None, "no-settings")
        try:
            wait_until(lambda: (station.trigger() or 0) >= 3, 120, "the first pulses")
            for path in ROTATION_SCALES:
                value = station.value(path)
                self.assertFalse(isinstance(value, float) and math.isnan(value))
                self.assertEqual(value, 1.0, path)
        finally:
            station.stop()
        station.remove()


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
