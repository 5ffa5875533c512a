#!/usr/bin/python3
"""End-to-end test of the per-bunch set-points on the simulated station with per-bunch set-points configured.

Runs the real server on a copy of the simulated station (the controller tests' simstation.py) whose configuration
enables per-bunch set-points (at most four beam regions), and plays the operator on the server's HTTP API:
per-bunch mode starts only once the scalar set-point is close to the first bunch; then the bunches' amplitude
reaches the board's set-point table at their samples and the scalar set-point shows the first bunch; a lower
operational limit than an amplitude in force is refused and written back. Two beam regions with a transition
between them, whose bunches carry NaN (null in JSON, NaN in a binary body), reach the board region by region.

Usage: per_bunch_test.py <path to tessarel_server> <path to config/sim>
"""
import json
import math
import os
import struct
import sys
import unittest

import requests

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "controller", "e2e"))
from simstation import StationTest, wait_until  # noqa: E402

PER_BUNCH = "/Controller/SetPoint/PerBunch"
SET_POINT = "/Controller/SetPoint"
REGISTERS = "ToControlSystem.Controller.SetPoint.Table."
BUNCHES, T_ZERO = 1000, 500  # nMaxBunches and tZero_samples of config/sim


class PerBunchEndToEnd(StationTest):
    prefix = "perbunch"

    def prepare(self, station):
        station.edit("tessarel_base_config.xml", 'name="enablePerBunchSetpoints" type="boolean" value="false"',
                     'name="enablePerBunchSetpoints" type="boolean" value="true"')
        station.edit("tessarel_base_config.xml", 'name="nMaxBeamRegions" type="uint32" value="2"',
                     'name="nMaxBeamRegions" type="uint32" value="4"')
        # the beam-based feedback's limiter flags hold one element per beam region (at free addresses)
        for limiter, address in (("AMPL", "0x308000"), ("PHASE", "0x308010")):
            name = f"ToControlSystem.BeamBasedFeedback.{limiter}.LIMIT_ACT"
            with open(os.path.join(station.directory, "controller.map")) as map_file:
                line = next(l for l in map_file.read().splitlines() if l.startswith(name))
            fields = line.split()
            station.edit("controller.map", line, " ".join([fields[0], "4", address, "16"] + fields[4:]))

    def put_binary(self, path, values):
        """Writes an array of doubles as an application/octet-stream body; the answer's status and text."""
        response = requests.put(self.server.base + "/api/variables" + path, data=struct.pack(f"<{len(values)}d", *values),
                                headers={"Content-Type": "application/octet-stream"}, timeout=10)
        return response.status_code, response.text

    def pulse_with_bunches_on_the_flattop(self):
        """Pulse shape whose flat-top covers every bunch (filling ends before bunch 0); the digits per G.U."""
        fs = wait_until(lambda: self.server.value("/Configuration/samplingFrequency"), 60, "the sampling frequency")
        self.server.put("/Controller/PulseShape/delay", 10.0 / fs)
        self.server.put("/Controller/PulseShape/fillingDuration", 100.0 / fs)
        self.server.put("/Controller/PulseShape/flattopDuration", (T_ZERO + BUNCHES) / fs)
        wait_until(lambda: (self.value("/Controller/PulseShape/Indices/decayStart") or 0) >= T_ZERO + BUNCHES, 60,
                   "the pulse shape")
        # without a settings file the amplitude limits start at their most restrictive: the absolute one first
        for limit, value in (("/amplitudeLimitAbsolute", 20.0), ("/amplitudeLimitOperational", 10.0)):
            self.server.put(SET_POINT + limit, value)
            wait_until(lambda: self.value(SET_POINT + limit) == value, 60, f"{limit} {value} in force")
        return (self.server.value("/Configuration/bitScaling")
                / (1 << self.server.value("/Configuration/vectorSumBitShift")))

    def test_two_beam_regions_with_a_transition_of_nan_bunches_reach_the_board(self):
        digits_per_unit = self.pulse_with_bunches_on_the_flattop()
        self.server.put(PER_BUNCH + "/ShapeLimit/radius", 1.0)  # 0.5 G.U. take 0.5 us: 20 bunches are enough
        self.server.put(SET_POINT + "/amplitude", 2.5)
        # bunches 0-399 beam at 2.5, 400-419 transition, 420-999 beam at 2.0
        transition = range(400, 420)
        flags = [b in transition for b in range(BUNCHES)]
        amplitude = [None if b in transition else (2.5 if b < 400 else 2.0) for b in range(BUNCHES)]
        self.server.put(PER_BUNCH + "/bunchIsTransition", flags)
        self.server.put(PER_BUNCH + "/amplitude", amplitude)
        # the phase as a binary body, NaN as it is
        status, text = self.put_binary(PER_BUNCH + "/phase", [math.nan if f else 10.0 for f in flags])
        self.assertEqual(status, 200, text)
        self.server.put(PER_BUNCH + "/enable", True)
        wait_until(lambda: self.value(PER_BUNCH + "/enableActual") is True, 60, "per-bunch mode")
        self.assertEqual(self.value(PER_BUNCH + "/nBeamRegions"), 2)
        self.assertEqual(self.value(PER_BUNCH + "/tablesStatus"), 0)
        self.assertEqual(self.server.value(PER_BUNCH + "/startIndexBeam")[:2], [0, 420])
        # NaN reads back as null, in the tables written and in those in force
        self.assertEqual(self.server.value(PER_BUNCH + "/amplitude"), amplitude)
        phase = self.server.value(PER_BUNCH + "/phaseActual")
        self.assertEqual([p is None for p in phase], flags)
        for bunch, expected in ((0, 2.5), (399, 2.5), (420, 2.0), (BUNCHES - 1, 2.0)):
            wait_until(lambda: abs(self.board_amplitude(T_ZERO + bunch) - expected * digits_per_unit) <= 2, 60,
                       f"bunch {bunch} at {expected} on the board")
        # the transition runs between the two: no NaN, no step outside them
        middle = self.board_amplitude(T_ZERO + 410) / digits_per_unit
        self.assertTrue(2.0 - 0.01 <= middle <= 2.5 + 0.01, middle)

        # a number in a transition bunch is inconsistent: refused, the tables in force stay
        self.server.put(PER_BUNCH + "/amplitude", [2.5 if a is None else a for a in amplitude])
        wait_until(lambda: self.server.value(PER_BUNCH + "/tablesStatus_message")
                   == "Per-bunch setpoint tables inconsistent", 60, "the inconsistency")
        self.assertEqual([a is None for a in self.server.value(PER_BUNCH + "/amplitudeActual")], flags)

        # variables whose NaN means nothing keep refusing it, in JSON and in binary bodies
        response = requests.put(self.server.base + "/api/variables" + SET_POINT + "/amplitude", json=None, timeout=10)
        self.assertEqual(response.status_code, 400, response.text)
        status, text = self.put_binary(SET_POINT + "/amplitude", [math.nan])
        self.assertEqual(status, 400, text)
        self.assertIn("non-finite values are refused", text)
        self.assertNotIn("module failed", self.server.output())

        # the settings file keeps the transition bunches of the phase written in binary as null
        self.assertEqual(self.server.stop(), 0)
        with open(os.path.join(self.station.directory, "tessarel_settings.json")) as settings:
            saved = json.load(settings)["settings"][PER_BUNCH + "/phase"]["value"]
        self.assertEqual([p is None for p in saved], flags)

    def board_amplitude(self, sample):
        i = self.board.read(REGISTERS + "I")[sample]
        q = self.board.read(REGISTERS + "Q")[sample]
        return math.hypot(i, q)

    def test_bunch_tables_reach_the_board_once_per_bunch_mode_is_in_force(self):
        digits_per_unit = self.pulse_with_bunches_on_the_flattop()
        self.server.put(SET_POINT + "/amplitude", 1.0)
        wait_until(lambda: abs(self.board_amplitude(T_ZERO + 10) - digits_per_unit) <= 2, 60,
                   "the scalar amplitude 1 on the board")

        # every bunch a beam bunch of amplitude 2.5 and phase 10: more than deltaScalarSP (1) from the scalar 1
        self.server.put(PER_BUNCH + "/bunchIsTransition", [False] * BUNCHES)
        self.server.put(PER_BUNCH + "/phase", [10.0] * BUNCHES)
        self.server.put(PER_BUNCH + "/amplitude", [2.5] * BUNCHES)
        self.server.put(PER_BUNCH + "/enable", True)
        mismatch = "Table mode not enabled due to setpoint mismatch with scalar mode."
        wait_until(lambda: self.server.value(PER_BUNCH + "/tablesStatus_message") == mismatch, 60, "the mismatch")
        self.assertIs(self.value(PER_BUNCH + "/enableActual"), False)
        self.assertLess(abs(self.board_amplitude(T_ZERO + 10) - digits_per_unit), 2.5)

        # close enough: per-bunch mode starts, the scalar set-point shows the first bunch and the bunches the board
        self.server.put(SET_POINT + "/amplitude", 2.0)
        self.server.put(PER_BUNCH + "/amplitude", [2.5] * BUNCHES)
        wait_until(lambda: self.value(PER_BUNCH + "/enableActual") is True, 60, "per-bunch mode")
        # amplitude and phase are variables of their own: each may arrive later than the other
        wait_until(lambda: self.value(SET_POINT + "/amplitude") == 2.5 and self.value(SET_POINT + "/phase") == 10.0,
                   60, "the first bunch as the scalar set-point")
        for bunch in (0, 400, BUNCHES - 1):
            wait_until(lambda: abs(self.board_amplitude(T_ZERO + bunch) - 2.5 * digits_per_unit) <= 2, 60,
                       f"bunch {bunch} on the board")

        # an operational limit below the amplitude in force is refused and written back
        self.server.put(SET_POINT + "/amplitudeLimitOperational", 2.0)
        refusal = "Operational amplitude limit below an active per-bunch amplitude."
        wait_until(lambda: self.server.value("/Controller/errorMessage") == refusal, 60, "the refusal of the limit")
        wait_until(lambda: self.value(SET_POINT + "/amplitudeLimitOperational") != 2.0, 60, "the limit written back")
        self.assertTrue(self.value(PER_BUNCH + "/enableActual"))
        self.assertNotIn("module failed", self.server.output())


if __name__ == "__main__":
    StationTest.server_program, StationTest.sim = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
