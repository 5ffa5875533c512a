#!/usr/bin/python3
"""End-to-end tests of the simulated station as shipped: the real server on a copy of config/sim, whose controller
is the simulated board with its cavity model, driven over HTTP and WebSocket as an operator would.

The station's chain from the feed-forward table to the measured vector sum: drive = table x 5 (the board's drive
gain) x 0.002 (the output calibration's scale), forward signal = 100 (the cavity's impedance) x drive, cavity field
in steady state = 2 x forward signal, vector sum = cavity field (input 2 alone, calibration 1). A table digit thus
gives 2 digits of field in steady state, and the feedback's loop gain is 2 x the gain table's magnitude.

Usage: simstation_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import asyncio
import datetime
import json
import math
import os
import re
import sys
import time
import unittest

import requests
import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import Station, wait_until  # noqa: E402

SERVER = None
SIM = None
FAULT = 1  # the status value of FAULT

CONTROLLER = "/Controller"
SET_POINT = 5.0  # MV/m, the shipped start value
PULSE_LENGTH = 2048  # samples per pulse


def mean(values):
    return sum(values) / len(values)


class SimulatedStationTest(unittest.TestCase):
    """The simulated station, pulsing, with the configuration's switches of `configuration` set in the copy."""
    prefix = "simstation"
    configuration = {}
    trace_timeout = 60.0  # seconds for the traces of a few pulses (a loaded machine under a sanitizer)

    def prepare(self, station):
        for name, value in self.configuration.items():
            station.edit("tessarel_base_config.xml", f'name="{name}" type="int32" value="0"',
                         f'name="{name}" type="int32" value="{value}"')

    def setUp(self):
        self.station = Station(SERVER, SIM, self.prefix)
        self.prepare(self.station)
        self.station.start()
        # the board's first pulses come while the boards initialise
        wait_until(lambda: (self.station.trigger() or 0) >= 10, 120, "the first pulses")

    def tearDown(self):
        status = self.station.stop()
        if status == 0:
            self.station.remove()
        self.assertEqual(status, 0, f"server exit status; log in {self.station.directory}")

    def flattop(self):
        """Sample indices of the flat-top: from its start to the decay."""
        def indices():
            begin = self.station.value(CONTROLLER + "/PulseShape/Indices/flattopStart")
            end = self.station.value(CONTROLLER + "/PulseShape/Indices/decayStart")
            return (begin, end) if begin is not None and end is not None and end - begin > 100 else None
        return wait_until(indices, 20, "the flat-top's indices")

    def feed_forward_on(self):
        self.station.put(CONTROLLER + "/FeedForward/enable", True)
        wait_until(lambda: self.station.value(CONTROLLER + "/FeedForward/enable_actual") is True, 20,
                   "the board's feed-forward enable")

    def settled_trace(self, path, pulses=3):
        """The trace of `path` of the last of the next `pulses` pulses."""
        updates = self.station.traces([path], pulses, self.trace_timeout)[path]
        return updates[-1][1]


class PulsingStation(SimulatedStationTest):
    def test_pulses_run_at_the_simulated_rate_without_loss_for_a_minute(self):
        # settled: the start, while the boards initialise, is over once 20 pulses in a row lost nothing
        lost = "/Server/DataLossCounter/triggersWithDataLoss"
        last_loss = {"count": self.station.value(lost), "at": self.station.trigger()}

        def settled():
            count, now = self.station.value(lost), self.station.trigger()
            if count != last_loss["count"]:
                last_loss.update(count=count, at=now)
            return now - last_loss["at"] >= 20
        wait_until(settled, 180, "20 pulses in a row without lost data")
        log_before = len(self.station.output())
        start_trigger, start_time = self.station.trigger(), time.monotonic()
        lost_before = self.station.value(lost)
        seen = [start_trigger]
        while time.monotonic() - start_time < 60.0:
            time.sleep(1.0)
            seen.append(self.station.trigger())
        elapsed = time.monotonic() - start_time
        rate = (seen[-1] - start_trigger) / elapsed
        # one pulse per 100 ms of simulated time: the simulation runs at wall-clock speed or slower (about 8 to 10
        # pulses a second in an optimised build, about one under the address sanitizer, whose board computes the
        # 16384 samples of a pulse some ten times slower, and down to a third of that on a loaded machine): how
        # much slower is the machine's matter, that the station keeps pulsing is the station's
        self.assertLessEqual(rate, 10.5)
        every_fifteen = seen[::15]
        self.assertTrue(all(b > a for a, b in zip(every_fifteen, every_fifteen[1:])),
                        f"the counter rises every fifteen seconds: {seen}")
        self.assertEqual(self.station.value("/Devices/Controller/status"), 0)
        # the monitor's FAULT after 2 s without a trigger is right for a board slowed down that far (a sanitizer on
        # a loaded machine); with the next trigger it is OK again
        wait_until(lambda: self.station.value("/TriggerIntervalMonitor/triggerStatus") == 0, 60,
                   "the trigger interval monitor's OK")
        log = self.station.output()[log_before:]
        self.assertNotIn("data transfers lost", log)
        self.assertNotIn("MultiClientFirmwareMutex", log)
        self.assertEqual(self.station.value(lost), lost_before)


class FirstPulses(unittest.TestCase):
    """The station takes every pulse from the first: the simulated board's pulse 0 is the trigger's initial value,
    and pulse 1 waits until the station has started (devices opened, modules through their first pass), so that no
    reader of the trigger drops the first pulses while the boards initialise and the modules compute their start
    values; the counter then rises one by one. Watched from the moment the server listens."""

    PULSES = 30

    def test_no_pulse_is_lost_from_the_first_and_the_counter_rises_one_by_one(self):
        station = Station(SERVER, SIM, "simstation-firstpulses")
        station.start()
        try:
            updates = asyncio.run(self.trigger_updates(station, self.PULSES, 300))
            log = station.output()
            started = re.search(r"the station has started \(every device opened, every module through its first "
                                r"pass\) (\d+) ms after pulse 0: the simulated board pulses from now on", log)
            self.assertIsNotNone(started, log)
            self.assertNotIn("data transfers lost", log)
            self.assertNotIn("data transfer lost", log)
            self.assertEqual(station.value("/Server/DataLossCounter/triggersWithDataLoss"), 0)
            # one by one: an update that is not the next pulse says how many the subscription skipped
            for (before, _), (after, skipped) in zip(updates, updates[1:]):
                self.assertEqual(after, before + 1 + skipped, updates)
            self.assertGreaterEqual(updates[-1][0], self.PULSES)
        finally:
            status = station.stop()
        self.assertEqual(status, 0, f"server exit status; log in {station.directory}")
        station.remove()

    @staticmethod
    async def trigger_updates(station, pulses, timeout):
        """(value, skipped) of every update of the trigger number from the subscription on, until `pulses`."""
        url = station.base.replace("http://", "ws://") + "/api/ws"
        updates = []
        deadline = time.monotonic() + timeout
        async with websockets.connect(url) as ws:
            await ws.send(json.dumps({"subscribe": "/Server/triggerNumber"}))
            while not updates or updates[-1][0] < pulses:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"timed out waiting for pulse {pulses}: {updates}")
                message = json.loads(await asyncio.wait_for(ws.recv(), remaining))
                if message.get("type") == "update" and isinstance(message.get("value"), int):
                    updates.append((message["value"], message.get("skipped", 0)))
        return updates


class HealthyStation(SimulatedStationTest):
    """The station as shipped, pulsing with the feed-forward on, reads OK on every status that its ready status
    gathers: its board setup and settings are those of a working station; and where its tables end."""
    prefix = "simstation-healthy"
    RECORDER = "/MicroDAQ/status"  # OFF until recording is switched on; not part of the ready status

    def status_paths(self):
        listing = requests.get(self.station.base + "/api/variables", timeout=10).json()
        return [variable["path"] for variable in listing["variables"] if variable["status"]]

    def not_ok(self, paths):
        """The statuses of `paths` that do not read OK (0), with their messages where they have one."""
        found = {}
        for path in paths:
            value = self.station.value(path)
            if value != 0:
                message = requests.get(self.station.base + "/api/variables" + path + "_message", timeout=10)
                found[path] = (value, message.json().get("value") if message.status_code == 200 else None)
        return found

    def test_with_the_feed_forward_on_every_status_reads_ok_from_pulse_to_pulse(self):
        paths = [path for path in self.status_paths() if path != self.RECORDER]
        for path in (CONTROLLER + "/readyStatus", CONTROLLER + "/Status/bbfLimiterStatus",
                     "/OutputVectorCorrection/Status/algorithmStatus", "/Devices/Controller/status"):
            self.assertIn(path, paths)
        fault = CONTROLLER + "/AmplitudePhaseError/fault"
        # without field the amplitude error is 100 %: beyond the shipped limit, a fault
        wait_until(lambda: self.station.value(fault) == 1, 30, "the error monitor's fault without field")

        self.feed_forward_on()
        seen = {}

        def healthy():
            seen.update(statuses=self.not_ok(paths), fault=self.station.value(fault))
            return not seen["statuses"] and seen["fault"] == 0
        try:
            wait_until(healthy, 60, "every status OK and no amplitude or phase fault")
        except AssertionError as timeout:
            self.fail(f"{timeout}; last seen {seen}")
        # and so it stays, pulse after pulse
        start = self.station.trigger()
        while self.station.trigger() < start + 10:
            self.assertEqual(self.not_ok(paths), {})
            self.assertEqual(self.station.value(fault), 0)
            time.sleep(0.1)
        self.assertEqual(self.station.value(CONTROLLER + "/readyStatus_message"), "")
        self.assertLess(self.station.value(CONTROLLER + "/AmplitudePhaseError/amplitude"),
                        self.station.value(CONTROLLER + "/AmplitudePhaseError/amplitudeLimit"))
        self.assertEqual(self.station.value(self.RECORDER), 2)
        # the modules publish their messages when they start (the event message gathers them; it names in the log
        # those it still waits for after 5 s, which on a loaded machine may also be registers not read yet)
        self.assertEqual(self.station.value("/WindowLengthSetter/errorMessage"), "")
        # a healthy start logs no error, not even an empty one of the tables
        self.assertEqual(self.station.value(CONTROLLER + "/errorMessage"), "")
        self.assertEqual(self.station.value(CONTROLLER + "/GainTable/errorMessage"), "")
        self.assertNotIn("ERROR in", self.station.output())

    def test_the_gain_table_ends_one_sample_before_the_set_point_flattop_where_its_end_falls_between_samples(self):
        # the flat-top ends at 20 + 509 + 400 = 929 us = sample 1677.4 (65/36 MHz): the gain table truncates that
        # to 1677, its first entry without gain; the pulse shape rounds it up to decayStart 1678, so the set point's
        # flat-top holds sample 1677 too
        gain = wait_until(lambda: [g for g in self.station.value(CONTROLLER + "/FeedBack/Gain/Table/I") or []
                                   if g != 0] and self.station.value(CONTROLLER + "/FeedBack/Gain/Table/I"), 30,
                          "the gain table")
        with_gain = [k for k, g in enumerate(gain) if g != 0]
        self.assertEqual((with_gain[0], with_gain[-1]), (36, 1676))
        self.assertEqual(self.station.value(CONTROLLER + "/PulseShape/Indices/decayStart"), 1678)
        set_point = self.station.value(CONTROLLER + "/SetPoint/Table/amplitude")
        self.assertEqual((set_point[1676], set_point[1677], set_point[1678]), (SET_POINT, SET_POINT, 0.0))

    def test_the_board_sends_the_beam_based_feedback_and_its_status_words_with_every_pulse(self):
        # the board's L-IBFB is on, its limiters idle; the flags arrive as a pair with every pulse
        bbf = "/BeamBasedFeedback/"
        wait_until(lambda: self.station.value(CONTROLLER + "/Status/bbfLimiterStatus") == 0, 60,
                   "the limiter status OK")
        self.assertEqual(self.station.value(bbf + "ENA"), 1)
        flags = [self.station.get(bbf + name + "/LIMIT_ACT") for name in ("AMPL", "PHASE")]
        self.assertEqual([flag["value"] for flag in flags], [[0, 0], [0, 0]])
        versions = []
        wait_until(lambda: versions.append(self.station.get(bbf + "AMPL/LIMIT_ACT")["version"]) or
                   len(set(versions)) >= 3, 30, "the flags of further pulses")
        # these, and the controller's status words for the corrections, are the board's: not the operator's to write
        for path in (bbf + "ENA", CONTROLLER + "/Status/controllerStatusForOVC",
                     CONTROLLER + "/Status/controllerStatusForLFF"):
            response = requests.put(self.station.base + "/api/variables" + path, json=1, timeout=10)
            self.assertEqual(response.status_code, 403, f"PUT {path}: {response.text}")
            self.assertIn("register", response.json()["error"], path)
            self.assertEqual(self.station.value(path), 1 if path.endswith("ENA") else 0, path)


class FeedForward(SimulatedStationTest):
    def test_matched_table_brings_the_flattop_to_the_set_point(self):
        self.feed_forward_on()
        begin, end = self.flattop()
        # the tables of the start settings may still be on their way to the board (a loaded machine)
        averages = []

        def settled():
            averages.append(mean(self.settled_trace(CONTROLLER + "/VectorSum/DAQ/amplitude", 1)[begin:end]))
            return abs(averages[-1] - SET_POINT) < 0.05 * SET_POINT
        try:
            wait_until(settled, 60, f"a flat-top within 5 % of {SET_POINT}")
        except AssertionError as timeout:
            self.fail(f"{timeout}; flat-top averages {averages[-10:]}")
        # and it stays there
        average = mean(self.settled_trace(CONTROLLER + "/VectorSum/DAQ/amplitude")[begin:end])
        self.assertLess(abs(average - SET_POINT), 0.05 * SET_POINT, f"flat-top averages {averages}, {average}")
        self.assertEqual(self.station.value(CONTROLLER + "/SetPoint/amplitude"), SET_POINT)

    def test_set_point_change_reaches_the_board_and_the_next_traces(self):
        self.feed_forward_on()
        begin, end = self.flattop()
        self.settled_trace(CONTROLLER + "/VectorSum/DAQ/amplitude")
        self.station.put(CONTROLLER + "/SetPoint/amplitude", 4.0)
        written = self.station.trigger()
        # the set-point trace is the table the board runs with; the field follows the feed-forward
        paths = [CONTROLLER + "/SetPoint/DAQ/amplitude", CONTROLLER + "/VectorSum/DAQ/amplitude"]
        flattops = {path: [] for path in paths}
        arrived = []  # the trigger number read when the board's set-point trace first showed the change

        def take(header, values):
            flattops[header["path"]].append(mean(values[begin:end]))
            on_board = any(abs(s - 4.0) < 0.01 for s in flattops[paths[0]])
            if on_board and not arrived:
                arrived.append(self.station.trigger())
            return on_board and header["path"] == paths[1] and abs(flattops[paths[1]][-1] - 4.0) < 0.05 * 4.0
        try:
            self.station.watch(paths, take, self.trace_timeout)
        except AssertionError as timeout:
            self.fail(f"{timeout}; set points on the board {flattops[paths[0]][-10:]}, "
                      f"flat-top fields {flattops[paths[1]][-10:]}")
        # the regenerated table goes to the board before its next trigger: the pulse after the write runs with it
        # (two seen here; a loaded machine may add one for the trace's way to this test and one for the write's)
        self.assertLessEqual(arrived[0] - written, 4, f"set point written at trigger {written}, on the board at "
                             f"{arrived[0]}")
        # and the field stays there
        field = mean(self.settled_trace(CONTROLLER + "/VectorSum/DAQ/amplitude")[begin:end])
        self.assertLess(abs(field - 4.0), 0.05 * 4.0, f"flat-top fields {flattops[paths[1]][-10:]}, {field}")

    def test_calibration_angles_turn_the_measured_phase_with_them(self):
        # the calibrations' tables, scale cos(angle) and scale sin(angle), are the real and imaginary parts of the
        # board's complex multiplies: an output angle of +10 deg turns the drive, the cavity field and the measured
        # vector sum by +10 deg, a vector-sum angle of +15 deg the measured vector sum by +15 deg more
        self.feed_forward_on()
        begin, end = self.flattop()
        phase = CONTROLLER + "/VectorSum/DAQ/phase"
        expected = mean(self.settled_trace(phase)[begin:end])
        for path, angle in ((CONTROLLER + "/Output/Calibration/Manual/angle", 10.0),
                            (CONTROLLER + "/VectorSum/Calibration/angle", 15.0)):
            expected += angle
            self.station.put(path, angle)
            seen = []

            def turned():
                seen.append(mean(self.station.value(phase)[begin:end]))
                return abs(seen[-1] - expected) < 0.1
            try:
                wait_until(turned, 30, f"the phase turned to {expected} deg by {path}")
            except AssertionError as timeout:
                self.fail(f"{timeout}; flat-top phases {seen[-5:]}")
        amplitude = mean(self.settled_trace(CONTROLLER + "/VectorSum/DAQ/amplitude")[begin:end])
        self.assertLess(abs(amplitude - SET_POINT), 0.05 * SET_POINT)


    def test_a_user_correction_beyond_the_table_register_is_refused_and_the_board_keeps_its_table(self):
        # the board's feed-forward table registers are 32-bit words in digits: the generated table plus a
        # correction of 2^31 - 1 cannot be held there
        self.feed_forward_on()
        begin, end = self.flattop()
        correction = CONTROLLER + "/FeedForward/Correction/"
        self.station.put(correction + "enableUser", True)
        board_trace = CONTROLLER + "/FeedForward/DAQ/I"
        # the tables of the start settings may still be on their way to the board (a loaded machine)
        wait_until(lambda: abs(mean(self.settled_trace(board_trace, 1)[begin:end])) > 1.0, 60,
                   "the feed-forward table on the board")
        before = mean(self.settled_trace(board_trace)[begin:end])
        self.station.put(correction + "I", [2147483647] * PULSE_LENGTH)
        message = wait_until(lambda: self.station.value(CONTROLLER + "/FeedForward/errorMessage"), 30,
                             "the feed-forward table's error message")
        self.assertRegex(message, r"^Table /Controller/FeedForward/TableTotal refused: I: \d+ of 2048 entries beyond "
                                  r"register /ToControlSystem/Controller/FeedForward/TableTotal/I of device Controller "
                                  r"\(32 bits, 0 fractional, signed\), which holds -2147483648 to 2147483647; the "
                                  r"largest is \d+")
        # the operator's table is set back to the one applied, and the board's table stays as it was
        wait_until(lambda: self.station.value(correction + "I") == [0] * PULSE_LENGTH, 20, "the correction set back")
        after = mean(self.settled_trace(board_trace)[begin:end])
        self.assertAlmostEqual(after, before, delta=0.01 * abs(before))
        self.assertIn("Table /Controller/FeedForward/TableTotal refused: I: ", self.station.output())


class TablesBeyondTheRegisters(SimulatedStationTest):
    """The station's configuration with a bit scaling of 1e9: the set-point table in digits no longer fits the
    board's 32-bit set-point registers."""
    prefix = "simstation-bitscaling"

    def prepare(self, station):
        station.edit("tessarel_base_config.xml", '<variable name="bitScaling" type="double" value="10000"/>',
                     '<variable name="bitScaling" type="double" value="1e9"/>')

    def test_the_set_point_table_is_refused_with_a_message_and_never_reaches_the_board(self):
        message = wait_until(lambda: self.station.value(CONTROLLER + "/errorMessage"), 30,
                             "the table generation's error message")
        self.assertRegex(message, r"^Generated tables refused: /Controller/SetPoint/Table/I: \d+ of 2048 entries "
                                  r"beyond register /ToControlSystem/Controller/SetPoint/Table/I of device "
                                  r"Controller \(32 bits, 0 fractional, signed\), which holds -2147483648 to "
                                  r"2147483647; the largest is ")
        # nothing of it reached the board: its set-point trace is the table it started with
        trace = self.settled_trace(CONTROLLER + "/SetPoint/DAQ/I")
        self.assertLess(max(abs(value) for value in trace), 2147483647)
        self.assertIn("Generated tables refused: /Controller/SetPoint/Table/I: ", self.station.output())


class LimitsBeyondTheRegisters(SimulatedStationTest):
    """The station with output limit registers of 18 bits (-131072 to 131071): a maximumOutput they cannot hold is
    refused, the board keeps the last accepted limit, and the variable returns to it with the reason."""
    prefix = "simstation-limits"

    def prepare(self, station):
        for name in ("limitI", "limitQ"):
            line = next(line for line in open(os.path.join(station.directory, "controller.map"))
                        if line.startswith("ToControlSystem.Controller.FeedBack." + name + " "))
            narrow = line.replace("0   32    0        1      RW", "0   18    0        1      RW")
            station.edit("controller.map", line, narrow)

    def test_a_limit_the_registers_cannot_hold_is_refused_and_set_back(self):
        limit = CONTROLLER + "/FeedBack/maximumOutput"
        message = CONTROLLER + "/FeedBack/errorMessage"
        self.station.put(limit, 1000)
        wait_until(lambda: self.station.value(limit) == 1000 and self.station.value(message) == "", 20,
                   "the accepted limit")
        for written in (200000, -2 ** 31):
            self.station.put(limit, written)
            wait_until(lambda: f"maximumOutput {written} refused" in self.station.value(message), 20,
                       f"the refusal of {written}")
            self.assertEqual(self.station.value(message),
                             f"maximumOutput {written} refused, kept 1000: limitI {written} is beyond register "
                             "/ToControlSystem/Controller/FeedBack/limitI of device Controller (18 bits, 0 fractional, "
                             "signed), which holds -131072 to 131071")
            wait_until(lambda: self.station.value(limit) == 1000, 20, "maximumOutput back at the kept limit")
            self.assertIn(f"maximumOutput {written} refused, kept 1000", self.station.output())
        # a limit that fits is taken again and clears the message
        self.station.put(limit, 131071)
        wait_until(lambda: self.station.value(message) == "", 20, "the message cleared by an accepted limit")
        self.assertEqual(self.station.value(limit), 131071)


class Feedback(SimulatedStationTest):
    gain = 5.0  # the shipped gain table magnitude: loop gain 2 x 5

    def flattop_end_error(self, begin, end):
        """The error's I at the end of the flat-top (its last fifth) of the next pulse, averaged."""
        error = self.settled_trace(CONTROLLER + "/Error/DAQ/I", 1)
        return mean(error[end - (end - begin) // 5:end])

    def steady_end_error(self, begin, end, condition, what):
        """The flat-top's end error once it meets `condition` in two pulses in a row that agree within 2 %: the
        change before has gone through the tables, the board and the cavity."""
        history = []

        def steady():
            history.append(self.flattop_end_error(begin, end))
            return (len(history) >= 2 and condition(history[-1]) and condition(history[-2])
                    and abs(history[-1] - history[-2]) <= 0.02 * abs(history[-2]))
        try:
            wait_until(steady, 90, what)
        except AssertionError as timeout:
            self.fail(f"{timeout}; flat-top end errors {history[-10:]}")
        return history[-1]

    def test_feedback_divides_a_feed_forward_mismatch_by_the_loop_gain(self):
        # a cavity of loaded Q 3e5 settles within the flat-top (time constant 73 us); the filling matches it
        self.station.put("/Model/simulatedQl", 3e5)
        self.station.put("/Configuration/QLoaded", 3e5)
        self.station.put(CONTROLLER + "/PulseShape/fillingDuration", 50.9)
        fs = self.station.value("/Configuration/samplingFrequency")  # MHz
        wait_until(lambda: self.flattop()[0] == math.floor((20.0 + 50.9) * fs), 20, "the shorter filling's indices")
        self.feed_forward_on()
        begin, end = self.flattop()
        # the tables of the shorter filling may still be on their way to the board
        full = SET_POINT * 10000  # digits
        matched = []
        try:
            wait_until(lambda: matched.append(self.flattop_end_error(begin, end)) or abs(matched[-1]) < 0.01 * full,
                       60, "the matched table's small error")
        except AssertionError as timeout:
            self.fail(f"{timeout}; flat-top end errors {matched[-10:]}")

        # 10 % more feed-forward on the flat-top: the field stands 10 % above the set point
        self.station.put("/OutputVectorCorrection/manualRatio", 0.55)
        open_loop = self.steady_end_error(begin, end, lambda error: error < -0.09 * full, "the mismatch")

        self.station.put(CONTROLLER + "/FeedBack/enable", True)
        wait_until(lambda: self.station.value(CONTROLLER + "/FeedBack/enable_actual") is True, 20,
                   "the board's feedback enable")
        enabled = self.station.trigger()
        # the pulses that left before the feedback's enable still show the open loop's error
        closed_loop = self.steady_end_error(begin, end, lambda error: abs(error) < 0.5 * abs(open_loop),
                                            "the feedback's smaller error")
        # the loop acts within the pulse: two steady pulses come within a few after the enable
        steady = self.station.trigger()
        self.assertLessEqual(steady - enabled, 8, f"feedback enabled at trigger {enabled}, steady at {steady}")
        loop_gain = 2.0 * self.gain
        self.assertLess(abs(open_loop / closed_loop - (1.0 + loop_gain)), 0.1 * (1.0 + loop_gain),
                        f"open loop {open_loop}, closed loop {closed_loop}")


class OutputVectorCorrection(SimulatedStationTest):
    """The open-loop correction on the station as shipped (a master with no slave crate) takes out a drive path
    that is off in amplitude or phase, counted in pulses by the trigger number."""
    prefix = "simstation-ovc"
    OVC = "/OutputVectorCorrection"
    WINDOW = 100  # samples at the end of the flat-top

    def number(self, path):
        """The scalar at `path`; NaN while it has no value yet."""
        value = self.station.scalar(path)
        return math.nan if value is None else value

    def place_windows(self):
        for algorithm in ("Scaling", "Rotation"):
            window = f"{self.OVC}/OpenLoop/{algorithm}/AveragingWindow/"
            for name, value in (("fromFlattopEnd", 1), ("poi", 1), ("length", self.WINDOW)):
                self.station.put(window + name, value)
            wait_until(lambda: self.number(window + "endIndex") - self.number(window + "startIndex")
                       == self.WINDOW - 1, 20, f"the {algorithm} window")
        window = self.OVC + "/OpenLoop/Scaling/AveragingWindow/"
        return self.station.value(window + "startIndex"), self.station.value(window + "endIndex") + 1

    def window_mean(self, trace, window):
        return mean(self.station.value(CONTROLLER + "/VectorSum/DAQ/" + trace)[window[0]:window[1]])

    def correct(self, algorithm, converged, window):
        """Enables `algorithm` (gain 0.5, a correction every pulse) and the module, and asserts that `converged()`
        holds within 30 pulses."""
        self.station.put(f"{self.OVC}/OpenLoop/{algorithm}/gain", 0.5)
        self.station.put(f"{self.OVC}/OpenLoop/{algorithm}/enable", True)
        start = self.station.trigger()
        self.station.put(self.OVC + "/enable", True)
        seen = []
        held = False

        def done():
            nonlocal held
            held = converged()
            # the trigger number read after the condition bounds the pulse at which it held
            now = self.station.trigger()
            seen.append((now, self.number(CONTROLLER + "/Output/Calibration/scale"),
                         self.number(CONTROLLER + "/Output/Calibration/angle")))
            return now if held or now - start > 30 else None
        # bounded in pulses, and in time for a machine that pulses slowly (about 1 Hz under the sanitizer)
        at = wait_until(done, 120, f"the {algorithm} correction or pulse {start + 31}")
        self.assertTrue(held, f"no convergence within 30 pulses; (trigger, scale, angle): {seen[-5:]}")
        self.assertLessEqual(at - start, 30, f"pulses from the enable to convergence; last seen {seen[-3:]}")
        self.assertNotEqual(self.station.value(self.OVC + "/Status/algorithmStatus"), 1)  # no FAULT

    def test_scaling_takes_out_a_drive_twenty_percent_too_low_within_30_pulses(self):
        self.take_out_a_drive_twenty_percent_too_low()

    def test_a_slave_share_written_over_the_control_system_leaves_the_correction_working(self):
        # the share carries versions of its own, never those of the station's traces: the master adds the
        # latest one to its forward vector sum and goes on correcting
        for component in ("I", "Q"):
            self.station.put("/ForwardVectorSum/FromSlave/" + component, [0.0] * PULSE_LENGTH)
        self.take_out_a_drive_twenty_percent_too_low()

    def take_out_a_drive_twenty_percent_too_low(self):
        self.feed_forward_on()
        window = self.place_windows()
        manual = CONTROLLER + "/Output/Calibration/Manual/scale"
        shipped = self.station.value(manual)
        self.station.put(manual, 0.8 * shipped)
        wait_until(lambda: abs(self.window_mean("amplitude", window) - 0.8 * SET_POINT) < 0.02 * SET_POINT, 30,
                   "the flat-top 20 % low")
        d_amplitude = self.OVC + "/OpenLoop/Scaling/dAmplitude"

        def converged():
            return (abs(self.number(d_amplitude)) < 0.01
                    and abs(self.window_mean("amplitude", window) / SET_POINT - 1.0) < 0.01)
        self.correct("Scaling", converged, window)
        self.assertLess(abs(self.station.value(CONTROLLER + "/Output/Calibration/scale") / shipped - 1.0), 0.02)
        self.assertEqual(self.station.value(self.OVC + "/Status/algorithmStatus"), 0)

    def test_rotation_takes_out_a_twenty_degree_phase_offset(self):
        self.feed_forward_on()
        window = self.place_windows()
        self.station.put(CONTROLLER + "/Output/Calibration/Manual/angle", 20.0)
        wait_until(lambda: abs(abs(self.window_mean("phase", window)) - 20.0) < 0.5, 30, "the phase 20 deg off")
        d_phase = self.OVC + "/OpenLoop/Rotation/dPhase"

        def converged():
            return abs(self.number(d_phase)) < 0.5 and abs(self.window_mean("phase", window)) < 0.5
        self.correct("Rotation", converged, window)
        self.assertLess(abs(self.station.value(CONTROLLER + "/Output/Calibration/angle")), 0.5)


class OperatorWrites(SimulatedStationTest):
    """What an operator may write, and where the write goes: settings that the control system feeds are written as
    they come; a write to a variable that a module feeds reaches that module alone and the board sees only what the
    module then writes; configuration keys and what the application alone writes are refused, naming why."""
    prefix = "simstation-writes"

    def put_status(self, path, value):
        response = requests.put(self.station.base + "/api/variables" + path, json=value, timeout=10)
        return response.status_code, response.json().get("error", "")

    def assert_refused(self, path, value, *reasons):
        status, error = self.put_status(path, value)
        self.assertEqual(status, 403, f"PUT {path}: {error}")
        for reason in reasons:
            self.assertIn(reason, error, f"PUT {path}")

    def present(self, path):
        """The value of `path` once it has one (the modules may still be starting)."""
        return wait_until(lambda: [self.station.value(path)] if self.station.value(path) is not None else None, 30,
                          f"a value of {path}")[0]

    def max_abs(self, path):
        values = self.present(path)
        return max(abs(v) for v in (values if isinstance(values, list) else [values]))

    def test_writes_reach_the_board_only_through_the_module_that_feeds_them(self):
        # the quick start: feed-forward switched on directly, with the automation left out
        self.feed_forward_on()
        begin, _ = self.flattop()
        set_point_table = CONTROLLER + "/SetPoint/Table/I"
        set_point_entry = wait_until(lambda: (self.station.value(set_point_table) or [0] * PULSE_LENGTH)[1200], 30,
                                     "the set-point table")

        # configuration keys are read-only; the sampling frequency is the sampling scheme's alone
        self.assert_refused("/Configuration/bitScaling", 1, "configuration value 'Configuration/bitScaling'",
                            "tessarel_base_config.xml")
        self.assert_refused("/Configuration/samplingFrequency", 1.0, "WindowLengthSetter")
        # records that only the application writes: the applied coefficients and the SEU totals
        for path in (CONTROLLER + "/FeedBack/MimoCoefficients/Actual/A11_1",
                     CONTROLLER + "/FeedBack/SmithCoefficients/Actual/B22_2",
                     CONTROLLER + "/FirmwareSEUDetection/crcErrors",
                     "/AdcBoard0/FirmwareSEUDetection/eccFixedFramesTotal"):
            self.assert_refused(path, 42, "only the application writes it")

        # the output calibration's scale goes to the output vector correction, never around its limit to the board
        scale = CONTROLLER + "/Output/Calibration/scale"
        limit = self.present("/OutputVectorCorrection/totalScaleMax")
        shipped_scale = self.present(scale)
        shipped_table = self.max_abs(CONTROLLER + "/Output/Calibration/cosineTable")
        self.station.write_decided(scale, 5.0, in_force=limit)
        written = self.station.trigger()
        wait_until(lambda: self.station.trigger() >= written + 5, 60, "five pulses after the write")
        self.assertLessEqual(self.station.value(scale), limit)
        table = self.max_abs(CONTROLLER + "/Output/Calibration/cosineTable")
        self.assertLessEqual(table, shipped_table * max(1.0, limit / shipped_scale) * (1 + 1e-6),
                             f"cosine table's largest entry {table}, shipped {shipped_table}")
        # the correction takes the value at its limit, the calibration and its manual value show it, and the
        # correction says why in its message and its log
        self.assertEqual(self.station.value(scale), limit)
        self.assertEqual(self.station.value(CONTROLLER + "/Output/Calibration/Manual/scale"), limit)
        reason = f"{scale} 5 set back to {limit:g}: the scale is kept within totalScaleMin"
        self.assertIn(reason, self.station.value("/OutputVectorCorrection/Status/validationError"))
        wait_until(lambda: "WARNING [OutputVectorCorrection] " + reason in self.station.output(), 60, "the warning")

        # an ADC delay beyond the firmware's range: the variable shows the delay the firmware keeps, and the
        # channel's message says why
        delay = "/AdcBoard0/Channel0/delay"
        kept = self.present(delay)
        self.station.write_decided(delay, 300, in_force=kept)
        wait_until(lambda: "ADC FIFO delay 300" in (self.station.value("/AdcBoard0/Channel0/message") or ""), 20,
                   "the refusal on the delay's message")
        self.assertEqual(self.station.value(delay), kept)
        self.assertIn(f"refused: it must lie within 0 to 255; the firmware keeps the delay {kept}",
                      self.station.value("/AdcBoard0/Channel0/message"))

        # neither refused write changed what the station runs with
        self.assertEqual(self.station.value(CONTROLLER + "/SetPoint/Table/I")[1200], set_point_entry)
        self.assertEqual(self.station.value(CONTROLLER + "/PulseShape/Indices/flattopStart"), begin)
        self.assertEqual(self.station.value("/Configuration/bitScaling"), 10000)

        # a coefficient set the board cannot take: the refused input shows the applied value again, the module's
        # message says why until an apply is accepted
        mimo = CONTROLLER + "/FeedBack/MimoCoefficients/"
        applied = self.station.value(mimo + "Actual/A11_1")
        self.station.put(mimo + "A11_1", 1e39)
        self.station.put(mimo + "apply", 1)
        wait_until(lambda: "apply refused, A11_1 is 1e+39" in self.station.value(mimo + "message"), 20,
                   "the refusal on the message")
        wait_until(lambda: self.station.value(mimo + "A11_1") == applied, 20, "the applied value back on A11_1")
        self.assertEqual(self.station.value(mimo + "Actual/A11_1"), applied)
        self.station.put(mimo + "A11_1", 0.5)
        self.station.put(mimo + "apply", 1)
        wait_until(lambda: self.station.value(mimo + "Actual/A11_1") == 0.5, 20, "the accepted set")
        self.assertEqual(self.station.value(mimo + "message"), "")

    def test_an_unknown_gain_ramp_function_is_refused_naming_its_rule(self):
        # the shipped gain table has no ramp window (start and stop 0): the refusal names the function's rule
        select = CONTROLLER + "/FeedBack/Gain/Scheduling/functionSelect"
        self.assertEqual(self.present(select), 0)
        self.station.write_decided(select, 3, in_force=0)
        message = CONTROLLER + "/GainTable/errorMessage"
        wait_until(lambda: self.station.value(message), 20, "the gain table's refusal")
        self.assertEqual(self.station.value(message),
                         "Gain scheduling functionSelect must be 0 (no ramp), 1 (sine) or 2 (linear).")
        wait_until(lambda: self.station.value(select) == 0, 20, "functionSelect set back")

    def test_rewriting_a_setting_with_its_value_reloads_the_tables(self):
        table = CONTROLLER + "/SetPoint/Table/I"
        self.present(table)
        delay = self.present(CONTROLLER + "/PulseShape/delay")
        before = self.station.get(table)["version"]
        self.station.put(CONTROLLER + "/PulseShape/delay", delay)
        wait_until(lambda: self.station.get(table)["version"] > before, 20, "the set-point table generated again")
        self.assertEqual(self.station.value(CONTROLLER + "/PulseShape/delay"), delay)

    def test_the_boards_status_word_and_clock_flag_describe_themselves(self):
        listed = requests.get(self.station.base + "/api/variables", timeout=10).json()["variables"]
        descriptions = {v["path"]: v["description"] for v in listed}
        self.assertEqual(descriptions[CONTROLLER + "/Status/controllerStatus"],
                         "Status of the firmware application (active limiters etc.)")
        self.assertEqual(descriptions[CONTROLLER + "/Board/fpgaClockError"], "FPGA clock error flag")

    def test_a_decimation_the_pulse_shape_does_not_fit_is_refused_whole(self):
        # the shipped pulse (929 us) does not fit the window of decimation 3 (2048 samples at 2.4 MHz: 851 us)
        frequency = self.present("/Configuration/samplingFrequency")
        divider = self.present("/SamplingScheme/timingDividerController")
        window = self.present("/Configuration/windowLength")
        self.station.write_decided("/Configuration/samplingDecimation", 3, in_force=4)
        # the table generation and the gain table both refuse its frequency: whichever answers first is named
        refusal = wait_until(lambda: self.station.value("/WindowLengthSetter/errorMessage"), 20,
                             "the refusal on the sampling scheme's message")
        self.assertRegex(refusal, r"^Sampling decimation factor 3 refused: the (table generation|gain table) cannot "
                                  r"use its sampling frequency of 2\.40741 MHz with the pulse shape in force "
                                  r"\(see its error message\); back to 4\.$")
        wait_until(lambda: self.station.value("/Configuration/samplingDecimation") == 4, 20, "the decimation set back")
        self.assertIn("WindowLengthSetter: " + refusal, self.station.output())
        # the module named gives its rule; the other may not have taken the refused frequency at all (a refused
        # value is in force nowhere), else it names its own
        messages = {"table generation": (CONTROLLER + "/errorMessage",
                                         "Pulse shape parameters violate maximum pulse length."),
                    "gain table": (CONTROLLER + "/GainTable/errorMessage",
                                   "Flattop end (incl. table delay) out of range")}
        for module, (path, text) in messages.items():
            if "the " + module + " cannot" in refusal:
                self.assertEqual(self.station.value(path), text, module)
            else:
                self.assertIn(self.station.value(path), ("", text), module)
        self.assertEqual(self.station.value("/Configuration/samplingFrequency_for_GainTable"), frequency)
        # frequency, dividers and window of decimation 4 again, for the tables and the board alike
        wait_until(lambda: self.station.value("/SamplingScheme/timingDividerController") == divider, 20,
                   "the controller's divider set back")
        self.assertEqual(self.station.value("/Configuration/samplingFrequency"), frequency)
        self.assertEqual(self.station.value("/Configuration/windowLength"), window)
        self.assertEqual(self.station.value("/SamplingScheme/timingDividerTables"), divider)

        # a decimation the pulse fits is taken
        self.station.write_decided("/Configuration/samplingDecimation", 5)
        wait_until(lambda: self.station.value("/SamplingScheme/timingDividerController") == 44, 20,
                   "the divider of decimation 5")
        self.assertAlmostEqual(self.station.value("/Configuration/samplingFrequency"), 65.0 / 45, places=12)
        self.assertEqual(self.station.value("/Configuration/samplingDecimation"), 5)


class FailedBoard(unittest.TestCase):
    """The controller board's initialisation script fails: the ready status says FAULT from the start and names the
    device once the script has failed, while the script is still retried within its grace period."""

    def test_the_ready_status_is_fault_and_names_the_device(self):
        station = Station(SERVER, SIM, "simstation-failedboard")
        station.edit("initHardware.py", "sys.exit(0)", "sys.exit(1 if board == 'CtrlBoard' else 0)")
        station.start()
        try:
            ready = wait_until(lambda: station.get("/Controller/readyStatus")["valid"] and
                               station.get("/Controller/readyStatus"), 60, "a valid ready status")
            self.assertEqual(ready["value"], FAULT)
            message = wait_until(lambda: "device Controller" in (station.value("/Controller/readyStatus_message") or "")
                                 and station.value("/Controller/readyStatus_message"), 60, "the device in the message")
            # within the script's grace period (10 s from its first failing run, which comes after the server's first
            # log line) nothing is logged as an error; a loaded machine may have passed it by now
            stamps = re.findall(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) ", station.output(), re.MULTILINE)
            logged = re.search(r"^(\S+ \S+) ERROR .*failed with exit status 1, output:", station.output(), re.MULTILINE)
            if logged:
                started = datetime.datetime.fromisoformat(stamps[0])
                self.assertGreaterEqual(datetime.datetime.fromisoformat(logged.group(1)) - started,
                                        datetime.timedelta(seconds=10), station.output())
            self.assertEqual(station.value("/Controller/readyStatus"), FAULT)
            self.assertIn("initialisation script './initHardware.py CtrlBoard' of device Controller failed", message)
            self.assertEqual(station.value("/Devices/Controller/status"), FAULT)
        finally:
            status = station.stop()
        self.assertEqual(status, 0, f"server exit status; log in {station.directory}")
        station.remove()


if __name__ == "__main__":
    SERVER, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
