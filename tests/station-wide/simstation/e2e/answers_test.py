#!/usr/bin/python3
"""End-to-end tests of the answers that say what the simulated station did with an operator's write: the real
server on a copy of config/sim, written to over HTTP.

- a value that a module refuses is set back: the answer and the variable show the value in force, and the
  answer's reason says why, in the module's words or, where it has none, naming the module and what it kept;
- a write that another client's later write replaced is answered with that write as the reason;
- writers that meet on a setting that a module decides about are each answered with the value in force, and a
  value the module refuses is never shown in force, not to a reader nor to a subscriber;
- a write that no module decides about at once (coefficients applied on command, the cavity model's settings
  read on the model's own clock) is answered without waiting for a decision that does not come.

A case that needs a module's decision follows the variable until the expected value is in force when the answer
came before the decision (202 on a loaded machine), and writes again for the answer with the reason.

Usage: answers_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import asyncio
import json
import os
import re
import sys
import threading
import time
import unittest

import requests
import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simstation_test as simstation  # noqa: E402
from station import wait_until  # noqa: E402

FILTER = "/AdcBoard0/Channel2/Filter/"
OVC_STATUS = "/OutputVectorCorrection/Status/validationError"
DECISION_BOUND = 60.0  # seconds for a module's decision on a loaded machine


class AnswersTest(simstation.SimulatedStationTest):
    """The simulated station as shipped, pulsing."""
    prefix = "simstation-answers"

    def write(self, path, value, session=requests):
        """The status and the JSON body of the answer to writing `value` to `path`."""
        response = session.put(self.station.base + "/api/variables" + path, json=value, timeout=30)
        return response.status_code, response.json()

    def paths(self, pattern):
        """The paths of the station's variables that match the regular expression `pattern` whole."""
        listed = requests.get(self.station.base + "/api/variables", timeout=30).json()["variables"]
        return sorted(v["path"] for v in listed if re.fullmatch(pattern, v["path"]))

    def decided(self, path, value, in_force):
        """The answer (200) to writing `value` to `path` once `in_force` is the value in force after it. An
        answer that came before the module decided (202) is followed on the variable, and the write is made
        again for the decision's answer, within a bound for a loaded machine."""
        deadline = time.monotonic() + DECISION_BOUND
        while True:
            status, body = self.write(path, value)
            if status == 200:
                return body
            self.assertEqual(status, 202, body)
            self.assertEqual(body["decision"], "pending", body)
            wait_until(lambda: self.station.value(path) == in_force, max(deadline - time.monotonic(), 1.0),
                       f"{path} to hold {in_force} after the write of {value}")
            self.assertLess(time.monotonic(), deadline, f"no answer with the decision about {path} = {value}")

    def check_set_back(self, path, value, kept, reason_words):
        """Writing `value` to `path` is set back to `kept`, which the variable shows, for a reason that holds
        each of `reason_words`."""
        with self.subTest(path=path, written=value):
            body = self.decided(path, value, kept)
            self.assertEqual((body["decision"], body["written"], body["value"]), ("setBack", value, kept), body)
            for words in reason_words:
                self.assertIn(words, body.get("reason", ""), body)
            self.assertEqual(self.station.value(path), kept)


class RefusedValuesAreSetBackWithTheReason(AnswersTest):
    """Each module that refuses a value says so in the answer, and the variable shows what is in force."""

    def test_a_filter_the_channel_refuses_is_set_back_to_the_filter_in_force(self):
        # a notch at 1805.6 kHz, 180.6 kHz wide: the frequency and width first, which no filter uses yet
        for name, value in (("frequency", 1805.6), ("bandwidth", 180.6), ("type", 1)):
            body = self.decided(FILTER + name, value, value)
            self.assertEqual(body["decision"], "taken", body)
        refused = "filter request refused"
        kept = "the last good coefficients stay in use"
        half = "half the sampling frequency"  # 65 MHz / 9 / 2 = 3611.11 kHz
        for name, value, in_force, words in (
                ("bandwidth", 0, 180.6, (refused, "bandwidth", kept)),
                ("frequency", 3611.2, 1805.6, (refused, half, kept)),
                ("frequency", 1e30, 1805.6, (refused, half, kept)),
                ("frequency", -1, 1805.6, (refused, kept))):
            self.check_set_back(FILTER + name, value, in_force, words)
        self.assertEqual(self.station.value(FILTER + "type"), 1)
        # filters that the channel can make are taken: the refused values above did not stay in the variables
        for name, value in (("frequency", 3611.1), ("bandwidth", 90.3), ("frequency", 1805.6)):
            body = self.decided(FILTER + name, value, value)
            self.assertEqual((body["decision"], body["value"]), ("taken", value), body)
        # a type that the frequency in force cannot serve is set back: no filter uses no frequency
        self.decided(FILTER + "type", 0, 0)
        self.decided(FILTER + "frequency", 0, 0)
        self.check_set_back(FILTER + "type", 2, 0, (refused, "type 2", "frequency 0 kHz"))


class WritesNoModuleDecidesAtOnce(AnswersTest):
    """Coefficients that are applied on command, and the cavity model's settings, answer without delay."""

    def test_a_coefficient_is_in_force_at_once_and_applied_on_command(self):
        coefficients = self.paths(r"/Controller/FeedBack/(Mimo|Smith)Coefficients/[AB]\d\d_\d")
        self.assertEqual(len(coefficients), 40, coefficients)
        for i, path in enumerate(coefficients):
            value = 0.25 + i / 100
            with self.subTest(path=path):
                # nothing decides about the value until it is applied: no wait for a decision
                status, body = self.write(path, value)
                self.assertEqual((status, body["decision"], body["value"]), (200, "taken", value), body)
        # applied, the values reach the record of the applied set
        first = coefficients[0]
        directory = first.rsplit("/", 1)[0]
        self.station.put(directory + "/apply", 1)
        actual = directory + "/Actual/" + first.rsplit("/", 1)[1]
        wait_until(lambda: self.station.value(actual) == 0.25, 30, f"{actual} to be applied")

    def test_the_cavity_model_answers_with_its_decision(self):
        for path, value, in_force, decision in (
                ("/Model/simulatedQl", 3.1e6, 3.1e6, "taken"),
                ("/Model/simulatedQl", -1, 3.1e6, "setBack"),
                ("/Model/simulatedDetuning", 10, 10, "taken"),
                ("/Model/simulatedImpedance", 90, 90, "taken")):
            with self.subTest(path=path, written=value):
                body = self.decided(path, value, in_force)
                self.assertEqual((body["decision"], body["value"]), (decision, in_force), body)
                if decision == "setBack":
                    self.assertIn("simulatedQl must be finite and positive", body["reason"])
                else:
                    self.assertNotIn("reason", body)


class WritesThatModulesDecideTogether(AnswersTest):
    """Writes of several clients at once to settings that more than one module decides about, or that a module
    changes itself: a value any module refuses is never in force, and an operator's value is never lost to a
    module's own write."""

    def at_once(self, writes):
        """The answers to `writes` ((path, value) pairs), each made by a client of its own at the same moment."""
        answers = [None] * len(writes)
        start = threading.Barrier(len(writes))

        def client(k):
            with requests.Session() as session:
                start.wait()
                answers[k] = self.write(*writes[k], session)
        threads = [threading.Thread(target=client, args=(k,)) for k in range(len(writes))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return answers

    def test_a_value_one_of_two_deciding_modules_refuses_never_goes_into_force(self):
        # with this gain delay the table generation refuses a flat-top of -1, and the gain table one of 550
        flattop = "/Controller/PulseShape/flattopDuration"
        self.decided("/Controller/FeedBack/Gain/delay", 100, 100)
        self.decided(flattop, 400, 400)
        seen = []
        stop = threading.Event()

        def reader():
            with requests.Session() as session:
                while not stop.is_set():
                    answer = session.get(self.station.base + "/api/variables" + flattop, timeout=30)
                    seen.append(answer.json()["value"])
        watcher = threading.Thread(target=reader)
        watcher.start()
        try:
            for round_number in range(15):
                answers = self.at_once([(flattop, 550), (flattop, -1)])
                for status, body in answers:
                    with self.subTest(round=round_number, body=body):
                        self.assertIn(status, (200, 202), body)
                        if status == 200:
                            self.assertNotEqual(body["decision"], "taken", body)
                            self.assertEqual(body["value"], 400, body)
                wait_until(lambda: self.station.value(flattop) == 400, DECISION_BOUND, f"{flattop} to hold 400")
        finally:
            stop.set()
            watcher.join(timeout=30)
        self.assertTrue(seen)
        self.assertEqual(set(seen), {400}, "a reader saw a refused flat-top in force")
        self.assertEqual(self.station.value(flattop), 400)

    def test_two_refused_writes_in_one_batch_keep_the_value_in_force(self):
        setpoint = "/Controller/SetPoint/"
        self.decided(setpoint + "amplitudeLimitAbsolute", 1e15, 1e15)
        self.decided(setpoint + "amplitudeLimitOperational", 1e15, 1e15)
        self.decided(setpoint + "amplitude", 1e5, 1e5)
        for round_number in range(10):
            answers = self.at_once([(setpoint + "amplitude", 1e12), (setpoint + "amplitude", 1e12)])
            for status, body in answers:
                with self.subTest(round=round_number, body=body):
                    self.assertIn(status, (200, 202), body)
                    if status == 200:
                        self.assertNotEqual(body["decision"], "taken", body)
                        self.assertEqual(body["value"], 1e5, body)
            wait_until(lambda: self.station.value(setpoint + "amplitude") == 1e5, DECISION_BOUND,
                       "the amplitude to hold 1e5")

    def test_an_operators_phase_is_not_lost_to_a_rotation_right_after_it(self):
        setpoint = "/Controller/SetPoint/"
        slope = self.station.value(setpoint + "amplitudeSlope")
        stop = threading.Event()

        def busy():
            # keeps the table generation regenerating: an operator's write regenerates, also with the value in use
            with requests.Session() as session:
                while not stop.is_set():
                    self.write(setpoint + "amplitudeSlope", slope, session)
        worker = threading.Thread(target=busy)
        worker.start()
        try:
            for round_number in range(10):
                self.decided(setpoint + "phase", 0, 0)
                with requests.Session() as session:
                    writer = threading.Thread(target=lambda: self.write(setpoint + "phase", 10, session))
                    writer.start()
                    time.sleep(0.0005)
                    self.write(setpoint + "performPhaseRotation", 1)
                    writer.join()
                wait_until(lambda: self.station.value(setpoint + "phase") in (10, 11), DECISION_BOUND,
                           f"the phase to hold 10 or 11 in round {round_number}")
        finally:
            stop.set()
            worker.join(timeout=30)


class TwoClientsWriteOneSetting(AnswersTest):
    """Two clients write one setting at the same moment: the write that the other's replaced says so."""

    def test_the_replaced_write_names_the_write_that_replaced_it(self):
        path = "/Model/simulatedDetuning"  # read by the model every 100 ms: writes meet between its reads
        replaced = []
        for round_number in range(60):
            values = (round_number * 2 + 1, round_number * 2 + 2)
            answers = [None, None]
            start = threading.Barrier(2)

            def client(k):
                with requests.Session() as session:
                    start.wait()
                    answers[k] = self.write(path, values[k], session)
            threads = [threading.Thread(target=client, args=(k,)) for k in (0, 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            for status, body in answers:
                with self.subTest(round=round_number, body=body):
                    self.assertIn(status, (200, 202), body)
                    if status != 200 or body["decision"] == "taken":
                        continue
                    self.assertEqual(body["decision"], "setBack", body)
                    other = values[1] if body["written"] == values[0] else values[0]
                    # answered at once when the other arrived: the value then in force is an earlier one
                    self.assertNotIn(body["value"], values, body)
                    self.assertEqual(body["reason"], f"a later write of {other} replaced it", body)
                    replaced.append(body)
            if len(replaced) >= 3:
                break
        self.assertGreaterEqual(len(replaced), 3, "no round of two writes met before the model read them")

    def test_concurrent_writers_are_answered_with_the_value_in_force_and_never_see_a_refused_value(self):
        """Pairs of clients write a setting that the set point's rules decide about at the same moment, one a value
        it takes, the other one it refuses (an operational limit below the amplitude in force, 5). Each answer
        describes the value in force when it is sent: the taken write says so (unless the refused one arrived
        after it before it was decided: it is then answered as replaced, and never in force), the refused one is
        set back, and a GET right after both answers shows the value in force they describe. Meanwhile no GET and
        no WebSocket update ever shows the refused value."""
        path = "/Controller/SetPoint/amplitudeLimitOperational"
        refused = -1.0
        seen = {"get": [], "ws": []}
        stop = threading.Event()

        def reader():
            with requests.Session() as session:
                while not stop.is_set():
                    body = session.get(self.station.base + "/api/variables" + path, timeout=30).json()
                    seen["get"].append(body["value"])

        async def subscribe():
            url = self.station.base.replace("http://", "ws://") + "/api/ws"
            async with websockets.connect(url) as ws:
                await ws.send(json.dumps({"subscribe": path}))
                while not stop.is_set():
                    try:
                        message = await asyncio.wait_for(ws.recv(), 0.2)
                    except asyncio.TimeoutError:
                        continue
                    update = json.loads(message)
                    if update.get("type") == "update":
                        seen["ws"].append(update["value"])

        watchers = [threading.Thread(target=reader), threading.Thread(target=lambda: asyncio.run(subscribe()))]
        for watcher in watchers:
            watcher.start()
        deadline = time.monotonic() + 40.0  # a bounded hammer: at most this long, at most 40 pairs
        pairs = 0
        try:
            previous = self.station.value(path)
            for pair in range(40):
                if time.monotonic() > deadline:
                    break
                taken = 8.0 + pair % 2
                values = (taken, refused) if pair % 2 else (refused, taken)
                answers = [None, None]
                start = threading.Barrier(2)

                def client(k):
                    with requests.Session() as session:
                        start.wait()
                        answers[k] = self.write(path, values[k], session)
                threads = [threading.Thread(target=client, args=(k,)) for k in (0, 1)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                pairs += 1
                after = self.station.value(path)
                expected = taken
                for (status, body), written in zip(answers, values):
                    with self.subTest(pair=pair, body=body):
                        self.assertIn(status, (200, 202), body)
                        if status != 200:
                            continue
                        self.assertNotEqual(body["value"], refused, body)
                        if written == taken and body["decision"] != "taken":
                            # replaced by the refused write before it was decided: the value in force stays
                            self.assertEqual(body["reason"], f"a later write of {refused:g} replaced it", body)
                            self.assertEqual(body["value"], previous, body)
                            expected = previous
                        elif written == taken:
                            self.assertEqual(body["value"], taken, body)
                        else:
                            self.assertEqual(body["decision"], "setBack", body)
                            self.assertIn(body["value"], (taken, previous), body)
                            self.assertTrue(body["reason"], body)
                            self.assertNotIn(f"later write of {refused:g}", body["reason"], body)
                # both answered: the value in force is the one their answers described
                if all(status == 200 for status, _ in answers):
                    self.assertEqual(after, expected, answers)
                else:
                    wait_until(lambda: self.station.value(path) in (taken, previous), DECISION_BOUND,
                               f"{path} to hold {taken} or {previous}")
                    expected = self.station.value(path)
                previous = expected
        finally:
            stop.set()
            for watcher in watchers:
                watcher.join(timeout=30)
        self.assertGreaterEqual(pairs, 5, "too few pairs written")
        self.assertTrue(seen["get"] and seen["ws"], "the readers saw nothing")
        self.assertNotIn(refused, seen["get"], "a GET showed the refused value in force")
        self.assertNotIn(refused, seen["ws"], "a WebSocket update showed the refused value in force")


if __name__ == "__main__":
    simstation.SERVER, simstation.SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
