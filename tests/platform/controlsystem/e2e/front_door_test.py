#!/usr/bin/python3
"""End-to-end test of what the control-system server accepts at its front door, against the real
server program: requests whose framing could be read two ways, the bound of a whole request head,
the Host and Origin a request may carry, and the answers to writes still waiting for their decision
when the server is told to stop. Each test runs a table of cases and prints its figures (answers,
times). Every wait is bounded and waits for the state it checks.

Usage: front_door_test.py <path to cs_test_server>
"""
import base64
import json
import os
import re
import signal
import socket
import sys
import tempfile
import time
import unittest

import requests

import end_to_end_test as e2e
from end_to_end_test import CONFIG, ServerProcess, exchange, free_port, local_address, wait_until


def statuses(answer):
    """The status codes of the answers in the bytes a connection received, in order."""
    return [int(code) for code in re.findall(rb"HTTP/1\.[01] (\d{3}) ", answer)]


def body_of(answer):
    return answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else b""


def write_request(path, value, host=b"127.0.0.1", extra=b"", version=b"HTTP/1.1", close=True):
    body = json.dumps(value).encode()
    return (b"PUT /api/variables" + path.encode() + b" " + version + b"\r\n" +
            (b"Host: " + host + b"\r\n" if host is not None else b"") + extra +
            (b"Connection: close\r\n" if close else b"") +
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def upgrade(host=b"127.0.0.1", extra=b""):
    key = base64.b64encode(os.urandom(16))
    return (b"GET /api/ws HTTP/1.1\r\nHost: " + host + b"\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
            b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n" + extra + b"\r\n")


def report(line):
    print("  " + line, file=sys.stderr)


class FrontDoorCase(unittest.TestCase):
    """One server in a fresh working directory, started by each test as it needs it."""

    server = None

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="cs-front-door-")
        with open(os.path.join(self.workdir, "cstest_base_config.xml"), "w") as f:
            f.write(CONFIG)

    def tearDown(self):
        if self.server and self.server.process.poll() is None:
            self.assertEqual(self.server.stop(), 0, "clean shutdown gives status 0")
        if self.server:
            self.server.process.stderr.close()

    def start(self, args=(), env=None, port=None):
        self.server = ServerProcess(self.workdir, args=args, env=env, port=port).wait_ready()
        return self.server

    def start_beyond_loopback(self, token, args=()):
        token_file = os.path.join(self.workdir, "token")
        with open(token_file, "w") as f:
            f.write(token + "\n")
        port = free_port()
        # the later --listen wins over the loopback one ServerProcess gives
        return self.start(args=("--listen", f"0.0.0.0:{port}", "--token-file", token_file, *args), port=port)


class FramingTest(FrontDoorCase):
    def test_framing_that_could_be_read_two_ways_is_refused_and_the_connection_closed(self):
        s = self.start()
        smuggled = write_request("/Settings/label", "smuggled", close=False)
        length = str(len(smuggled)).encode()
        cases = [
            # name, header fields of the first request, its version, the status expected
            ("last coding gzip", b"Transfer-Encoding: gzip\r\n", b"HTTP/1.1", 400),
            ("last coding xchunked", b"Transfer-Encoding: xchunked\r\n", b"HTTP/1.1", 400),
            ("chunked, identity", b"Transfer-Encoding: chunked, identity\r\n", b"HTTP/1.1", 400),
            ("gzip, then chunked, gzip in a second field",
             b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked, gzip\r\n", b"HTTP/1.1", 400),
            ("chunked, then gzip in a second field", b"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
             b"HTTP/1.1", 400),
            ("chunked twice", b"Transfer-Encoding: chunked, chunked\r\n", b"HTTP/1.1", 400),
            ("gzip, chunked (a coding the server lacks)", b"Transfer-Encoding: gzip, chunked\r\n", b"HTTP/1.1", 501),
            ("chunked with Content-Length", b"Transfer-Encoding: chunked\r\nContent-Length: " + length + b"\r\n",
             b"HTTP/1.1", 400),
            ("Content-Length with chunked", b"Content-Length: " + length + b"\r\nTransfer-Encoding: chunked\r\n",
             b"HTTP/1.1", 400),
            ("gzip with Content-Length", b"Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", b"HTTP/1.1", 400),
            ("chunked in HTTP/1.0", b"Transfer-Encoding: chunked\r\n", b"HTTP/1.0", 400),
            ("Content-Length 0, 0", b"Content-Length: 0, 0\r\n", b"HTTP/1.1", 400),
            ("Content-Length 0 twice", b"Content-Length: 0\r\nContent-Length: 0\r\n", b"HTTP/1.1", 400),
            ("Content-Length 0 and " + length.decode(), b"Content-Length: 0\r\nContent-Length: " + length + b"\r\n",
             b"HTTP/1.1", 400),
            ("obsolete line folding of Transfer-Encoding", b"Transfer-Encoding: identity\r\n chunked\r\n",
             b"HTTP/1.1", 400),
            ("obsolete line folding of another field", b"X-Note: a\r\n\tb\r\nContent-Length: 0\r\n", b"HTTP/1.1", 400),
            ("a line ended by LF alone", b"Content-Length: 0\nTransfer-Encoding: gzip\r\n", b"HTTP/1.1", 400),
            ("white space before a colon", b"Transfer-Encoding : chunked\r\nContent-Length: 0\r\n", b"HTTP/1.1", 400),
            ("two Host fields", b"Host: 127.0.0.2\r\nContent-Length: 0\r\n", b"HTTP/1.1", 400),
        ]
        for name, fields, version, status in cases:
            with self.subTest(name):
                request = (b"PUT /api/variables/Settings/label " + version + b"\r\nHost: 127.0.0.1\r\n" + fields +
                           b"\r\n" + smuggled)
                answer, closed, took = exchange("127.0.0.1", s.port, request)
                report(f"{name}: answers {statuses(answer)} in {took * 1000:.0f} ms, "
                       f"connection closed by the server: {closed}")
                self.assertEqual(statuses(answer), [status], answer[:400])
                self.assertTrue(closed, "the connection closes after the refusal")
                self.assertIn(b"error", body_of(answer))
                self.assertEqual(s.value("/Settings/label"), "", "neither request took effect")
        # an HTTP/1.1 request without Host
        answer, closed, _ = exchange("127.0.0.1", s.port, write_request("/Settings/label", "no host", host=None))
        self.assertEqual((statuses(answer), closed), ([400], True), answer[:400])
        self.assertIn(b"Host", answer)

        # sound framings: requests that follow on the same connection are read and answered in turn
        chunked = (b"PUT /api/variables/Settings/label HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n3\r\n\"a\"\r\n0\r\n\r\n")
        answer, closed, took = exchange("127.0.0.1", s.port, chunked + write_request("/Settings/label", "b"))
        report(f"chunked, then a pipelined request: answers {statuses(answer)} in {took * 1000:.0f} ms")
        self.assertEqual((statuses(answer), closed), ([200, 200], True), answer[:600])
        self.assertEqual(s.value("/Settings/label"), "b")


class HeadLimitTest(FrontDoorCase):
    def test_the_bound_is_the_whole_heads(self):
        s = self.start()
        start_line = b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"

        def fields(count):
            return start_line + b"X: y\r\n" * count + b"\r\n"

        def padded(size):
            """A head of exactly `size` bytes."""
            fill = size - len(start_line) - len(b"X-Fill: \r\n\r\n")
            return start_line + b"X-Fill: " + b"a" * fill + b"\r\n\r\n"

        cases = [
            ("2500 fields X: y", fields(2500), 200),
            ("2800 fields X: y", fields(2800), 431),
            ("4000 fields X: y", fields(4000), 431),
            ("6000 fields X: y", fields(6000), 431),
            ("one field of 17000 bytes", padded(17100), 431),
            ("a request line of 20000 bytes", b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431),
            ("a head of 16384 bytes", padded(16384), 200),
            ("a head of 16385 bytes", padded(16385), 431),
        ]
        for name, head, status in cases:
            with self.subTest(name):
                answer, closed, took = exchange("127.0.0.1", s.port, head)
                report(f"{name} ({len(head)} bytes): {statuses(answer)} in {took * 1000:.0f} ms, "
                       f"connection closed: {closed}")
                self.assertEqual(statuses(answer), [status], answer[:300])
                self.assertTrue(closed)
                if status == 431:
                    self.assertIn(b"request head larger than 16384 bytes", answer)
                self.assertEqual(requests.get(s.base + "/api/info", timeout=5).status_code, 200)


class HostAndOriginTest(FrontDoorCase):
    def check_cases(self, cases, port):
        """Runs (name, request, status, path written or None, value) cases; a write takes effect only when
        it is served."""
        for name, request, status, path, value in cases:
            with self.subTest(name):
                answer, closed, took = exchange("127.0.0.1", port, request)
                report(f"{name}: {statuses(answer)} in {took * 1000:.0f} ms, {body_of(answer)[:160]!r}")
                self.assertEqual(statuses(answer)[:1], [status], answer[:400])
                if status in (403, 421):
                    self.assertTrue(closed)
                    self.assertIn(b"error", body_of(answer))
                if path:
                    self.assertEqual(self.server.value(path) == value, status == 200, name)

    def test_loopback_trust_needs_this_servers_name_and_page(self):
        s = self.start()
        port = str(s.port).encode()
        own = b"Origin: http://127.0.0.1:" + port + b"\r\n"

        def put(value, host=b"127.0.0.1:" + port, extra=b"", version=b"HTTP/1.1"):
            return ("/Settings/label", value, write_request("/Settings/label", value, host, extra, version))

        def case(name, status, written):
            path, value, request = written
            return name, request, status, path, value

        cases = [
            case("the DNS-rebinding write: Host and Origin attacker.example", 421,
                 put("rebound", b"attacker.example:" + port, b"Origin: http://attacker.example:" + port + b"\r\n")),
            case("Host attacker.example, no Origin", 421, put("other host", b"attacker.example")),
            ("a read under Host attacker.example",
             b"GET /api/variables/Settings/label HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n",
             421, None, None),
            ("the page under Host attacker.example",
             b"GET / HTTP/1.1\r\nHost: attacker.example:" + port + b"\r\nConnection: close\r\n\r\n", 421, None, None),
            case("Host 127.0.0.1:port", 200, put("by address")),
            case("Host localhost:port", 200, put("by name", b"localhost:" + port)),
            case("Host localhost", 200, put("without port", b"localhost")),
            case("Host [::1]:port", 200, put("by IPv6", b"[::1]:" + port)),
            case("Host 127.0.0.2", 200, put("another loopback address", b"127.0.0.2")),
            case("HTTP/1.0 without Host", 200, put("HTTP/1.0", None, version=b"HTTP/1.0")),
            case("the server's own page", 200, put("own page", extra=own)),
            case("a foreign page", 403, put("foreign", extra=b"Origin: http://evil.example\r\n")),
            case("a sandboxed page (Origin null)", 403, put("sandboxed", extra=b"Origin: null\r\n")),
            case("a page of another port", 403, put("other port", extra=b"Origin: http://127.0.0.1:1\r\n")),
            case("the page under another name", 403, put("other name", b"localhost:" + port, own)),
            ("a WebSocket from a foreign page", upgrade(extra=b"Origin: http://evil.example\r\n"), 403, None, None),
            ("a WebSocket under Host attacker.example", upgrade(b"attacker.example"), 421, None, None),
            ("a WebSocket from the server's own page", upgrade(b"127.0.0.1:" + port, own), 101, None, None),
            ("a WebSocket from a program (no Origin)", upgrade(), 101, None, None),
        ]
        self.check_cases(cases, s.port)
        # programs that send no Origin keep working
        s.put_decided("/Settings/gain", 3)
        self.assertEqual(requests.get(s.base + "/api/variables", timeout=5).status_code, 200)

    def test_names_given_and_the_token(self):
        s = self.start_beyond_loopback("t0ken", args=("--allow-host", "llrf-station.example"))
        port = str(s.port).encode()
        token = b"Authorization: Bearer t0ken\r\n"

        def get(host, extra=b""):
            return (b"GET /api/variables/Settings/label HTTP/1.1\r\nHost: " + host + b"\r\n" + extra +
                    b"Connection: close\r\n\r\n")

        def put(value, host, extra=b""):
            return write_request("/Settings/label", value, host, extra)

        cases = [
            ("a read under the name given", get(b"llrf-station.example:" + port), 200, None, None),
            ("a read under another name", get(b"other.example:" + port), 421, None, None),
            ("a write without the token under the name given", put("no token", b"llrf-station.example"), 403,
             "/Settings/label", "no token"),
            ("a write with the token under any name (the device backend's Host)", put("any name", b"other.example",
             token), 200, "/Settings/label", "any name"),
            ("the same from its own page under that name", put("own page", b"other.example:" + port,
             token + b"Origin: http://other.example:" + port + b"\r\n"), 200, "/Settings/label", "own page"),
            ("the token from a foreign page", put("foreign", b"other.example:" + port,
             token + b"Origin: http://evil.example\r\n"), 403, "/Settings/label", "foreign"),
            ("a WebSocket with the token under any name", upgrade(b"other.example", token), 101, None, None),
        ]
        self.check_cases(cases, s.port)
        address = local_address()
        if address:
            # the address a client reached the server at names it
            answer, _, took = exchange(address, s.port, get(address.encode() + b":" + port))
            report(f"a read from {address} under that address: {statuses(answer)} in {took * 1000:.0f} ms")
            self.assertEqual(statuses(answer), [200], answer[:300])


class ShutdownTest(FrontDoorCase):
    WRITES = 40

    def test_writes_waiting_for_their_decision_are_answered_at_shutdown(self):
        # the module that decides about /Settings/gain takes long to start
        s = self.start(env={"CS_TEST_SLOW_START": "1"})
        # a write that no module decides about is answered at once
        answer, _, took = exchange("127.0.0.1", s.port, write_request("/Settings/label", "meanwhile"))
        report(f"a write no module decides about: {statuses(answer)} in {took * 1000:.0f} ms")
        self.assertEqual(statuses(answer), [200], answer[:300])
        accepted_before = requests.get(s.base + "/api/stats", timeout=5).json()["writesAccepted"]
        idle = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        waiting = []
        try:
            sent = time.monotonic()
            for i in range(self.WRITES):
                connection = socket.create_connection(("127.0.0.1", s.port), timeout=10)
                connection.sendall(write_request("/Settings/gain", i + 1, close=False))
                waiting.append(connection)
            wait_until(lambda: requests.get(s.base + "/api/stats", timeout=5).json()["writesAccepted"] >=
                       accepted_before + self.WRITES, 60, "the writes to be taken")
            signalled = time.monotonic()
            s.process.send_signal(signal.SIGTERM)
            answers = []
            for connection in waiting:
                answer = b""
                try:
                    while chunk := connection.recv(65536):
                        answer += chunk
                except (socket.timeout, ConnectionResetError):
                    pass
                answers.append((answer, time.monotonic() - signalled))
            idle.settimeout(10)
            idle_answer = idle.recv(65536)
        finally:
            for connection in waiting + [idle]:
                connection.close()
        self.assertEqual(s.stop(), 0)

        # only the newest write waits for the module: each earlier one was answered at once as replaced by the next
        replaced = [json.loads(body_of(a)) for a, _ in answers if statuses(a) == [200]]
        answered = [(json.loads(body_of(a)), t) for a, t in answers if statuses(a) == [202]]
        at_shutdown = [(body, t) for body, t in answered if "shutting down" in body["message"]]
        report(f"{self.WRITES} writes waiting for a module that has not started, SIGTERM "
               f"{(signalled - sent) * 1000:.0f} ms after the first: {len(replaced)} answered as replaced, "
               f"{len(answered)} answered 202, {len(at_shutdown)} of them at shutdown, the last "
               f"{max((t for _, t in answered), default=0) * 1000:.0f} ms after the signal")
        report(f"an idle connection at shutdown: closed with {len(idle_answer)} bytes")
        self.assertEqual(len(replaced) + len(answered), self.WRITES, [a[:200] for a, _ in answers])
        for body in replaced:
            self.assertEqual((body["decision"], body["path"]), ("setBack", "/Settings/gain"), body)
            # the connections' writes may reach the variable in another order than they were sent
            later = re.fullmatch(r"a later write of (\d+) replaced it", body["reason"])
            self.assertTrue(later, body)
            self.assertNotEqual(int(later.group(1)), body["written"], body)
        self.assertEqual(len(answered), 1)
        for body, _ in answered:
            self.assertEqual((body["decision"], body["path"]), ("pending", "/Settings/gain"))
            self.assertNotIn("value", body, "no value in force is claimed")
        if signalled - sent < 1.5:
            # the signal came well before the answers' bound of 2 s: the waiting write was answered at shutdown
            self.assertEqual(len(at_shutdown), 1)
            self.assertIn("the station is shutting down", at_shutdown[0][0]["message"])
        self.assertEqual(idle_answer, b"", "a connection that asked nothing is closed without an answer")
        with open(os.path.join(self.workdir, "cstest_settings.json")) as f:
            saved = json.load(f)["settings"]
        self.assertIn(saved["/Settings/gain"]["value"], range(1, self.WRITES + 1))


if __name__ == "__main__":
    e2e.SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
