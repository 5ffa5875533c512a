#!/usr/bin/python3
"""End-to-end tests of Channel Access writes to settings that modules decide about, made by several clients at once
(WRITE_NOTIFY, the tests' own client): a value that any module refuses is never in force, never sent to a monitor
and never saved; its writer gets ECA_PUTFAIL after an ERROR with the module's reason and the value in force; a
write that the modules took is answered ECA_NORMAL. The real server runs on a copy of config/sim.

Usage: decisions_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import castation  # noqa: E402
import cawire  # noqa: E402
from castation import CaStationTest, ca_name, wait_until  # noqa: E402
from cawire import Circuit  # noqa: E402

FLATTOP = "/Controller/PulseShape/flattopDuration"
SET_POINT = "/Controller/SetPoint/"
DECISION_BOUND = 60.0  # seconds for a module's decision on a loaded machine


class WritesThatModulesDecideTogether(CaStationTest):
    prefix = "ca-decide"

    def circuit_to(self, path):
        circuit = Circuit(self.station.ca_host, self.station.ca_port, timeout=DECISION_BOUND)
        self.addCleanup(circuit.close)
        return circuit, circuit.create_channel(ca_name(path), DECISION_BOUND)

    def decided(self, path, value):
        """Writes `value` over HTTP and waits until it is in force."""
        self.station.write_decided(path, value, value)
        wait_until(lambda: self.station.value(path) == value, DECISION_BOUND, f"{path} to hold {value}")

    @staticmethod
    def monitored(circuit, subscription):
        """The value of the next update of `subscription`."""
        update = circuit.update(subscription, DECISION_BOUND)
        return cawire.decode(cawire.DOUBLE, 1, update.payload)["value"][0]

    def at_once(self, writers, values):
        """WRITE_NOTIFY of values[k] by writers[k] (circuit, channel) at the same moment: per writer the reply and
        the text of the ERROR that came before it (None without one)."""
        answers = [None] * len(writers)
        start = threading.Barrier(len(writers))

        def write(k):
            circuit, channel = writers[k]
            circuit.drain()
            start.wait()
            reply = circuit.write_notify(channel, cawire.DOUBLE, [values[k]], DECISION_BOUND)
            errors = [m.text() for m in circuit.kept if m.command == cawire.ERROR and m.p1 == channel["cid"]]
            circuit.drain()
            answers[k] = (reply.p1, errors[-1] if errors else None)
        threads = [threading.Thread(target=write, args=(k,)) for k in range(len(writers))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return answers

    def check_refused(self, answers, in_force):
        """Every answer is a refusal that names the value in force (or, for a write replaced by the other before
        it was decided, a success without an ERROR); none took the value."""
        for status, error in answers:
            with self.subTest(status=status, error=error):
                if error is None:
                    self.assertEqual(status, cawire.ECA_NORMAL)  # replaced by the other write, not refused
                    continue
                self.assertEqual(status, cawire.ECA_PUTFAIL, error)
                kept = re.search(r"set back to ([^:;\s]+)", error)
                self.assertIsNotNone(kept, error)
                self.assertEqual(float(kept.group(1)), in_force, error)
        self.assertTrue(any(error is not None for _, error in answers), f"no write was refused: {answers}")

    def test_a_value_one_of_two_deciding_modules_refuses_is_never_in_force_nor_sent_to_a_monitor(self):
        # with this gain delay the table generation refuses a flat-top of -1, and the gain table one of 550
        self.decided("/Controller/FeedBack/Gain/delay", 100)
        self.decided(FLATTOP, 400)
        writers = [self.circuit_to(FLATTOP) for _ in range(2)]
        watcher, channel = self.circuit_to(FLATTOP)
        subscription = watcher.subscribe(channel, cawire.DOUBLE)
        self.assertEqual(self.monitored(watcher, subscription), 400)
        for round_number in range(10):
            with self.subTest(round=round_number):
                self.check_refused(self.at_once(writers, [550, -1]), 400)
                self.assertEqual(self.station.value(FLATTOP), 400)
        # a value taken after them: the monitor's next update is that one, with no refused value before it
        self.assertEqual(self.at_once(writers[:1], [420]), [(cawire.ECA_NORMAL, None)])
        seen = []
        while not seen or seen[-1] != 420:
            seen.append(self.monitored(watcher, subscription))
        self.assertEqual(set(seen) - {400, 420}, set(), "a monitor was sent a refused flat-top")
        self.assertEqual(self.station.stop(), 0)
        self.assertEqual(self.station.settings()[FLATTOP]["value"], 420)

    def test_two_refused_writes_in_one_batch_keep_the_value_in_force(self):
        self.decided(SET_POINT + "amplitudeLimitAbsolute", 1e15)
        self.decided(SET_POINT + "amplitudeLimitOperational", 1e15)
        self.decided(SET_POINT + "amplitude", 1e5)
        writers = [self.circuit_to(SET_POINT + "amplitude") for _ in range(2)]
        for round_number in range(10):
            with self.subTest(round=round_number):
                self.check_refused(self.at_once(writers, [1e12, 1e12]), 1e5)
                self.assertEqual(self.station.value(SET_POINT + "amplitude"), 1e5)

    def test_an_operators_phase_is_not_lost_to_a_rotation_right_after_it(self):
        busy, slope_channel = self.circuit_to(SET_POINT + "amplitudeSlope")
        slope = self.station.value(SET_POINT + "amplitudeSlope")
        phase = self.circuit_to(SET_POINT + "phase")
        rotation = self.circuit_to(SET_POINT + "performPhaseRotation")
        stop = threading.Event()

        def keep_busy():
            # keeps the table generation regenerating: a write regenerates, also with the value in use
            while not stop.is_set():
                busy.write_notify(slope_channel, cawire.DOUBLE, [slope], DECISION_BOUND)
                busy.drain()
        worker = threading.Thread(target=keep_busy)
        worker.start()
        try:
            for round_number in range(10):
                self.decided(SET_POINT + "phase", 0)
                phase[0].drain()
                phase[0].send(cawire.WRITE_NOTIFY, cawire.DOUBLE, 1, phase[1]["sid"], phase[0].new_id(),
                              cawire.encode_values(cawire.DOUBLE, [10]))
                time.sleep(0.0005)
                rotation[0].write(rotation[1], cawire.DOUBLE, [1])
                wait_until(lambda: self.station.value(SET_POINT + "phase") in (10, 11), DECISION_BOUND,
                           f"the phase to hold 10 or 11 in round {round_number}")
        finally:
            stop.set()
            worker.join(timeout=DECISION_BOUND)


if __name__ == "__main__":
    castation.main()
