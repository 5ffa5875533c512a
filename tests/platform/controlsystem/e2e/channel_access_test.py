#!/usr/bin/env python3
"""Channel Access end to end: the real server program (the adapter's small test application) with
--channel-access on a free loopback port, read and written through the real client library (libca by
pyepics) and through a raw protocol client written here from the protocol's byte layouts.

Usage: channel_access_test.py <cs_test_server>"""
import datetime
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import requests

# the HTTP end-to-end test's configuration and helpers
from end_to_end_test import CONFIG, TCP_STATE_CLOSE, tcp_state, wait_until

SERVER = None
# How long a read through libca waits for its answer: its own default (half a second for a scalar, 5 s for caget) is
# shorter than an answer may take on a loaded machine with a sanitizer build, and a read that misses it gives None.
READ_TIMEOUT = 30.0


def free_port():
    """A port free for TCP and UDP on loopback."""
    while True:
        with socket.socket() as t:
            t.bind(("127.0.0.1", 0))
            port = t.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                try:
                    u.bind(("127.0.0.1", port))
                    return port
                except OSError:
                    continue


class Server:
    """The server program with Channel Access on a free loopback port; stopped with SIGTERM."""

    def __init__(self, args=(), env=None, ca_port=None):
        self.workdir = tempfile.mkdtemp(prefix="cs-ca-")
        with open(os.path.join(self.workdir, "cstest_base_config.xml"), "w") as f:
            f.write(CONFIG)
        self.http_port = free_port()
        self.ca_port = ca_port or free_port()
        environment = dict(os.environ)
        environment.update(env or {})
        self.log_path = os.path.join(self.workdir, "server.log")
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [SERVER, "--listen", f"127.0.0.1:{self.http_port}", "--channel-access", f"127.0.0.1:{self.ca_port}",
             *args], cwd=self.workdir, env=environment, stdout=self.log, stderr=subprocess.PIPE)
        wait_until(self.ready_line, 30, "the channel access line")

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def ready_line(self):
        if self.process.poll() is not None:
            raise AssertionError("server ended early: " + self.process.stderr.read().decode(errors="replace"))
        return re.search(r"channel access on 127\.0\.0\.1:(\d+) \(names cstest:\.\.\.\)", self.output())

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=30)
        self.log.close()
        self.process.stderr.close()
        return status

    def http_value(self, path):
        return requests.get(f"http://127.0.0.1:{self.http_port}/api/variables{path}", timeout=5).json()["value"]

    def http_put(self, path, value):
        return requests.put(f"http://127.0.0.1:{self.http_port}/api/variables{path}", json=value, timeout=5)


def message(command, payload=b"", data_type=0, count=0, p1=0, p2=0):
    payload += b"\0" * (-len(payload) % 8)
    return struct.pack(">HHHHII", command, len(payload), data_type, count, p1, p2) + payload


class RawClient:
    """A circuit written from the protocol: 16-byte big-endian headers, payloads padded to 8."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""
        self.sock.sendall(message(0, count=13) + message(20, b"someone\0") + message(21, b"somewhere\0"))
        self.expect(0)

    def receive(self):
        """The next message as (command, data_type, count, p1, p2, payload); None when the server closed."""
        while True:
            if len(self.buffer) >= 16:
                command, size, data_type, count, p1, p2 = struct.unpack(">HHHHII", self.buffer[:16])
                header = 16
                if size == 0xFFFF:
                    if len(self.buffer) < 24:
                        size = None
                    else:
                        size, count = struct.unpack(">II", self.buffer[16:24])
                        header = 24
                if size is not None and len(self.buffer) >= header + size:
                    payload = self.buffer[header:header + size]
                    self.buffer = self.buffer[header + size:]
                    return command, data_type, count, p1, p2, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk

    def expect(self, command):
        got = self.receive()
        assert got is not None, f"the server closed the circuit while command {command} was awaited"
        assert got[0] == command, f"command {command} awaited, {got[0]} came: {got}"
        return got

    def create(self, name, cid=1):
        self.sock.sendall(message(18, name.encode() + b"\0", p1=cid, p2=13))
        rights = self.expect(22)
        created = self.expect(18)
        return rights[4], created[4]


class PyEpics(unittest.TestCase):
    """Through libca: one server for the class, found by its port alone."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        os.environ.update(EPICS_CA_ADDR_LIST=f"127.0.0.1:{cls.server.ca_port}", EPICS_CA_AUTO_ADDR_LIST="NO",
                          EPICS_CA_SERVER_PORT=str(cls.server.ca_port), EPICS_CA_REPEATER_PORT=str(free_port()))
        import epics
        cls.epics = epics

    @classmethod
    def tearDownClass(cls):
        cls.epics.ca.finalize_libca()
        assert cls.server.stop() == 0

    def pv(self, name):
        pv = self.epics.PV("cstest:" + name, form="ctrl")
        self.assertTrue(pv.wait_for_connection(20), name)
        # the metadata (unit, precision, names of states), not only what arrived within libca's few seconds
        pv.get_ctrlvars(timeout=READ_TIMEOUT)
        return pv

    def test_every_variable_is_a_channel_of_its_type(self):
        gain = self.pv("Settings:gain")
        self.assertEqual(gain.type, "ctrl_double")
        self.assertEqual((gain.units, gain.precision, gain.write_access), ("dB", 6, True))
        status = self.pv("Readback:gainStatus")
        self.assertEqual(status.enum_strs, ("OK", "FAULT", "OFF", "WARNING"))
        self.assertFalse(status.write_access)
        self.assertEqual(self.pv("Settings:table").count, 16)
        self.assertEqual(self.pv("Settings:enable").enum_strs, ("false", "true"))
        # the description and the unit as a record's fields, read-only
        description = self.pv("Settings:gain.DESC")
        self.assertEqual(description.get(use_monitor=False, timeout=READ_TIMEOUT), "controller gain, 0..100")
        self.assertFalse(description.write_access)
        self.assertEqual(self.epics.caget("cstest:Settings:gain.EGU", use_monitor=False, timeout=READ_TIMEOUT), "dB")
        # the time stamp is the variable's own, as HTTP shows it
        offset = self.epics.PV("cstest:Settings:offset", form="time")
        self.assertEqual(offset.get(timeout=READ_TIMEOUT, use_monitor=False), 0.5)
        document = requests.get(f"http://127.0.0.1:{self.server.http_port}/api/variables/Settings/offset",
                                timeout=5).json()
        when = datetime.datetime.strptime(document["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
        http_stamp = when.replace(tzinfo=datetime.timezone.utc).timestamp()
        self.assertAlmostEqual(offset.timestamp, http_stamp, delta=2e-6)
        offset.disconnect()

    def test_a_write_is_decided_by_the_module_and_followed_by_monitors(self):
        seen = []
        gain = self.epics.PV("cstest:Settings:gain", callback=lambda value=None, **kw: seen.append(value))
        self.assertTrue(gain.wait_for_connection(20))
        wait_until(lambda: seen, 20, "the first update")
        self.server.http_put("/Settings/gain", 7.25)
        wait_until(lambda: 7.25 in seen, 20, "the HTTP write on the monitor")
        # beyond the module's rule: set back to 100, which the monitor shows and HTTP reads
        self.assertEqual(gain.put(142.5, wait=True, timeout=30), 1)
        wait_until(lambda: seen[-1] == 100.0, 20, "the value in force on the monitor")
        self.assertEqual(self.server.http_value("/Settings/gain"), 100.0)
        wait_until(lambda: re.search(r"write to cstest:Settings:gain by 127\.0\.0\.1:\d+: set back to 100: gain 142",
                                     self.server.output()), 20, "the write in the log")
        gain.disconnect()

    def test_long_text_is_whole_on_its_char_array(self):
        text = "the quick brown fox jumps over the lazy dog, twice over and again"
        self.assertEqual(self.epics.caput("cstest:Settings:label.$", text, wait=True, timeout=30), 1)
        wait_until(lambda: self.server.http_value("/Settings/label") == text, 20, "the text over HTTP")

        # persisted as any write
        def saved():
            try:
                with open(os.path.join(self.server.workdir, "cstest_settings.json")) as f:
                    return text in f.read()
            except FileNotFoundError:
                return False
        wait_until(saved, 20, "the text in the settings file")
        self.assertEqual(self.epics.caget("cstest:Settings:label.$", as_string=True, use_monitor=False,
                                         timeout=READ_TIMEOUT), text)
        cut = self.epics.caget("cstest:Settings:label", use_monitor=False, timeout=READ_TIMEOUT)
        self.assertEqual(cut, text[:36] + "...")


class RawProtocol(unittest.TestCase):
    """What libca does not send: refusals, hostile input and the answer at shutdown."""

    def test_read_only_server_grants_reading_and_refuses_writes(self):
        server = Server(["--read-only"])
        try:
            client = RawClient(server.ca_port)
            rights, sid = client.create("cstest:Settings:gain")
            self.assertEqual(rights, 1)
            client.sock.sendall(message(19, struct.pack(">d", 3.0), data_type=6, count=1, p1=sid, p2=77))
            # the ERROR with the reason before the reply
            error = client.expect(11)
            self.assertEqual(error[4], 376)
            self.assertIn(b"read-only", error[5])
            _, _, _, status, ioid, _ = client.expect(19)
            self.assertEqual((status, ioid), (376, 77))
            client.sock.close()
        finally:
            self.assertEqual(server.stop(), 0)

    def test_hostile_input_gets_an_error_or_a_closed_circuit_and_the_server_stays(self):
        server = Server()
        try:
            client = RawClient(server.ca_port)
            # unknown server id: ERROR ECA_BADCHID, the circuit stays
            client.sock.sendall(message(15, data_type=6, count=1, p1=999, p2=5))
            error = client.expect(11)
            self.assertEqual(error[4], 410)
            self.assertEqual(error[5][:16], message(15, data_type=6, count=1, p1=999, p2=5))
            client.sock.sendall(message(23))
            client.expect(23)
            # an unknown command: ERROR, the circuit stays
            client.sock.sendall(message(99))
            self.assertEqual(client.expect(11)[4], 88)
            # a message beyond the bound: ERROR ECA_TOLARGE, then the circuit closes
            client.sock.sendall(struct.pack(">HHHHIIII", 4, 0xFFFF, 6, 0, 1, 1, 0x7FFFFFF8, 1))
            self.assertEqual(client.expect(11)[4], 72)
            self.assertIsNone(client.receive())
            client.sock.close()
            # garbage datagrams are dropped; a sound search is still answered
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                udp.settimeout(20)
                udp.sendto(os.urandom(100), ("127.0.0.1", server.ca_port))
                udp.sendto(b"", ("127.0.0.1", server.ca_port))
                udp.sendto(message(0, data_type=1, count=13) +
                           message(6, b"cstest:Settings:gain\0", data_type=5, count=13, p1=42, p2=42),
                           ("127.0.0.1", server.ca_port))
                answer, _ = udp.recvfrom(2048)
                self.assertEqual(answer[16:32], struct.pack(">HHHHII", 6, 8, server.ca_port, 0, 0xFFFFFFFF, 42))
        finally:
            self.assertEqual(server.stop(), 0)

    def test_a_write_waiting_for_its_decision_is_answered_at_shutdown(self):
        # the module that decides about the gain does not start for two minutes
        server = Server(env={"CS_TEST_SLOW_START": "1"})
        client = RawClient(server.ca_port)
        rights, sid = client.create("cstest:Settings:gain")
        self.assertEqual(rights, 3)
        client.sock.sendall(message(19, struct.pack(">d", 3.0), data_type=6, count=1, p1=sid, p2=78) + message(23))
        client.expect(23)
        self.assertEqual(server.stop(), 0)
        error = client.expect(11)
        self.assertIn(b"shutting down", error[5])
        _, _, _, status, ioid, _ = client.expect(19)
        self.assertEqual((status, ioid), (160, 78))
        client.sock.close()
        self.assertIn("write to cstest:Settings:gain by 127.0.0.1", server.output())

    def test_events_off_holds_updates_and_events_on_sends_the_newest(self):
        server = Server()
        try:
            client = RawClient(server.ca_port)
            _, sid = client.create("cstest:Settings:gain")
            client.sock.sendall(message(1, struct.pack(">fffHH", 0, 0, 0, 5, 0), data_type=6, count=1, p1=sid, p2=9))
            first = client.expect(1)
            self.assertEqual((first[3], first[4]), (1, 9))
            client.sock.sendall(message(8))
            client.sock.sendall(message(23))
            client.expect(23)
            for value in (11.0, 12.0, 13.0):
                self.assertEqual(server.http_put("/Settings/gain", value).status_code, 200)
            wait_until(lambda: server.http_value("/Settings/gain") == 13.0, 20, "the last write in force")
            # nothing while off
            client.sock.sendall(message(23))
            client.expect(23)
            client.sock.sendall(message(9))
            values = []
            while not values or values[-1] != 13.0:
                update = client.expect(1)
                values.append(struct.unpack(">d", update[5][:8])[0])
            # the newest, not every one written meanwhile
            self.assertLess(len(values), 3, values)
            client.sock.close()
        finally:
            self.assertEqual(server.stop(), 0)

    def test_a_client_that_stops_reading_is_closed_in_the_end_and_holds_no_growing_memory(self):
        server = Server(args=("--ca-stall-timeout", "15"))
        try:
            client = RawClient(server.ca_port)
            client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            _, sid = client.create("cstest:Signal:trace")
            self.assertEqual(server.http_put("/Settings/traceRate", 200).status_code, 200)
            # 20 monitors of the 64 KiB trace, then nothing is read any more
            for monitor in range(20):
                client.sock.sendall(message(1, struct.pack(">fffHH", 0, 0, 0, 1, 0), data_type=2, count=0, p1=sid,
                                            p2=100 + monitor))

            def resident_kib():
                with open(f"/proc/{server.process.pid}/status") as f:
                    return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
            wait_until(lambda: server.http_value("/Signal/counter") > 400, 60, "400 traces written")
            stalled = resident_kib()
            wait_until(lambda: server.http_value("/Signal/counter") > 2000, 120, "2000 more traces")
            # one newest value per monitor, not a queue: the memory stays where it was (some MiB of slack)
            self.assertLess(resident_kib() - stalled, 32 * 1024)
            wait_until(lambda: "took nothing for 15 s; its circuit is closed" in server.output(), 120,
                       "the stalled circuit to be closed")
            # the client is told at once (a reset): a FIN would wait behind what it never took
            wait_until(lambda: tcp_state(client.sock) == TCP_STATE_CLOSE, 60,
                       "the client's socket to see the circuit closed")
            # what it had received is still there, then the end (no more than that: a timeout fails)
            client.sock.settimeout(10)
            try:
                while client.sock.recv(65536):
                    pass
            except ConnectionResetError:
                pass
            client.sock.close()
            # the others are served as before
            other = RawClient(server.ca_port)
            other.create("cstest:Settings:gain")
            other.sock.close()
        finally:
            self.assertEqual(server.stop(), 0)

    def test_requests_of_a_client_that_does_not_read_wait_and_are_all_answered_later(self):
        server = Server()
        try:
            client = RawClient(server.ca_port)
            _, sid = client.create("cstest:Signal:trace")
            with open(f"/proc/{server.process.pid}/status") as f:
                before = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
            # 1000 reads of the 64 KiB trace (64 MB of answers) sent at once, none of them read yet
            client.sock.sendall(b"".join(message(15, data_type=2, count=0, p1=sid, p2=ioid) for ioid in range(1000)))
            client.sock.sendall(message(23))
            # the server answers as far as its bound of unsent answers, and no further
            time_bound = time.monotonic() + 5
            while time.monotonic() < time_bound:
                with open(f"/proc/{server.process.pid}/status") as f:
                    grown = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) - before
                self.assertLess(grown, 32 * 1024)
                time.sleep(0.1)
            ioids = []
            while len(ioids) < 1000:
                command, data_type, count, status, ioid, payload = client.expect(15)
                self.assertEqual((data_type, count, status, len(payload)), (2, 16384, 1, 65536))
                ioids.append(ioid)
            self.assertEqual(ioids, list(range(1000)))
            client.expect(23)
            client.sock.close()
        finally:
            self.assertEqual(server.stop(), 0)

    def test_libca_prints_the_rule_a_write_broke(self):
        server = Server()
        try:
            script = ("import epics\n"
                      "epics.caput('cstest:Settings:table', [1e39] * 16, wait=True, timeout=30)\n"
                      "# a read on the same circuit: its answer comes after the ERROR\n"
                      "print(list(epics.caget('cstest:Settings:table', use_monitor=False, timeout=30)))\n"
                      "epics.ca.finalize_libca()\n")
            environment = dict(os.environ, EPICS_CA_ADDR_LIST=f"127.0.0.1:{server.ca_port}",
                               EPICS_CA_AUTO_ADDR_LIST="NO", EPICS_CA_REPEATER_PORT=str(free_port()))
            done = subprocess.run(["/usr/bin/python3", "-c", script], env=environment, capture_output=True,
                                  timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn('Warning: "Channel write request failed"', done.stderr.decode())
            self.assertIn("/Settings/table: element 0: Infinity is refused", done.stderr.decode())
            self.assertEqual(server.http_value("/Settings/table"), [0.0] * 16)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_beacons_announce_the_server_on_the_loopback_beacon_port(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.settimeout(20)
            server = Server(env={"EPICS_CAS_BEACON_PORT": str(listener.getsockname()[1])})
            try:
                ids = []
                while len(ids) < 3:
                    beacon, _ = listener.recvfrom(64)
                    command, size, minor, port, beacon_id, _ = struct.unpack(">HHHHII", beacon[:16])
                    self.assertEqual((command, size, minor, port, len(beacon)), (13, 0, 13, server.ca_port, 16))
                    ids.append(beacon_id)
                # numbered from 0 at the start, one more each time
                self.assertEqual(ids, [0, 1, 2])
            finally:
                self.assertEqual(server.stop(), 0)

    def test_a_port_in_use_stops_the_start(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind(("127.0.0.1", 0))
            port = taken.getsockname()[1]
            workdir = tempfile.mkdtemp(prefix="cs-ca-")
            with open(os.path.join(workdir, "cstest_base_config.xml"), "w") as f:
                f.write(CONFIG)
            done = subprocess.run([SERVER, "--listen", "127.0.0.1:0", "--channel-access", f"127.0.0.1:{port}"],
                                  cwd=workdir, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"cannot serve Channel Access on 127.0.0.1:{port} (UDP)", done.stderr.decode())
        self.assertNotIn("listening on", done.stdout.decode())


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
