#!/usr/bin/python3
"""End-to-end tests of the Channel Access server with the tests' own client (cawire): what a library client hides
or never sends. ECA codes of failed requests, a subscriber that stops reading, EVENTS_OFF/ON, malformed messages
and datagrams, and the limits on circuits. The real server runs on a copy of config/sim; the station keeps pulsing
through all of it.

Usage: raw_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import os
import re
import select
import socket
import struct
import sys
import time

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import castation  # noqa: E402
import cawire  # noqa: E402
from castation import CaStationTest, ca_name, wait_until  # noqa: E402
from cawire import Circuit  # noqa: E402

SET_POINT = "/Controller/SetPoint/amplitude"
DIRECTORY = "/MicroDAQ/directory"
TRIGGER = "/Server/triggerNumber"
READ_ONLY = "/Controller/VectorSum/DAQ/amplitude"  # the board's measurement: no client writes it
TCP_STATE_CLOSE, TCP_STATE_CLOSE_WAIT = 7, 8


class RawTest(CaStationTest):
    def circuit(self, **options):
        circuit = Circuit(self.station.ca_host, self.station.ca_port, **options)
        self.addCleanup(circuit.close)
        return circuit

    def assert_serves(self):
        """A new client is served: the server survived what the test did."""
        with Circuit(self.station.ca_host, self.station.ca_port) as circuit:
            channel = circuit.create_channel(ca_name(SET_POINT))
            self.assertEqual(circuit.read_value(channel["sid"], cawire.DOUBLE)["value"],
                             [self.station.value(SET_POINT)])
        found = cawire.search(self.station.ca_port, [ca_name(SET_POINT)], self.station.ca_host)
        self.assertEqual(found, {ca_name(SET_POINT): self.station.ca_port})
        self.assertIsNone(self.station.run.process.poll(), "the server runs")


class ErrorCodes(RawTest):
    """Failed requests are answered with their ECA code; the circuit goes on."""
    prefix = "ca-codes"
    fixed_port = True
    shared_station = True  # every write of the tests is refused

    def test_the_circuit_and_a_search_name_the_server(self):
        circuit = self.circuit()
        self.assertEqual(circuit.server_minor, 13)
        found = cawire.search(self.station.ca_port, [ca_name(SET_POINT), ca_name(TRIGGER)], self.station.ca_host)
        self.assertEqual(found, {ca_name(SET_POINT): self.station.ca_port, ca_name(TRIGGER): self.station.ca_port})
        self.assertEqual(cawire.search(self.station.ca_port, ["tessarel:No:Such:Variable"], self.station.ca_host,
                                       timeout=1.0), {})
        self.assertTrue(circuit.create_fails("tessarel:No:Such:Variable"))
        channel = circuit.create_channel(ca_name(SET_POINT))
        self.assertEqual((channel["type"], channel["count"], channel["rights"]), (cawire.DOUBLE, 1, 3))
        self.assertEqual(circuit.create_channel(ca_name(READ_ONLY))["rights"], 1)

    def test_a_read_of_an_unknown_sid_is_an_error_with_badchid(self):
        circuit = self.circuit()
        reply = circuit.read(0x7FFF1234, cawire.DOUBLE, 1)
        self.assertEqual((reply.command, reply.p2), (cawire.ERROR, cawire.ECA_BADCHID), reply)
        self.assertEqual(reply.failed_header().command, cawire.READ_NOTIFY)
        # the circuit goes on
        channel = circuit.create_channel(ca_name(SET_POINT))
        self.assertEqual(circuit.read_value(channel["sid"], cawire.DOUBLE)["value"], [self.station.value(SET_POINT)])

    def test_subscriptions_and_channels_of_unknown_ids_are_errors_with_their_codes(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(SET_POINT))
        mask = struct.pack(">fffHxx", 0, 0, 0, cawire.DBE_VALUE)
        no_mask = struct.pack(">fffHxx", 0, 0, 0, 0)
        for case, command, sid, payload, code in (
                ("a subscription of an unknown sid", cawire.EVENT_ADD, 0x7FFF0001, mask, cawire.ECA_BADCHID),
                ("a subscription without an event mask", cawire.EVENT_ADD, channel["sid"], no_mask,
                 cawire.ECA_BADMASK),
                ("a cancel of an unknown subscription", cawire.EVENT_CANCEL, channel["sid"], b"",
                 cawire.ECA_BADMONID)):
            with self.subTest(case=case):
                circuit.echo()
                circuit.drain()
                circuit.send(command, cawire.DOUBLE, 1, sid, 4242, payload)
                error = circuit.expect(lambda m: m.command == cawire.ERROR, 10, f"the ERROR of {case}")
                self.assertEqual((error.p2, error.failed_header().command, error.failed_header().p2),
                                 (code, command, 4242))
        # a cleared channel is answered with the same header and is unknown afterwards
        circuit.send(cawire.CLEAR_CHANNEL, 0, 0, channel["sid"], channel["cid"])
        cleared = circuit.expect(lambda m: m.command == cawire.CLEAR_CHANNEL, 10, "the CLEAR_CHANNEL's answer")
        self.assertEqual((cleared.p1, cleared.p2), (channel["sid"], channel["cid"]))
        reply = circuit.read(channel["sid"], cawire.DOUBLE, 1)
        self.assertEqual((reply.command, reply.p2), (cawire.ERROR, cawire.ECA_BADCHID))

    def test_a_bad_type_or_count_is_refused_with_its_code(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(SET_POINT))
        for data_type in (38, 39, 99, 0xFFFF):
            with self.subTest(type=data_type):
                reply = circuit.read(channel["sid"], data_type, 1)
                code = reply.p1 if reply.command == cawire.READ_NOTIFY else reply.p2
                self.assertEqual(code, cawire.ECA_BADTYPE, reply)
        reply = circuit.read(channel["sid"], cawire.DOUBLE, 2)  # more than the one element
        code = reply.p1 if reply.command == cawire.READ_NOTIFY else reply.p2
        self.assertEqual(code, cawire.ECA_BADCOUNT, reply)
        self.assertEqual(circuit.read_value(channel["sid"], cawire.DOUBLE)["value"], [self.station.value(SET_POINT)])

    def test_a_refused_write_notify_is_putfail_with_an_error_naming_the_rule(self):
        wait_until(lambda: self.station.value(DIRECTORY), 30, "the recorder's directory")
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(DIRECTORY))
        before = self.station.get(DIRECTORY)
        ioid = circuit.new_id()
        circuit.send(cawire.WRITE_NOTIFY, cawire.STRING, 1, channel["sid"], ioid,
                     cawire.encode_values(cawire.STRING, ["../outside"]))
        # the ERROR with the reason first: a client that ends on the reply (caput -c) has printed it then
        error = circuit.expect(lambda m: m.command in (cawire.ERROR, cawire.WRITE_NOTIFY), 20, "the write's answer")
        self.assertEqual(error.command, cawire.ERROR, error)
        reply = circuit.expect(lambda m: m.command == cawire.WRITE_NOTIFY and m.p2 == ioid, 20, "the write's reply")
        self.assertEqual(reply.p1, cawire.ECA_PUTFAIL, reply)
        self.assertEqual(error.p2, cawire.ECA_PUTFAIL)
        self.assertEqual(error.p1, channel["cid"])
        # the request quoted (libca prints the rule only for a quoted WRITE)
        self.assertIn(error.failed_header().command, (cawire.WRITE, cawire.WRITE_NOTIFY))
        self.assertEqual(error.failed_header().p1, channel["sid"])
        self.assertIn("directory '../outside' refused: it lies outside", error.text())
        after = self.station.get(DIRECTORY)
        self.assertEqual((after["value"], after["version"]), (before["value"], before["version"]))
        # the plain WRITE is refused the same way
        circuit.write(channel, cawire.STRING, ["/tmp/elsewhere"])
        error = circuit.expect(lambda m: m.command == cawire.ERROR, 10, "the ERROR of the WRITE")
        self.assertEqual((error.p2, error.failed_header().command), (cawire.ECA_PUTFAIL, cawire.WRITE))
        self.assertIn("refused: it lies outside", error.text())
        self.assertEqual(self.station.value(DIRECTORY), before["value"])

    def test_a_write_without_the_right_is_nowtaccess_and_writes_nothing(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(READ_ONLY))
        self.assertEqual(channel["rights"], 1)
        count = channel["count"]
        reply = circuit.write_notify(channel, cawire.FLOAT, [1.0] * count)
        self.assertEqual(reply.p1, cawire.ECA_NOWTACCESS, reply)
        circuit.write(channel, cawire.FLOAT, [1.0] * count)
        error = circuit.expect(lambda m: m.command == cawire.ERROR, 10, "the ERROR of the WRITE")
        self.assertEqual(error.p2, cawire.ECA_NOWTACCESS)

class ConvertedWrites(RawTest):
    """A write of another type than the channel's is converted where it names a value and refused where it does
    not; the circuit goes on."""
    prefix = "ca-converted"

    def test_a_write_of_text_that_is_no_number_is_refused(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(SET_POINT))
        before = self.station.get(SET_POINT)
        reply = circuit.write_notify(channel, cawire.STRING, ["five and a half"])
        self.assertIn(reply.p1, (cawire.ECA_BADTYPE, cawire.ECA_PUTFAIL, cawire.ECA_NOCONVERT), reply)
        after = self.station.get(SET_POINT)
        self.assertEqual((after["value"], after["version"]), (before["value"], before["version"]))
        # text that is a number is taken
        circuit.drain()
        reply = circuit.write_notify(channel, cawire.STRING, ["4.5"])
        self.assertEqual(reply.p1, cawire.ECA_NORMAL, [m.text() for m in circuit.kept if m.command == cawire.ERROR])
        wait_until(lambda: self.station.value(SET_POINT) == 4.5, 30, "the set point written as text")

    def test_a_boolean_is_an_enum_written_by_state_name_or_index(self):
        path = "/Controller/FeedForward/enable"
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(path))
        self.assertEqual((channel["type"], channel["rights"]), (cawire.ENUM, 3))
        self.assertEqual(circuit.read_value(channel["sid"], cawire.dbr(cawire.CTRL, cawire.ENUM))["enum_strings"],
                         ["false", "true"])
        for base, value, expected in ((cawire.STRING, "true", True), (cawire.ENUM, 0, False),
                                      (cawire.STRING, "1", True)):
            with self.subTest(value=value):
                self.assertEqual(circuit.write_notify(channel, base, [value]).p1, cawire.ECA_NORMAL)
                wait_until(lambda: self.station.value(path) is expected, 30, f"{path} {expected}")
                self.assertEqual(circuit.read_value(channel["sid"], cawire.STRING)["value"], [str(expected).lower()])
        for base, value in ((cawire.ENUM, 2), (cawire.STRING, "maybe")):
            with self.subTest(value=value):
                before = self.station.get(path)
                self.assertEqual(circuit.write_notify(channel, base, [value]).p1, cawire.ECA_PUTFAIL)
                after = self.station.get(path)
                self.assertEqual((after["value"], after["version"]), (before["value"], before["version"]))


class IdleCircuit(RawTest):
    """A circuit that sends nothing for long is closed; one whose client sends ECHO now and then is kept."""
    prefix = "ca-idle"
    IDLE = 8  # seconds
    arguments = ("--ca-idle-timeout", str(IDLE))

    def test_a_silent_circuit_is_closed_and_an_echoing_one_kept(self):
        silent = self.circuit()
        silent.create_channel(ca_name(SET_POINT))
        start = time.monotonic()  # the silent circuit's last message was answered: the server has it
        echoing = self.circuit()
        channel = echoing.create_channel(ca_name(SET_POINT))
        closed_after = None
        # the server closes it after IDLE s; a loaded machine may take far longer to show it
        while time.monotonic() - start < self.IDLE + 60:
            echoing.echo(20)
            if silent.closed_within(self.IDLE / 4):
                closed_after = time.monotonic() - start
                break
        self.assertIsNotNone(closed_after, f"the silent circuit open after {self.IDLE + 60} s")
        self.assertGreater(closed_after, self.IDLE / 2, "closed for its silence, not at once")
        self.assertEqual(echoing.read_value(channel["sid"], cawire.DOUBLE)["value"], [self.station.value(SET_POINT)])


class StalledSubscriber(RawTest):
    """A client that subscribes to fast arrays and stops reading: the station keeps pulsing, other clients are
    served, and the stalled circuit is closed in the end."""
    prefix = "ca-stalled"
    arguments = ("--ca-stall-timeout", "15")
    ARRAYS = ("/AdcBoard0/Channel0/amplitude", "/AdcBoard0/Channel1/amplitude", "/AdcBoard0/Channel0/rawSamples",
              "/AdcBoard0/Channel1/rawSamples", "/Controller/VectorSum/DAQ/amplitude",
              "/Controller/VectorSum/DAQ/phase", "/Controller/SetPoint/DAQ/amplitude", "/ForwardVectorSum/I")

    def tcp_state(self, sock):
        return struct.unpack_from("B", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256), 0)[0]

    def test_a_subscriber_that_stops_reading_is_closed_while_the_station_pulses(self):
        circuit = self.circuit()
        circuit.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        for path in self.ARRAYS:
            channel = circuit.create_channel(ca_name(path))
            circuit.subscribe(channel, cawire.dbr(cawire.TIME, channel["type"]))
        circuit.update(circuit.next_id)  # the last subscription's first update: all are set up
        # from now on nothing is read
        start = self.station.trigger()
        wait_until(lambda: self.station.trigger() >= start + 20, 120, "20 pulses while the subscriber stalls")
        # another client is served meanwhile
        self.assert_serves()
        # closed so that the client sees it (reset, or an end that is not queued behind what it never took)
        closed = wait_until(lambda: self.tcp_state(circuit.sock) in (TCP_STATE_CLOSE, TCP_STATE_CLOSE_WAIT) or
                            self.station.run.process.poll() is not None, 120, "the stalled circuit closed")
        self.assertIsNone(self.station.run.process.poll(), f"the server runs ({closed})")
        self.assertGreater(self.station.trigger(), start + 20)
        self.assert_serves()


class BusyCircuit(RawTest):
    """Replies are not held back behind monitor updates: on a circuit whose client reads through a small receive
    buffer while array monitors keep it full, every new channel, read and ECHO is answered behind at most the
    updates already on their way and one waiting update of each monitor (the newest value replaces an unsent one
    where it waits), and the updates go on meanwhile. How long that takes is the client's reading speed: on a
    loaded machine the client and the server each wait for a core at every few kilobytes that the small buffer
    lets through, so the time is bounded only generously."""
    prefix = "ca-busy"
    # Ahead of a reply: what the kernel holds (up to 32 kB) and the socket write on its way (16 kB) took before
    # the request came, then one waiting update of each monitor. The updates of a pulse go out in the same order
    # every time, so that is at most three of one monitor, and a fourth only at a boundary of the client's reads;
    # a queue of every update would hold one per pulse of the wait (some twenty).
    UPDATES_AHEAD = 4
    # Some 130 kB ahead, which a client reading through a 4 kB buffer takes at some 50 kB/s on loopback (each few
    # kB wait for its window update, carried by the delayed ACK): 2-3 s. On a loaded machine each of those steps
    # also waits for a core.
    REPLY_BOUND = 60.0
    ARRAYS = tuple(f"/AdcBoard0/Channel{n}/{kind}" for n in range(4) for kind in ("amplitude", "phase", "rawSamples"))
    SCALARS = (SET_POINT, TRIGGER, DIRECTORY, READ_ONLY)

    def test_requests_are_answered_behind_at_most_one_update_per_monitor_while_array_monitors_fill_the_circuit(self):
        circuit = self.circuit()
        circuit.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        answers = []  # (seconds, most updates of one monitor ahead of the reply, bytes ahead, request)
        updates = []

        def timed(what, call):
            start = time.monotonic()
            result = call()
            seconds = time.monotonic() - start
            # what came before the answer: counted, then let go (a busy circuit delivers megabytes)
            ahead = [m for m in circuit.kept if m.command == cawire.EVENT_ADD]
            per_monitor = max((sum(1 for m in ahead if m.p2 == p2) for p2 in {m.p2 for m in ahead}), default=0)
            answers.append((round(seconds, 3), per_monitor, sum(16 + len(m.payload) for m in ahead), what))
            updates.extend(m.p2 for m in ahead)
            circuit.drain()
            return result

        for path in self.ARRAYS:
            channel = timed(f"creating {path}", lambda: circuit.create_channel(ca_name(path), 120))
            circuit.subscribe(channel, cawire.dbr(cawire.TIME, channel["type"]))
        last = circuit.next_id
        circuit.update(last, 120)  # the last monitor's first update: all are set up
        circuit.drain()
        busy_from = len(updates)
        for _ in range(3):
            for path in self.SCALARS:
                # the client takes nothing until the station has pulsed again: updates wait for it
                pulse = self.station.trigger()
                wait_until(lambda: self.station.trigger() > pulse, 60, "a pulse")
                channel = timed(f"creating {path}", lambda: circuit.create_channel(ca_name(path), 120))
                timed(f"reading {path}", lambda: circuit.read(channel["sid"], cawire.DOUBLE, 1, 120))
            timed("an ECHO", lambda: circuit.echo(120))
        most_ahead = max(answers, key=lambda a: a[1])
        self.assertLessEqual(most_ahead[1], self.UPDATES_AHEAD, f"held back behind updates: {most_ahead}")
        slowest = sorted(answers, reverse=True)[:5]
        self.assertLess(slowest[0][0], self.REPLY_BOUND, f"the slowest answers: {slowest}")
        # the monitors went on while the requests were answered
        self.assertGreater(len(updates) - busy_from, len(self.ARRAYS),
                           f"{len(updates) - busy_from} updates of {len(updates)}; answers: {answers}")


class PromptReplies(RawTest):
    """Replies are not held back by the server's socket: with the client's delayed ACK (its default), Nagle's
    algorithm would keep a second small write until the first one is acknowledged, some 40 ms. Two pipelined
    READ_NOTIFYs, and a READ_NOTIFY followed by a monitor, are answered within a few ms."""
    prefix = "ca-prompt"
    ROUNDS = 25
    BOUND = 0.02  # seconds, for the median round

    def test_pipelined_replies_and_a_first_update_are_not_held_back(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(SET_POINT))
        sid = channel["sid"]
        mask = struct.pack(">fffHxx", 0, 0, 0, cawire.DBE_VALUE)
        cases = {"a second READ_NOTIFY": lambda: (cawire.READ_NOTIFY, b""),
                 "a monitor's first update": lambda: (cawire.EVENT_ADD, mask)}
        for case, second in cases.items():
            with self.subTest(case=case):
                delays = []
                for _ in range(self.ROUNDS):
                    first_id, second_id = circuit.new_id(), circuit.new_id()
                    command, payload = second()
                    start = time.monotonic()
                    # two writes of the client, as a library sends requests that it does not batch
                    circuit.send(cawire.READ_NOTIFY, cawire.DOUBLE, 1, sid, first_id)
                    circuit.send(command, cawire.DOUBLE, 1, sid, second_id, payload)
                    circuit.expect(lambda m: m.command == command and m.p2 == second_id, 20, case)
                    delays.append(time.monotonic() - start)
                    circuit.expect(lambda m: m.command == cawire.READ_NOTIFY and m.p2 == first_id, 20)
                    if command == cawire.EVENT_ADD:
                        circuit.send(cawire.EVENT_CANCEL, cawire.DOUBLE, 1, sid, second_id)
                        circuit.expect(lambda m: m.command == cawire.EVENT_ADD and m.p2 == second_id and
                                       not m.payload, 20, "the cancel's answer")
                    circuit.drain()
                delays.sort()
                self.assertLess(delays[len(delays) // 2], self.BOUND, f"delays (s): {[round(d, 4) for d in delays]}")


class TextAsNumber(RawTest):
    """A text read as a number is the number it holds, or, where it holds none, a read and an update with
    ECA_NOCONVERT and no value: never a number made up from part of the text."""
    prefix = "ca-noconvert"
    TEXT = "/UserVariables/Main/USER_MESSAGE"

    def test_a_text_that_is_no_number_reads_as_noconvert_and_one_that_is_as_its_number(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(self.TEXT))
        subscription = circuit.subscribe(channel, cawire.dbr(cawire.TIME, cawire.DOUBLE))
        circuit.update(subscription)
        for text, number in (("  42.5 ", 42.5), ("uDAQ", None), ("08.07.01-00", None), ("-7", -7.0)):
            with self.subTest(text=text):
                self.station.run.put(self.TEXT, text)
                wait_until(lambda: self.station.value(self.TEXT) == text, 30, f"{text!r} in force")
                update = circuit.expect(lambda m: m.command == cawire.EVENT_ADD and m.p2 == subscription and
                                        m.p1 == (cawire.ECA_NORMAL if number is not None else cawire.ECA_NOCONVERT),
                                        30, f"the update of {text!r}")
                for family in (cawire.PLAIN, cawire.TIME, cawire.CTRL):
                    reply = circuit.read(channel["sid"], cawire.dbr(family, cawire.DOUBLE), 1)
                    self.assertEqual(reply.command, cawire.READ_NOTIFY, reply)
                    if number is None:
                        self.assertEqual(reply.p1, cawire.ECA_NOCONVERT, reply)
                        self.assertEqual(reply.payload, bytes(len(reply.payload)), "no value")
                    else:
                        self.assertEqual(reply.p1, cawire.ECA_NORMAL, reply)
                        self.assertEqual(cawire.decode(reply.data_type, reply.count, reply.payload)["value"], [number])
                if number is None:
                    self.assertEqual(update.payload, bytes(len(update.payload)), "no value")
                else:
                    self.assertEqual(cawire.decode(update.data_type, update.count, update.payload)["value"], [number])
                # as text it reads as it is
                self.assertEqual(circuit.read_value(channel["sid"], cawire.STRING)["value"], [text])


class WriteFlood(RawTest):
    """A flood of writes costs a bounded number of log lines: per channel the first write and the first refusal,
    then a summary every few seconds with the count and the last outcome; no message of the log is dropped."""
    prefix = "ca-flood"
    WRITES = 3000

    def test_three_thousand_writes_add_a_bounded_number_of_lines(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(SET_POINT))
        value = self.station.value(SET_POINT)
        logged_before = len(self.station.run.output())
        batch = b""
        for i in range(self.WRITES):
            if i % 2:
                batch += cawire.encode(cawire.WRITE, cawire.STRING, 1, channel["sid"], channel["cid"],
                                       cawire.encode_values(cawire.STRING, ["not a number"]))
            else:
                batch += cawire.encode(cawire.WRITE, cawire.DOUBLE, 1, channel["sid"], channel["cid"],
                                       cawire.encode_values(cawire.DOUBLE, [value]))
        circuit.send_bytes(batch)
        circuit.echo(60)

        def lines():
            return [line for line in self.station.run.output()[logged_before:].splitlines()
                    if "[ChannelAccess]" in line and ca_name(SET_POINT) in line]

        def counted():
            total = 0
            for line in lines():
                more = re.search(r"\] (\d+) more write\(s\) to", line)
                total += int(more.group(1)) if more else 1
            return total == self.WRITES and lines()
        found = wait_until(counted, 120, f"every one of {self.WRITES} writes counted in the log")
        self.assertLessEqual(len(found), 12, "\n".join(found))
        self.assertTrue(any("refused" in line and "not a number" in line for line in found), "\n".join(found))
        self.assertNotIn("log messages dropped", self.station.run.output())


class EventsOffOn(RawTest):
    """EVENTS_OFF stops the updates of a circuit; EVENTS_ON sends the newest value of each subscription."""
    prefix = "ca-events"

    def test_no_updates_while_off_and_the_newest_on_on(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(TRIGGER))
        subscription = circuit.subscribe(channel, cawire.dbr(cawire.TIME, cawire.DOUBLE))
        first = circuit.update(subscription)
        circuit.update(subscription)  # a pulse's update: the subscription follows the pulses
        circuit.send(cawire.EVENTS_OFF)
        circuit.echo()  # everything sent before the ECHO's answer was on its way before the server took OFF
        circuit.drain()
        off_at = self.station.trigger()
        wait_until(lambda: self.station.trigger() >= off_at + 5, 60, "5 pulses while the events are off")
        circuit.echo()
        updates = [m for m in circuit.kept if m.command == cawire.EVENT_ADD]
        self.assertEqual(updates, [], "no update while the events are off")
        newest = self.station.trigger()
        circuit.send(cawire.EVENTS_ON)
        update = circuit.update(subscription, 10)
        value = cawire.decode(update.data_type, update.count, update.payload)["value"][0]
        self.assertGreaterEqual(value, newest)
        self.assertGreater(value, cawire.decode(first.data_type, first.count, first.payload)["value"][0])
        # and the updates go on
        following = circuit.update(subscription, 30)
        self.assertGreater(cawire.decode(following.data_type, following.count, following.payload)["value"][0], value)

    def test_a_cancelled_subscription_is_answered_and_sends_no_more(self):
        circuit = self.circuit()
        channel = circuit.create_channel(ca_name(TRIGGER))
        subscription = circuit.subscribe(channel, cawire.DOUBLE)
        circuit.update(subscription)
        circuit.send(cawire.EVENT_CANCEL, cawire.DOUBLE, 0, channel["sid"], subscription)
        answer = circuit.expect(lambda m: m.command == cawire.EVENT_ADD and m.p2 == subscription and
                                not m.payload, 10, "the empty EVENT_ADD answering the cancel")
        self.assertEqual(answer.p1, channel["sid"])
        circuit.drain()
        at = self.station.trigger()
        wait_until(lambda: self.station.trigger() >= at + 3, 60, "3 pulses after the cancel")
        circuit.echo()
        self.assertEqual([m for m in circuit.kept if m.command == cawire.EVENT_ADD], [])


class EveryTrigger(RawTest):
    """Four monitors of the trigger number see every pulse's number, one after the other; a value that the server
    passed over is counted in /api/stats (updatesCoalesced upstream of the circuits, updatesSkipped in one)."""
    prefix = "ca-every-trigger"
    MONITORS = 4
    PULSES = 300  # 30 s at the simulated board's 10 Hz

    def stats(self):
        stats = requests.get(self.station.base + "/api/stats", timeout=10).json()
        return stats["updatesCoalesced"] + stats["updatesSkipped"]

    def test_four_monitors_see_every_trigger_number(self):
        circuits, values = [], []
        for _ in range(self.MONITORS):
            circuit = self.circuit()
            channel = circuit.create_channel(ca_name(TRIGGER))
            circuit.subscribe(channel, cawire.dbr(cawire.TIME, cawire.DOUBLE))
            circuits.append(circuit)
            values.append([])
        passed_over_before = self.stats()
        start = self.station.trigger()
        end = start + self.PULSES
        deadline = time.monotonic() + self.PULSES / 10 * 4 + 60
        while min((v[-1] if v else 0) for v in values) < end:
            self.assertLess(time.monotonic(), deadline, f"{self.PULSES} pulses; last values {[v[-1:] for v in values]}")
            ready, _, _ = select.select([c.sock for c in circuits], [], [], 1.0)
            for circuit, seen in zip(circuits, values):
                if circuit.sock not in ready and not circuit.buffer:
                    continue
                try:
                    while True:
                        update = circuit.receive(0.001)
                        if update.command == cawire.EVENT_ADD:
                            seen.append(int(cawire.decode(update.data_type, update.count, update.payload)["value"][0]))
                except TimeoutError:
                    pass
        missed = [sorted(set(range(start, end + 1)) - set(seen)) for seen in values]
        passed_over = self.stats() - passed_over_before
        for seen, lost in zip(values, missed):
            self.assertEqual(seen, sorted(set(seen)), "in order, each once")
            # a network thread seconds late may pass values over, but never without saying so
            self.assertLessEqual(len(lost), passed_over, f"missed {lost[:20]}, counted {passed_over}")


class LargeUnfinishedMessages(RawTest):
    """Circuits that each hold most of a large write that never ends: together they hold no more than the server's
    budget for messages still arriving (the rest wait, read no further), and the memory goes back when they
    close. Afterwards a whole large write is read and answered."""
    prefix = "ca-large-unfinished"
    CIRCUITS = 24
    BUDGET = 32 << 20  # the server's default for what all circuits may hold of unfinished messages
    SLACK = 16 << 20  # buffers of the circuits' reads and of the allocator
    # Under AddressSanitizer (its test preset sets ASAN_OPTIONS) the resident memory is not the server's: freed
    # blocks stay in the sanitizer's quarantine, and its shadow grows with what is touched. The budget is then shown
    # by the circuits that wait for room alone.
    RSS_MEANINGFUL = "ASAN_OPTIONS" not in os.environ

    def rss(self):
        with open(f"/proc/{self.station.run.process.pid}/status") as status:
            return int(re.search(r"VmRSS:\s+(\d+) kB", status.read()).group(1)) * 1024

    def largest_write(self):
        """The payload of the largest write the server takes: a STRING element for each element of the largest
        variable."""
        variables = requests.get(self.station.base + "/api/variables", timeout=10).json()["variables"]
        return max(v["nElements"] for v in variables) * 40

    def waits(self):
        """The log lines of circuits that began to wait for room."""
        return re.findall(r"client \S+ sends a message of \d+ bytes while the circuits hold", self.station.run.output())

    @staticmethod
    def write_header(size, sid):
        return struct.pack(">HHHHIIII", cawire.WRITE, 0xFFFF, cawire.STRING, 0, sid, 1, size, size // 40)

    def test_unfinished_messages_stay_within_the_budget_and_their_memory_goes_back(self):
        size = self.largest_write()
        self.assertGreater(size * self.CIRCUITS, 2 * self.BUDGET, "enough to fill the budget twice")
        start = self.rss()
        # twice: the allocator serves the second round from what the first one freed, unless it was given back
        waited = 0
        for round in (1, 2):
            circuits = []
            for _ in range(self.CIRCUITS):
                circuit = self.circuit()
                circuit.sock.setblocking(False)
                circuits.append([circuit, memoryview(self.write_header(size, 1) + bytes(size - 8))])
            # each sends all but the last 8 bytes of its message, as far as the server and the sockets take them
            idle_since = time.monotonic()
            while time.monotonic() - idle_since < 5:
                for entry in circuits:
                    try:
                        sent = entry[0].sock.send(entry[1][:1 << 20])
                    except BlockingIOError:
                        continue
                    entry[1] = entry[1][sent:]
                    if sent:
                        idle_since = time.monotonic()
                time.sleep(0.01)
            held = self.rss()
            # what the budget does not hold waits in the sockets' buffers
            waiting = wait_until(lambda: self.waits()[waited:], 30, "circuits waiting for room")
            waited += len(waiting)
            self.assertLess(len(waiting), self.CIRCUITS, "some circuits have room")
            for circuit, _ in circuits:
                circuit.close()
            if not self.RSS_MEANINGFUL:
                continue
            self.assertLess(held - start, self.BUDGET + self.SLACK, f"RSS {start >> 20} MB, then {held >> 20} MB")
            after = wait_until(lambda: (lambda rss: rss if rss < start + self.SLACK else None)(self.rss()), 60,
                               f"RSS back near its start in round {round} ({start >> 20} MB, {held >> 20} MB "
                               f"while held, {self.rss() >> 20} MB now)")
            print(f"round {round}, messages of {size} bytes: RSS {start >> 20} MB at the start, {held >> 20} MB "
                  f"while held, {after >> 20} MB after; {len(waiting)} waits for room", file=sys.stderr)
        # a whole large write: read to its end and answered (its sid is none of the circuit's)
        with Circuit(self.station.ca_host, self.station.ca_port) as circuit:
            circuit.send_bytes(self.write_header(size, 0xFFFFFF00) + bytes(size))
            error = circuit.expect(lambda m: m.command == cawire.ERROR, 60, "the ERROR answering the write")
            self.assertEqual(error.p2, cawire.ECA_BADCHID)
        self.assert_serves()


class MalformedMessages(RawTest):
    """A circuit that sends what is no valid message gets an ERROR or is closed; the server goes on serving."""
    prefix = "ca-malformed"

    def answered_or_closed(self, circuit, timeout=20):
        """'error' when an ERROR (or a failed channel's CREATE_CH_FAIL) came, 'closed' when the server closed the
        circuit."""
        try:
            circuit.expect(lambda m: m.command in (cawire.ERROR, cawire.CREATE_CH_FAIL), timeout, "an ERROR")
            return "error"
        except cawire.Closed:
            return "closed"

    def test_garbage_oversized_truncated_and_unknown_messages(self):
        cases = {
            "garbage header": b"\xff" * 32,
            "garbage of a plausible size": b"\xde\xad\x00\x08" + bytes(range(12)) + b"\xbe\xef" * 4,
            "oversized payload": struct.pack(">HHHHIIII", cawire.WRITE_NOTIFY, 0xFFFF, cawire.DOUBLE, 0, 1, 2,
                                             0x7FFFFFF8, 0x0FFFFFFF),
            "unknown command": cawire.encode(200, 0, 0, 1, 2, b"12345678"),
            "unterminated name": cawire.encode(cawire.CREATE_CHAN, 0, 0, 5, 13, b"tessarel" * 64),
        }
        for case, data in cases.items():
            with self.subTest(case=case):
                circuit = self.circuit()
                circuit.send_bytes(data)
                self.assertIn(self.answered_or_closed(circuit), ("error", "closed"))
                self.assert_serves()
        # a payload cut short, then the client's end closed
        with self.subTest(case="truncated payload"):
            circuit = self.circuit()
            circuit.send_bytes(cawire.encode(cawire.CREATE_CHAN, 0, 0, 5, 13, b"x" * 64)[:40])
            circuit.sock.shutdown(socket.SHUT_WR)
            self.assertTrue(circuit.closed_within(20), "the server closes a circuit whose client ended mid-message")
            self.assert_serves()
        # messages of every size arriving byte by byte are framed right
        with self.subTest(case="byte by byte"):
            circuit = self.circuit()
            channel = circuit.create_channel(ca_name(SET_POINT))
            request = cawire.encode(cawire.READ_NOTIFY, cawire.dbr(cawire.CTRL, cawire.DOUBLE), 1, channel["sid"], 77)
            for byte in request * 2:
                circuit.send_bytes(bytes([byte]))
            replies = [circuit.expect(lambda m: m.command == cawire.READ_NOTIFY and m.p2 == 77, 20) for _ in range(2)]
            self.assertEqual([r.p1 for r in replies], [cawire.ECA_NORMAL] * 2)


class GarbageDatagrams(RawTest):
    """Datagrams that are no valid search are dropped; searches are still answered."""
    prefix = "ca-datagrams"

    def test_garbage_datagrams_are_dropped_and_searches_still_answered(self):
        name = ca_name(SET_POINT)
        search = cawire.encode(cawire.VERSION, 1, 13, 1, 0) + cawire.encode(
            cawire.SEARCH, cawire.DONT_REPLY, 13, 9, 9, cawire.text_payload(name))
        datagrams = [b"", b"\x00", b"\xff" * 7, b"\xff" * 16, b"\x00\x06\xff\xff" + b"\x00" * 12,
                     search[:16 + 10],  # the search cut inside its header
                     search[:-8],  # the name cut short
                     cawire.encode(cawire.SEARCH, cawire.DONT_REPLY, 13, 9, 9, b"tessarel" * 8),  # no NUL
                     os.urandom(1400)]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            for datagram in datagrams:
                sock.sendto(datagram, (self.station.ca_host, self.station.ca_port))
        found = cawire.search(self.station.ca_port, [name], self.station.ca_host)
        self.assertEqual(found, {name: self.station.ca_port})
        # many names in one datagram, known and unknown: every known one answered
        names = [ca_name(p) for p in (SET_POINT, TRIGGER, DIRECTORY)] + ["tessarel:Nothing:Here"]
        found = cawire.search(self.station.ca_port, names, self.station.ca_host, timeout=3)
        self.assertEqual(found, {n: self.station.ca_port for n in names[:3]})
        self.assert_serves()


def open_circuits(host, port, count, channel):
    """`count` circuits opened one after the other, each with a channel `channel` (a circuit without channels gives
    its place to a newcomer); then those the server still serves (an ECHO answered) and those it refused or
    closed."""
    circuits = []
    for _ in range(count):
        try:
            circuit = Circuit(host, port, timeout=10)
            circuits.append(circuit)
            circuit.create_channel(channel, 10)
        except (cawire.Closed, AssertionError, OSError):
            pass
    served, closed = [], []
    for circuit in circuits:
        try:
            circuit.echo(10)
            served.append(circuit)
        except (cawire.Closed, AssertionError, OSError):
            closed.append(circuit)
    return served, closed


class CircuitLimit(RawTest):
    """The server serves a bounded number of circuits; one beyond it is refused, the others are served, and a
    circuit closed makes room for a new one."""
    prefix = "ca-circuits"
    # The circuits opened first stay silent while the others open: on a loaded machine that may take longer than
    # the idle timeout (90 s), which would close them before they are counted. The test says when they end.
    arguments = ("--ca-idle-timeout", "86400")
    LIMIT = 64  # circuits in all
    CHANNELS = MONITORS = 20000  # of one circuit

    def test_a_circuit_beyond_the_limit_is_refused(self):
        served, closed = open_circuits(self.station.ca_host, self.station.ca_port, self.LIMIT + 6, ca_name(SET_POINT))
        try:
            self.assertEqual(len(served), self.LIMIT)
            # the station is still served over HTTP, and room made is taken
            self.assertGreater(self.station.trigger(), 0)
            served.pop().close()
            circuit = wait_until(lambda: self.try_circuit(), 60, "a circuit in the room made")
            circuit.close()
        finally:
            for circuit in served + closed:
                circuit.close()
        self.assert_serves()

    def test_channels_and_monitors_beyond_the_limits_of_a_circuit_fail(self):
        circuit = self.circuit()
        name = cawire.text_payload(ca_name(TRIGGER))
        answers = {}

        def take(expected, timeout=60):
            """Counts answers by command until `expected` (command, count) are in."""
            command, count = expected
            deadline = time.monotonic() + timeout
            while answers.get(command, 0) < count:
                assert time.monotonic() < deadline, f"answers {answers}, awaiting {count} of command {command}"
                message = circuit.receive(max(0.1, deadline - time.monotonic()))
                answers[message.command] = answers.get(message.command, 0) + 1
                if message.command in (cawire.CREATE_CHAN, cawire.ERROR):
                    answers.setdefault("last", {})[message.command] = message
        # channels: in batches, each answered before the next is sent
        for start in range(0, self.CHANNELS + 1, 1000):
            batch = range(start, min(start + 1000, self.CHANNELS + 1))
            circuit.send_bytes(b"".join(cawire.encode(cawire.CREATE_CHAN, 0, 0, 100000 + i, 13, name) for i in batch))
            take((cawire.CREATE_CHAN, min(start + len(batch), self.CHANNELS)))
        take((cawire.CREATE_CH_FAIL, 1))
        self.assertEqual((answers[cawire.CREATE_CHAN], answers[cawire.CREATE_CH_FAIL]), (self.CHANNELS, 1))
        sid = answers["last"][cawire.CREATE_CHAN].p2
        # monitors of one channel: every one answered with the current value, the one beyond with ECA_ADDFAIL
        mask = struct.pack(">fffHxx", 0, 0, 0, cawire.DBE_VALUE)
        answers.clear()
        for start in range(0, self.MONITORS + 1, 1000):
            batch = range(start, min(start + 1000, self.MONITORS + 1))
            circuit.send_bytes(b"".join(cawire.encode(cawire.EVENT_ADD, cawire.DOUBLE, 1, sid, 200000 + i, mask)
                                        for i in batch))
            circuit.send(cawire.ECHO)
            take((cawire.ECHO, start // 1000 + 1))
        take((cawire.ERROR, 1))
        self.assertEqual(answers["last"][cawire.ERROR].p2, cawire.ECA_ADDFAIL)
        self.assertGreaterEqual(answers[cawire.EVENT_ADD], self.MONITORS)
        # the circuit goes on
        circuit.send(cawire.EVENT_CANCEL, cawire.DOUBLE, 1, sid, 200000)
        circuit.expect(lambda m: m.command == cawire.EVENT_ADD and m.p2 == 200000 and not m.payload, 30)
        self.assert_serves()

    def try_circuit(self):
        try:
            circuit = Circuit(self.station.ca_host, self.station.ca_port, timeout=5)
            circuit.create_channel(ca_name(SET_POINT), 5)
            circuit.echo(5)
            return circuit
        except (cawire.Closed, AssertionError, OSError):
            return None


if __name__ == "__main__":
    castation.main()
