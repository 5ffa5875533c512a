#!/usr/bin/python3
"""End-to-end tests of the moves of the automation and the phase setter that must end: the real server on a copy of
config/sim with the automation (or the phase setter) switched on in the copy's configuration.

- a step size that could not bring its set point, phase or gain to the target within 3000 pulses (five minutes at
  10 pulses per second), a step of 0 where it would never move, and a gain that the controller's gain table cannot
  hold are refused at the write (400 naming the rule), change nothing, and are not restored from a settings file;
- a CW amplitude target beyond the operational limit is ramped to the limit, with one warning, and a raised limit
  moves the set point on.

Usage: steps_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import json
import os
import re
import sys
import unittest

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import automation_test  # noqa: E402
import simstation_test as simstation  # noqa: E402
from automation_test import AUTOMATION, CONTROLLER, MODE_CW_AUTO  # noqa: E402
from station import wait_until  # noqa: E402

SETTINGS_FILE = "tessarel_settings.json"
BOUND = "more than 3000 pulses (5 minutes at 10 pulses per second)"
# the simulated board's gain table register: 18 bits, 12 of them fractional, signed
LARGEST_GAIN = "31.9997558594"
MOVE_TIMEOUT = 120
OPERATIONAL_LIMIT = CONTROLLER + "/SetPoint/amplitudeLimitOperational"
CALIBRATION = AUTOMATION + "/VectorModulator/DacOffset/Calibration/"


def write(station, path, value):
    """The status and the JSON body of the answer to writing `value` to `path`."""
    response = requests.put(station.base + "/api/variables" + path, json=value, timeout=30)
    return response.status_code, response.json()


class RefusalChecks:
    """Each case writes a value and expects the answer: refused (400 naming the rule, nothing changed) or taken."""

    def check_writes(self, cases):
        for path, value, rule in cases:
            with self.subTest(path=path, value=value):
                kept = self.station.get(path)
                status, body = write(self.station, path, value)
                if rule is None:
                    self.assertEqual(status, 200, body)
                    continue
                self.assertEqual(status, 400, body)
                self.assertIn(f"{path}: {rule}", body["error"])
                self.assertIn("nothing was written", body["error"])
                after = self.station.get(path)
                self.assertEqual((after["value"], after["version"]), (kept["value"], kept["version"]))


class AutomationStepsRefusedAtTheWrite(automation_test.StationTest, RefusalChecks):
    prefix = "simstation-steps-automation"
    configuration = {"enableAutomation": 1}

    def test_steps_that_would_not_arrive_and_gains_the_table_cannot_hold_are_refused(self):
        self.check_writes([
            # the largest gain of the board's gain table register, just below 32
            (AUTOMATION + "/FeedBack/Gain/magnitude", 40,
             f"FeedBack/Gain/magnitude 40 is beyond the largest gain the controller's gain table holds, {LARGEST_GAIN} "
             "(register "),
            (AUTOMATION + "/FeedBack/Gain/magnitude", 1e30, "FeedBack/Gain/magnitude 1e+30 is beyond the largest gain"),
            (AUTOMATION + "/FeedBack/Gain/magnitude", -1, "FeedBack/Gain/magnitude must be a finite gain of 0 or more"),
            (AUTOMATION + "/Rampup/gain", 1e30, "Rampup/gain 1e+30 is beyond the largest gain"),
            # half a turn, at least 0.06 deg per pulse
            (AUTOMATION + "/Ramp/phaseStep", 1e-9,
             "Ramp/phaseStep must be a step of at least 0.06 deg, not 1e-09 deg: half a turn, the longest way a phase "
             f"moves, 180 deg, would take 1.8e+11 pulses, {BOUND}"),
            (AUTOMATION + "/Ramp/phaseStep", 0, "Ramp/phaseStep must be a step of at least 0.06 deg, not 0 deg"),
            # the absolute amplitude limit 20, at least 0.00667 per pulse
            (AUTOMATION + "/Ramp/amplitudeStep", 1e-9,
             "Ramp/amplitudeStep must be a step of at least 0.00666667 G.U., not 1e-09 G.U.: the absolute amplitude "
             f"limit /Controller/SetPoint/amplitudeLimitAbsolute, 20 G.U., would take 2e+10 pulses, {BOUND}"),
            (AUTOMATION + "/Ramp/amplitudeStep", 0, "Ramp/amplitudeStep must be a step of at least 0.00666667 G.U."),
            (AUTOMATION + "/Rampup/stepsizeSetpoint", 1e-9,
             "Rampup/stepsizeSetpoint must be a step of at least 0.00666667 G.U., not 1e-09 G.U."),
            (AUTOMATION + "/Rampup/stepsizeGain", 1e-9,
             "Rampup/stepsizeGain must be a step of at least 0.0106666, not 1e-09: the largest gain that the "
             f"controller's gain table holds, 31.9998, would take 3.19998e+10 pulses, {BOUND}"),
            (AUTOMATION + "/SetPoint/amplitude", -1e17, "SetPoint/amplitude must not be negative, not -1e+17"),
            # counted iterations: a measurement takes at least 3 pulses
            (AUTOMATION + "/Rampup/OVC/maxIterations", 1000,
             "Rampup/OVC/maxIterations must be at most 999, not 1000: the output vector correction"),
            (CALIBRATION + "maxIterations", 999, "maxIterations must be at most 998, not 999"),
            (CALIBRATION + "nTriggersAverage", 999, "nTriggersAverage must be at most 998, not 999"),
            (CALIBRATION + "maxAmplitudeAfterCalibration", 0,
             "VM offset calibration needs a maxAmplitudeAfterCalibration above 0"),
            # taken: steps that arrive in time, a gain the table holds, and a ramp-up step of 0 (a ramp that needs
            # no step takes it)
            (AUTOMATION + "/Ramp/phaseStep", 0.06, None),
            (AUTOMATION + "/Ramp/amplitudeStep", 0.5, None),
            (AUTOMATION + "/Rampup/stepsizeGain", 0, None),
            (AUTOMATION + "/FeedBack/Gain/magnitude", 31.5, None),
            (AUTOMATION + "/Rampup/OVC/maxIterations", 999, None),
        ])


class PhaseSetterSpeedRefusedAtTheWrite(automation_test.StationTest, RefusalChecks):
    prefix = "simstation-steps-phasesetter"
    configuration = {"enablePhaseSetter": 1}

    def test_a_speed_that_would_not_arrive_or_never_moves_is_refused(self):
        self.check_writes([
            ("/PhaseSetter/rampingSpeed", 1e-9,
             "rampingSpeed must be a step of at least 0.06 deg, not 1e-09 deg: half a turn, the longest way the phase "
             f"moves, 180 deg, would take 1.8e+11 pulses, {BOUND}"),
            ("/PhaseSetter/rampingSpeed", 0, "rampingSpeed must be a speed above 0 deg per pulse, not 0"),
            ("/PhaseSetter/rampingSpeed", -1, "rampingSpeed must be a speed above 0 deg per pulse, not -1"),
            ("/PhaseSetter/rampingSpeed", 0.06, None),
        ])


class RestoredStepsMeetTheRules(automation_test.StationTest):
    """Settings saved before the rules came (edited into the copy's settings file): those the write's rules refuse
    give way to their start values at start, with a warning naming the rule."""
    prefix = "simstation-steps-restored"
    configuration = {"enableAutomation": 1}
    CASES = [
        # (path, saved value, part of the rule, value in force)
        (AUTOMATION + "/FeedBack/Gain/magnitude", 40.0, "is beyond the largest gain", 0.0),
        (AUTOMATION + "/Rampup/gain", 1e30, "is beyond the largest gain", 0.0),
        (AUTOMATION + "/Ramp/phaseStep", 1e-9, "Ramp/phaseStep must be a step of at least 0.06 deg", 0.0),
        (AUTOMATION + "/Rampup/stepsizeGain", 1e-9, "Rampup/stepsizeGain must be a step of at least", 0.0),
    ]

    def prepare(self, station):
        super().prepare(station)
        with open(os.path.join(station.directory, SETTINGS_FILE)) as f:
            text = f.read()
        for path, value, _, _ in self.CASES:
            entry = re.search(re.escape(json.dumps(path)) + r':\{"type":"(\w+)","value":[^}]*\}', text)
            self.assertIsNotNone(entry, path)
            text = text.replace(entry.group(0), json.dumps(path) + ":" + json.dumps(
                {"type": entry.group(1), "value": value}, separators=(",", ":")))
        with open(os.path.join(station.directory, SETTINGS_FILE), "w") as f:
            f.write(text)

    def test_refused_saved_steps_and_gains_keep_their_start_values(self):
        output = self.station.output()
        for path, value, rule, kept in self.CASES:
            with self.subTest(path):
                self.assertEqual(self.station.value(path), kept)
                warnings = [line for line in output.splitlines()
                            if "WARNING" in line and f"persisted value of {path} not restored" in line]
                self.assertEqual(len(warnings), 1, output[-3000:])
                self.assertIn(rule, warnings[0])


class AmplitudeTargetsBeyondTheLimit(automation_test.AutomationTest):
    prefix = "simstation-steps-limit"

    def test_cw_targets_far_beyond_the_limit_end_at_the_limit_and_a_raised_limit_moves_the_set_point_on(self):
        self.ramp_up()
        amplitude = CONTROLLER + "/SetPoint/amplitude"
        limit = self.station.value(OPERATIONAL_LIMIT)
        self.assertEqual(limit, 10.0)
        for target, text in ((1e15, "1e+15"), (1e16, "1e+16"), (1e30, "1e+30")):
            with self.subTest(target=target):
                self.station.put(AUTOMATION + "/SetPoint/amplitude", target)
                beyond = (f"SetPoint/amplitude {text} is beyond the operational amplitude limit 10 "
                          "(/Controller/SetPoint/amplitudeLimitOperational): the set point goes to the limit and "
                          "stays there until the target or the limit changes.")
                wait_until(lambda: self.mode() == MODE_CW_AUTO and self.station.value(amplitude) == limit
                           and beyond in self.station.output(), MOVE_TIMEOUT, f"the set point at the limit for {text}")
                self.assertEqual(self.station.output().count(beyond), 1)
                # back to the start for the next target
                self.station.put(AUTOMATION + "/SetPoint/amplitude", automation_test.SET_POINT)
                wait_until(lambda: self.mode() == MODE_CW_AUTO
                           and self.station.value(amplitude) == automation_test.SET_POINT, MOVE_TIMEOUT,
                           "the set point back at the start")
        # held at the limit, the limit raised from 10 to 12: the set point moves on to it
        self.station.put(AUTOMATION + "/SetPoint/amplitude", 1e30)
        wait_until(lambda: self.mode() == MODE_CW_AUTO and self.station.value(amplitude) == limit, MOVE_TIMEOUT,
                   "the set point at the limit")
        self.station.put(OPERATIONAL_LIMIT, 12.0)
        wait_until(lambda: self.mode() == MODE_CW_AUTO and self.station.value(amplitude) == 12.0, MOVE_TIMEOUT,
                   "the set point at the raised limit")
        self.assertNotIn("did not take", self.station.output())
        self.assertFalse(self.station.value(AUTOMATION + "/errorMessage"))


if __name__ == "__main__":
    simstation.SERVER, simstation.SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
