#!/usr/bin/python3
"""End-to-end tests of the moves to a phase target on the simulated station: the real server on a copy of
config/sim with the phase setter, or the automation in continuous-wave operation, switched on in the copy's
configuration. A target is folded into one turn before the move (which then goes the short way and ends), or
refused at the write where it names no angle; every move ends with the controller's phase within one turn.

Usage: angles_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import os
import sys
import unittest

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import automation_test  # noqa: E402
import simstation_test as simstation  # noqa: E402
from automation_test import AUTOMATION, CONTROLLER, MODE_CW_AUTO, phase_difference  # noqa: E402
from station import wait_until  # noqa: E402

PHASE = CONTROLLER + "/SetPoint/phase"
# a move of half a turn at the speeds below takes a few dozen pulses: generous for a loaded machine
MOVE_TIMEOUT = 120
# (target written, the angle the move ends at)
FOLDED_TARGETS = ((1e17, -80.0),  # 10^17 is a double, 280 modulo 360
                  (-190.0, 170.0),
                  (540.0, 180.0))
REFUSED_TARGET = 1e30  # beyond 2^61 deg neighbouring doubles lie more than a turn apart


def write(station, path, value):
    """The status and the JSON body of the answer to writing `value` to `path`."""
    response = requests.put(station.base + "/api/variables" + path, json=value, timeout=30)
    return response.status_code, response.json()


class AngleChecks:
    """What every move checks: the refused target changes nothing, a folded one ends within one turn."""

    def assert_refused(self, path):
        kept = self.station.get(path)
        status, body = write(self.station, path, REFUSED_TARGET)
        self.assertEqual(status, 400, body)
        self.assertIn(f"{path}: {path.split('/', 2)[2]} must be a finite angle of magnitude below 2.30584e+18 deg",
                      body["error"])
        self.assertIn("nothing was written", body["error"])
        after = self.station.get(path)
        self.assertEqual((after["value"], after["version"]), (kept["value"], kept["version"]))

    def wait_for_the_move(self, ended, expected, what):
        """Waits until `ended()` holds with the controller's phase at `expected`; every phase seen on the way lies
        within one turn."""
        seen = []

        def arrived():
            phase = self.station.value(PHASE)
            seen.append(phase)
            return ended() and abs(phase_difference(phase, expected)) < 0.01
        wait_until(arrived, MOVE_TIMEOUT, what)
        outside = [phase for phase in seen if not -180.0 <= phase <= 180.0]
        self.assertEqual(outside, [], f"{what}: phases beyond one turn")


class PhaseSetterAngles(automation_test.StationTest, AngleChecks):
    prefix = "simstation-angles-setter"
    configuration = {"enablePhaseSetter": 1}

    def idle(self):
        return (self.station.value("/PhaseSetter/isIdle") == 1
                and self.station.value("/PhaseSetter/isRamping") == 0
                and self.station.value("/PhaseSetter/performAdjustments") == 0)

    def test_targets_are_folded_or_refused_and_every_move_ends_idle_within_one_turn(self):
        self.station.put("/PhaseSetter/rampingSpeed", 10.0)
        self.station.put("/PhaseSetter/tolerance", 0.001)
        self.assert_refused("/PhaseSetter/targetPhase")
        for target, end in FOLDED_TARGETS:
            with self.subTest(target=target):
                status, body = write(self.station, "/PhaseSetter/targetPhase", target)
                self.assertEqual((status, body["value"]), (200, target), body)
                self.station.put("/PhaseSetter/performAdjustments", 1)
                self.wait_for_the_move(self.idle, end, f"the phase setter idle at {end} deg")
                # idle for good: later pulses turn nothing
                start = self.station.trigger()
                wait_until(lambda: self.station.trigger() >= start + 5, 60, "five more pulses")
                self.assertTrue(self.idle())
                self.assertLess(abs(phase_difference(self.station.value(PHASE), end)), 0.01)


class AutomationAngles(automation_test.AutomationTest, AngleChecks):
    prefix = "simstation-angles-automation"

    def test_cw_phase_targets_are_folded_or_refused_and_the_ramping_ends_within_one_turn(self):
        self.ramp_up()
        self.assert_refused(AUTOMATION + "/SetPoint/phase")
        for target, end in FOLDED_TARGETS:
            with self.subTest(target=target):
                status, body = write(self.station, AUTOMATION + "/SetPoint/phase", target)
                self.assertEqual((status, body["value"]), (200, target), body)
                self.wait_for_the_move(lambda: self.mode() == MODE_CW_AUTO, end, f"CW mode again at {end} deg")
        # the refused target moved nothing: the last move's end holds
        self.assert_refused(AUTOMATION + "/SetPoint/phase")
        start = self.station.trigger()
        wait_until(lambda: self.station.trigger() >= start + 5, 60, "five more pulses")
        self.assertEqual(self.mode(), MODE_CW_AUTO)
        self.assertLess(abs(phase_difference(self.station.value(PHASE), FOLDED_TARGETS[-1][1])), 0.01)

    def test_an_amplitude_beyond_the_controllers_limit_ends_the_ramping_at_the_limit(self):
        self.ramp_up()
        amplitude = CONTROLLER + "/SetPoint/amplitude"
        limit = self.station.value(CONTROLLER + "/SetPoint/amplitudeLimitOperational")
        status, body = write(self.station, AUTOMATION + "/SetPoint/amplitude", limit + 2.0)
        self.assertEqual(status, 200, body)
        # the set point goes to the operational limit and stays there, and the automation says why; the controller,
        # which sets back every step beyond its limit, never gets one
        beyond = f"SetPoint/amplitude {limit + 2.0:g} is beyond the operational amplitude limit {limit:g}"
        wait_until(lambda: beyond in self.station.output() and self.mode() == MODE_CW_AUTO
                   and self.station.value(amplitude) == limit, MOVE_TIMEOUT, "the set point held at the limit")
        start = self.station.trigger()
        wait_until(lambda: self.station.trigger() >= start + 5, 60, "five more pulses")
        self.assertEqual(self.mode(), MODE_CW_AUTO)
        self.assertEqual(self.station.value(amplitude), limit)
        self.assertEqual(self.station.output().count(beyond), 1)
        self.assertNotIn("The controller did not take the steps", self.station.output())
        # a target within reach moves it again
        self.station.put(AUTOMATION + "/SetPoint/amplitude", automation_test.SET_POINT)
        wait_until(lambda: self.mode() == MODE_CW_AUTO
                   and self.station.value(amplitude) == automation_test.SET_POINT, MOVE_TIMEOUT,
                   "CW mode again at the reachable set point")

if __name__ == "__main__":
    simstation.SERVER, simstation.SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
