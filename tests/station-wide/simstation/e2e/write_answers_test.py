#!/usr/bin/python3
"""End-to-end tests of what the simulated station answers to an operator's write: the real server on a copy of
config/sim, written to over HTTP as an operator (or the operator page) would.

- the answer to an accepted write is the station's decision: the value in force after the write (the written one,
  or the one the module that decides about it kept, with its reason), never the value the write replaced;
- a value whose refusal can be known at the write is refused at the write (400 naming the rule), changes nothing
  and is not saved.

Usage: write_answers_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import json
import os
import sys
import unittest

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simstation_test as simstation  # noqa: E402
from station import wait_until  # noqa: E402

SCALE = "/Controller/Output/Calibration/scale"
SETTINGS_FILE = "tessarel_settings.json"


class StationTest(simstation.SimulatedStationTest):
    """The simulated station, pulsing, with the configuration's switches of `configuration` set in the copy."""
    prefix = "simstation-answers"

    def write(self, path, value):
        """The status and the JSON body of the answer to writing `value` to `path`."""
        response = requests.put(self.station.base + "/api/variables" + path, json=value, timeout=30)
        return response.status_code, response.json()


class ModuleFedWrites(StationTest):
    """The output calibration's scale is fed by the output vector correction: a write reaches it alone, and the
    value in force is what the correction then keeps."""

    def setUp(self):
        super().setUp()
        # the correction publishes the calibration once it runs
        wait_until(lambda: self.station.value(SCALE) is not None, 60, "the correction's scale")

    def test_every_answer_carries_the_value_in_force_after_the_write(self):
        previous_version = 0
        for i in range(24):
            written = 0.0021 if i % 2 == 0 else 0.0023
            # None: answered pending on a busy machine, and followed until the value was in force
            body = self.station.write_decided(SCALE, written)
            with self.subTest(write=i, value=written):
                if body is not None:
                    self.assertEqual(body["decision"], "taken", body)
                    self.assertEqual(body["written"], written)
                    self.assertEqual(body["value"], written, body)
                    self.assertNotIn("reason", body)
                    # the answer is newer than every answer before it
                    self.assertGreater(body["version"], previous_version)
                # what a reader sees now
                self.assertEqual(self.station.value(SCALE), written)
            previous_version = body["version"] if body is not None else self.station.get(SCALE)["version"]

    def test_a_clamped_write_is_answered_with_the_kept_value_and_the_reason(self):
        limit = self.station.value("/OutputVectorCorrection/totalScaleMax")
        above = limit * 5
        body = self.station.write_decided(SCALE, above, in_force=limit)
        if body is not None:  # decided within the bound
            self.assertEqual(body["decision"], "setBack", body)
            self.assertEqual(body["written"], above)
            self.assertEqual(body["value"], limit)
            self.assertIn("the scale is kept within totalScaleMin", body["reason"])
            self.assertIn("totalScaleMax", body["reason"])
        self.assertEqual(self.station.value(SCALE), limit)


class RefusedAtTheWrite(StationTest):
    """Settings whose rule needs nothing but the value are refused at the write, not only when they are used."""

    def saved(self, path):
        with open(os.path.join(self.station.directory, SETTINGS_FILE)) as f:
            return json.load(f)["settings"].get(path, {}).get("value")

    def test_a_recorder_directory_outside_the_working_directory_is_refused_and_not_saved(self):
        directory = "/MicroDAQ/directory"
        before = self.station.get(directory)
        for outside in ("../outside", "/tmp/elsewhere"):
            status, body = self.write(directory, outside)
            self.assertEqual(status, 400, body)
            self.assertIn(f"{directory}: directory '{outside}' refused: it lies outside", body["error"])
            self.assertIn("(files are written only below it); nothing was written", body["error"])
        # unchanged: the same value of the same version
        after = self.station.get(directory)
        self.assertEqual((after["value"], after["version"]), (before["value"], before["version"]))
        # a directory below the working directory is taken
        body = self.station.write_decided(directory, "records")
        if body is not None:  # decided within the bound
            self.assertEqual(body["value"], "records")
        self.assertEqual(self.station.value(directory), "records")
        self.assertEqual(self.station.stop(), 0)
        self.assertEqual(self.saved(directory), "records")


class AutomationSettingsRefusedAtTheWrite(StationTest):
    """The vector-modulator calibration's settings, which the automation otherwise refuses only when a run starts."""
    configuration = {"enableAutomation": 1}

    def test_an_unusable_step_or_average_of_the_calibration_is_refused_at_the_write(self):
        for path, value, rule in (
                ("/Automation/VectorModulator/DacOffset/Calibration/maxIandQ", 0,
                 "VM offset calibration needs a finite positive maxIandQ"),
                ("/Automation/VectorModulator/DacOffset/Calibration/nTriggersAverage", 0,
                 "VM offset calibration needs nTriggersAverage of at least 1")):
            with self.subTest(path=path):
                kept = self.station.get(path)
                status, body = self.write(path, value)
                self.assertEqual(status, 400, body)
                self.assertIn(f"{path}: {rule}; nothing was written", body["error"])
                after = self.station.get(path)
                self.assertEqual((after["value"], after["version"]), (kept["value"], kept["version"]))
        # a usable value is taken
        body = self.station.write_decided("/Automation/VectorModulator/DacOffset/Calibration/nTriggersAverage", 3)
        if body is not None:  # decided within the bound
            self.assertEqual((body["decision"], body["value"]), ("taken", 3), body)
        # a ramp step of 0 is no such setting: a ramp that needs no step takes it
        body = self.station.write_decided("/Automation/Rampup/stepsizeGain", 0)
        if body is not None:
            self.assertEqual(body["value"], 0, body)


if __name__ == "__main__":
    simstation.SERVER, simstation.SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
