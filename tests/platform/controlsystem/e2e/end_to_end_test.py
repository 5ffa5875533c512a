#!/usr/bin/python3
"""End-to-end test of the control-system server program.

Runs the test server (tests/platform/controlsystem/server) as a process on a free loopback port in a
temporary working directory and talks to it as a client would: HTTP with requests, WebSocket
with websockets (and a raw socket for a client that stops reading). Every wait is bounded.

Usage: end_to_end_test.py <path to cs_test_server>
"""
import asyncio
import base64
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import requests
import websockets

SERVER = None
CONFIG = """<configuration>
  <module name="Settings">
    <variable name="offset" type="double" value="0.5"/>
  </module>
</configuration>
"""


TCP_STATE_CLOSE = 7


def tcp_state(sock):
    """The kernel's TCP state of a socket (TCP_INFO's first byte)."""
    return struct.unpack_from("B", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256), 0)[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class ServerProcess:
    """The server program in a working directory; stopped with SIGTERM."""

    def __init__(self, workdir, args=(), env=None, port=None):
        self.workdir = workdir
        self.port = port or free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        environment = dict(os.environ)
        environment.update(env or {})
        self.log = open(os.path.join(workdir, "server.log"), "ab")
        self.process = subprocess.Popen(
            [SERVER, "--listen", f"127.0.0.1:{self.port}", *args],
            cwd=workdir, env=environment, stdout=self.log, stderr=subprocess.PIPE)

    def wait_ready(self):
        def ready():
            if self.process.poll() is not None:
                raise AssertionError("server ended early: " + self.stderr_text())
            try:
                return requests.get(self.base + "/api/info", timeout=5).status_code == 200
            except (requests.ConnectionError, requests.Timeout):
                return False
        wait_until(ready, 60, "the server to answer")
        return self

    def stderr_text(self):
        try:
            return self.process.stderr.read().decode(errors="replace")
        except Exception:
            return ""

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            status = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("server did not stop within 20 s")
        self.log.close()
        return status

    def get(self, path, **kwargs):
        return requests.get(self.base + "/api/variables" + path, timeout=5, **kwargs)

    def put(self, path, value=None, data=None, headers=None):
        if data is None:
            data = json.dumps(value)
        return requests.put(self.base + "/api/variables" + path, data=data, headers=headers or {}, timeout=5)

    def put_decided(self, path, value, in_force=None, headers=None, timeout=60):
        """Writes a setting that a module decides about. The answer is that decision (200) when the module decides
        within the server's bound; on a busy machine it may be 202 pending, and then the value the test expects
        (`in_force`, by default the value written) is followed until it is in force. Returns the 200 answer's
        document, or None after a pending one."""
        response = self.put(path, value, headers=headers)
        if response.status_code == 202:
            assert response.json()["decision"] == "pending", response.text
            expected = value if in_force is None else in_force
            print(f"{path} {value}: answered pending on a busy machine, followed until {expected!r} is in force")
            self.wait_value(path, expected, timeout)
            return None
        assert response.status_code == 200, f"{path} {value}: {response.status_code} {response.text}"
        return response.json()

    def value(self, path):
        response = self.get(path)
        assert response.status_code == 200, response.text
        return response.json()["value"]

    def wait_value(self, path, expected, timeout=10):
        wait_until(lambda: self.value(path) == expected, timeout, f"{path} == {expected!r}")


def run_start(args=(), env=None, timeout=20):
    """Runs the server expecting it to end by itself; returns (status, stderr)."""
    workdir = tempfile.mkdtemp(prefix="cs-e2e-")
    with open(os.path.join(workdir, "cstest_base_config.xml"), "w") as f:
        f.write(CONFIG)
    environment = dict(os.environ)
    environment.update(env or {})
    done = subprocess.run([SERVER, *args], cwd=workdir, env=environment, capture_output=True, timeout=timeout)
    return done.returncode, done.stderr.decode(errors="replace") + done.stdout.decode(errors="replace")


def local_address():
    """An address of this machine beyond loopback (clients from it are not privileged), or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))  # picks the outgoing interface; sends nothing
            address = s.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") else address


def raw_exchange(host, port, request, timeout=5):
    """Sends raw request bytes and returns what the server answers until it closes the connection
    (or, for a WebSocket handshake, until the end of its answer's header)."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(request)
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
                if answer.startswith(b"HTTP/1.1 101") and b"\r\n\r\n" in answer:
                    break  # a WebSocket: the connection stays open
        except socket.timeout:
            pass
    return answer


def exchange(host, port, request, timeout=5.0):
    """Sends request bytes and reads until the server closes the connection or `timeout` passes;
    returns (answer, closed by the server, seconds)."""
    started = time.monotonic()
    answer = b""
    closed = False
    with socket.create_connection((host, port), timeout=timeout) as s:
        try:
            s.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            while chunk := s.recv(65536):
                answer += chunk
                if answer.startswith(b"HTTP/1.1 101") and b"\r\n\r\n" in answer:
                    break  # a WebSocket: the connection stays open
            closed = True
        except ConnectionResetError:
            closed = True
        except socket.timeout:
            pass
    return answer, closed, time.monotonic() - started


def timed_exchange(host, port, request, timeout=5):
    """Sends request bytes (as far as the server takes them) and returns (answer, seconds) until
    the server closes the connection; a server that answers early and closes may cut the
    sending short."""
    answer, _, took = exchange(host, port, request, timeout)
    return answer, took


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else None


def is_open(connection):
    """Whether the server still holds a connection that was given nothing to answer."""
    connection.setblocking(False)
    try:
        return connection.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        connection.setblocking(True)


def masked_text_frame(payload):
    """One WebSocket text frame as a client sends it (masked)."""
    mask = os.urandom(4)
    if len(payload) < 126:
        length = bytes([0x80 | len(payload)])
    elif len(payload) < 65536:
        length = bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    else:
        length = bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
    return bytes([0x81]) + length + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def masked_close_frame(code):
    """A client's close frame with `code` and a short reason."""
    mask = os.urandom(4)
    payload = struct.pack(">H", code) + b"bye"
    return bytes([0x88, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise AssertionError(f"connection closed after {len(data)} of {count} bytes")
        data += chunk
    return data


def receive_frame(connection):
    """The opcode and the payload of the server's next frame (unmasked, as a server sends them)."""
    first, second = receive_exactly(connection, 2)
    length = second & 0x7F
    if length == 126:
        (length,) = struct.unpack(">H", receive_exactly(connection, 2))
    elif length == 127:
        (length,) = struct.unpack(">Q", receive_exactly(connection, 8))
    return first & 0x0F, receive_exactly(connection, length)


def receive_close_code(connection):
    """The code of the server's close frame (None for an empty one), the frames before it skipped."""
    while True:
        opcode, payload = receive_frame(connection)
        if opcode == 0x8:
            return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None


def upgrade_request(key):
    return (f"GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


def parse_binary_update(message):
    (length,) = struct.unpack_from("<I", message, 0)
    header = json.loads(message[4:4 + length].decode())
    offset = 4 + length
    assert offset % 8 == 0, "array data must start 8-byte aligned"
    return header, message[offset:]


async def receive_until(ws, predicate, timeout):
    """Receives messages until predicate(message) is true; returns the messages."""
    messages = []
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"no matching message within {timeout} s; got {len(messages)} messages")
        message = await asyncio.wait_for(ws.recv(), left)
        messages.append(message)
        if predicate(message):
            return messages


def is_update(path, value=None):
    def check(message):
        if isinstance(message, bytes):
            header, _ = parse_binary_update(message)
            return header["path"] == path
        data = json.loads(message)
        return data.get("type") == "update" and data["path"] == path and (value is None or data["value"] == value)
    return check


async def subscribed_clients(host, port, count):
    """`count` WebSocket clients, each subscribed to /Settings/gain and served its value."""
    clients = []
    for _ in range(count):
        ws = await websockets.connect(f"ws://{host}:{port}/api/ws")
        clients.append(ws)
        await ws.send(json.dumps({"subscribe": "/Settings/gain"}))
        await receive_until(ws, is_update("/Settings/gain"), 60)
    return clients


class ServerTest(unittest.TestCase):
    """Tests against one running server in a fresh working directory."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="cs-e2e-")
        with open(os.path.join(self.workdir, "cstest_base_config.xml"), "w") as f:
            f.write(CONFIG)
        self.server = ServerProcess(self.workdir).wait_ready()

    def tearDown(self):
        if self.server.process.poll() is None:
            self.assertEqual(self.server.stop(), 0, "clean shutdown gives status 0")

    def restart(self, args=(), env=None):
        self.assertEqual(self.server.stop(), 0)
        self.server = ServerProcess(self.workdir, args=args, env=env).wait_ready()

    def restart_beyond_loopback(self, token, args=()):
        """Restarts the server on every interface with a token (and `args`); returns its port."""
        token_file = os.path.join(self.workdir, "token")
        with open(token_file, "w") as f:
            f.write(token + "\n")
        self.assertEqual(self.server.stop(), 0)
        port = free_port()
        # the later --listen wins over the loopback one the test's server process is given
        self.server = ServerProcess(self.workdir, args=("--listen", f"0.0.0.0:{port}", "--token-file", token_file,
                                                        *args), port=port).wait_ready()
        return port

    # ------------------------------------------------------------------ HTTP
    def test_list_describes_every_variable(self):
        response = requests.get(self.server.base + "/api/variables", timeout=5)
        self.assertEqual(response.status_code, 200)
        variables = {v["path"]: v for v in response.json()["variables"]}
        gain = variables["/Settings/gain"]
        self.assertEqual((gain["type"], gain["nElements"], gain["unit"], gain["writable"]), ("double", 1, "dB", True))
        self.assertEqual(gain["description"], "controller gain, 0..100")
        trace = variables["/Signal/trace"]
        self.assertEqual((trace["type"], trace["nElements"], trace["writable"]), ("float", 16384, False))
        self.assertIn("_Corvane_notPersisted", variables["/Settings/crash"]["tags"])
        self.assertFalse(variables["/Readback/gainApplied"]["writable"])
        self.assertEqual(variables["/Settings/offset"]["type"], "double")

    def test_read_scalars_and_arrays(self):
        gain = self.server.get("/Settings/gain").json()
        self.assertEqual(gain["value"], 0)
        self.assertTrue(gain["valid"])
        self.assertGreater(gain["version"], 0)
        self.assertRegex(gain["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
        self.assertEqual(self.server.value("/Settings/offset"), 0.5)

        # the counter has no value before the first trace
        wait_until(lambda: (self.server.value("/Signal/counter") or 0) > 0, 60, "a first trace")
        trace = self.server.get("/Signal/trace").json()
        self.assertEqual(len(trace["value"]), 16384)
        self.assertTrue(all(-1.0 <= x <= 1.0 for x in trace["value"]))

        for kwargs in ({"params": {"format": "binary"}}, {"headers": {"Accept": "application/octet-stream"}}):
            binary = self.server.get("/Signal/trace", **kwargs)
            self.assertEqual(binary.status_code, 200)
            self.assertEqual(binary.headers["Content-Type"], "application/octet-stream")
            self.assertEqual(binary.headers["X-Corvane-Type"], "float")
            self.assertEqual(binary.headers["X-Corvane-Elements"], "16384")
            self.assertEqual(len(binary.content), 16384 * 4)
            values = struct.unpack("<16384f", binary.content)
            self.assertTrue(all(-1.0 <= x <= 1.0 for x in values))
            self.assertGreater(int(binary.headers["X-Corvane-Version"]), 0)

        self.assertEqual(self.server.get("/Readback/label", params={"format": "binary"}).status_code, 400)
        self.assertEqual(self.server.get("/No/such").status_code, 404)

    def test_writes_reach_the_application(self):
        s = self.server
        s.put_decided("/Settings/gain", 12.5)
        s.wait_value("/Readback/gainApplied", 25.5)
        self.assertEqual(s.put("/Settings/mode", {"value": 3}).status_code, 200)
        s.wait_value("/Readback/mode", 3)
        self.assertEqual(s.put("/Settings/label", "hello \u00e9").status_code, 200)
        s.wait_value("/Readback/label", "hello \u00e9")
        self.assertEqual(s.put("/Settings/enable", True).status_code, 200)
        s.wait_value("/Readback/enabled", True)
        self.assertEqual(s.put("/Settings/table", [1.5] * 16).status_code, 200)
        s.wait_value("/Readback/tableSum", 24)
        binary = struct.pack("<16f", *([0.25] * 16))
        response = s.put("/Settings/table", data=binary, headers={"Content-Type": "application/octet-stream"})
        self.assertEqual(response.status_code, 200, response.text)
        s.wait_value("/Readback/tableSum", 4)
        # the validator corrects an out-of-range gain and writes it back to the control system; the answer to the
        # write is that decision, with the module's reason
        answer = s.put_decided("/Settings/gain", 150, in_force=100)
        if answer is not None:
            self.assertEqual((answer["value"], answer["written"], answer["decision"]), (100, 150, "setBack"))
            self.assertIn("dB outside 0..100 dB", answer["reason"])
        s.wait_value("/Settings/gain", 100)
        s.wait_value("/Readback/gainApplied", 200.5)

    def test_invalid_writes_are_refused_and_change_nothing(self):
        s = self.server
        s.put_decided("/Settings/gain", 7)
        self.assertEqual(s.put("/Settings/mode", 2).status_code, 200)
        s.wait_value("/Readback/mode", 2)
        before = {p: s.value(p) for p in ("/Settings/gain", "/Settings/mode", "/Settings/table", "/Settings/enable")}
        cases = [
            ("/Settings/gain", json.dumps("abc"), {}, 400, "a number is expected"),
            ("/Settings/gain", json.dumps([1, 2]), {}, 400, "has 1 element, 2 were given"),
            ("/Settings/gain", '"NaN"', {}, 400, "only finite numbers"),
            ("/Settings/gain", "{not json", {}, 400, "not valid JSON"),
            ("/Settings/gain", '{"value": 1, "extra": 2}', {}, 400, "must be a JSON value"),
            ("/Settings/mode", "1.5", {}, 400, "not an integer"),
            ("/Settings/mode", "3000000000", {}, 400, "outside the range of type int32"),
            ("/Settings/table", json.dumps([1, 2, 3]), {}, 400, "has 16 elements, 3 were given"),
            ("/Settings/table", json.dumps(5), {}, 400, "a single value was given"),
            ("/Settings/table", b"\0" * 12, {"Content-Type": "application/octet-stream"}, 400, "64 bytes"),
            ("/Settings/enable", "2", {}, 400, "true, false, 0 or 1"),
            ("/Settings/label", "5", {}, 400, "a string is expected"),
            ("/Settings/label", b'"caf\xe9"', {}, 400, "invalid UTF-8"),
            ("/Settings/mode", "-2147483649", {}, 400, "outside the range of type int32"),
            ("/Readback/gainApplied", "1", {}, 403, "not writable"),
            ("/No/such/variable", "1", {}, 404, "no process variable"),
        ]
        for path, body, headers, status, message in cases:
            with self.subTest(path=path, body=body):
                response = s.put(path, data=body, headers=headers)
                self.assertEqual(response.status_code, status, response.text)
                self.assertIn(message, response.json()["error"])
        response = requests.post(s.base + "/api/variables/Settings/gain", data="1", timeout=5)
        self.assertEqual(response.status_code, 405)
        response = requests.put(s.base + "/api/variables/Settings/gain", data=b"1" * (9 * 1024 * 1024), timeout=10)
        self.assertEqual(response.status_code, 413)
        after = {p: s.value(p) for p in before}
        self.assertEqual(before, after)
        stats = requests.get(s.base + "/api/stats", timeout=5).json()
        self.assertGreaterEqual(stats["writesRefused"], len(cases))

    # ------------------------------------------------------------- WebSocket
    def test_subscribe_and_receive(self):
        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.server.port}/api/ws", max_size=None) as ws:
                await ws.send(json.dumps({"subscribe": ["/Settings/gain", "/Signal"]}))
                first = json.loads(await asyncio.wait_for(ws.recv(), 5))
                self.assertEqual(first["type"], "subscribed")
                self.assertIn("/Signal/trace", first["paths"])
                self.assertIn("/Signal/counter", first["paths"])
                # current values come first, then updates
                await receive_until(ws, is_update("/Settings/gain", 0), 60)
                messages = await receive_until(ws, lambda m: isinstance(m, bytes), 60)
                header, data = parse_binary_update(messages[-1])
                self.assertEqual((header["path"], header["dataType"], header["nElements"]), ("/Signal/trace", "float", 16384))
                self.assertEqual(len(data), 16384 * 4)
                self.assertTrue(header["valid"])
                self.assertIn("skipped", header)
                # an operator write reaches the subscriber, and so does the application's reaction
                self.server.put_decided("/Settings/gain", 33)
                await receive_until(ws, is_update("/Settings/gain", 33), 60)
                await ws.send(json.dumps({"unsubscribe": "/Signal", "subscribe": "/Readback/gainApplied"}))
                await receive_until(ws, is_update("/Readback/gainApplied", 66.5), 60)
                await ws.send(json.dumps({"subscribe": "/No/such"}))
                messages = await receive_until(ws, lambda m: isinstance(m, str) and json.loads(m)["type"] == "error",
                                               60)
                self.assertIn("/No/such", json.loads(messages[-1])["message"])
                await ws.send("not json")
                await receive_until(ws, lambda m: isinstance(m, str) and json.loads(m)["type"] == "error", 60)
        asyncio.run(scenario())

    def test_maximum_rate_skips_and_reports(self):
        self.assertEqual(self.server.put("/Settings/traceRate", 200).status_code, 200)
        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.server.port}/api/ws", max_size=None) as ws:
                await ws.send(json.dumps({"subscribe": "/Signal/counter", "maxRate": 5}))
                await receive_until(ws, is_update("/Signal/counter"), 60)
                start = time.monotonic()
                updates = []
                while time.monotonic() - start < 2.0:
                    try:
                        message = await asyncio.wait_for(ws.recv(), 0.5)
                    except asyncio.TimeoutError:
                        continue
                    data = json.loads(message)
                    if data["type"] == "update":
                        updates.append(data)
                self.assertLessEqual(len(updates), 12, "at most 5 per second (plus rounding)")
                self.assertGreaterEqual(len(updates), 6)
                self.assertTrue(all(u["skipped"] > 0 for u in updates[1:]), [u["skipped"] for u in updates])
                # what was skipped plus what was sent accounts for every value
                for a, b in zip(updates, updates[1:]):
                    self.assertEqual(b["value"] - a["value"], b["skipped"] + 1)
        asyncio.run(scenario())

    def test_client_that_stops_reading_does_not_slow_the_application(self):
        # the stalled client sends nothing after its subscription: with the default idle timeout (30 s) the server
        # would drop it before the stages below are through on a loaded machine; here it stays until it leaves
        self.restart(args=("--idle-timeout", "3600"))
        s = self.server
        self.assertEqual(s.put("/Settings/traceRate", 500).status_code, 200)
        wait_until(lambda: (s.value("/Signal/counter") or 0) > 50, 60, "the generator at speed")
        # a client that subscribes to the 64 kB trace and then never reads
        stalled = socket.create_connection(("127.0.0.1", s.port))
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        key = base64.b64encode(os.urandom(16)).decode()
        stalled.sendall((f"GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        stalled.settimeout(5)
        self.assertIn(b"101", stalled.recv(1024))
        payload = json.dumps({"subscribe": "/Signal/trace"}).encode()
        mask = os.urandom(4)
        stalled.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

        async def reader():
            async with websockets.connect(f"ws://127.0.0.1:{s.port}/api/ws", max_size=None) as ws:
                await ws.send(json.dumps({"subscribe": "/Signal/trace"}))
                count = 0
                start = time.monotonic()
                while time.monotonic() - start < 3.0:
                    if isinstance(await asyncio.wait_for(ws.recv(), 5), bytes):
                        count += 1
                return count

        counter_before = s.value("/Signal/counter")
        t0 = time.monotonic()
        received = asyncio.run(reader())
        counter_after = s.value("/Signal/counter")
        elapsed = time.monotonic() - t0
        rate = (counter_after - counter_before) / elapsed
        self.assertGreater(rate, 250, f"the application wrote {rate:.0f} traces/s with a stalled client (set 500)")
        self.assertGreater(received, 100, "a reading client keeps receiving")
        self.assertLess(s.value("/Signal/maxWriteMicros"), 200000, "no trace write waited for a client")
        stats = requests.get(s.base + "/api/stats", timeout=5).json()
        # the reader has gone; what is left is the stalled client, whose socket took only what the
        # kernel buffers hold while its newer values replaced one another in its slot
        self.assertEqual(len(stats["clients"]), 1, stats)
        stalled_stats = stats["clients"][0]
        self.assertGreater(stalled_stats["overwritten"], 100, stats)
        self.assertLess(stalled_stats["sent"], counter_after - counter_before, stats)
        stalled.close()
        wait_until(lambda: requests.get(s.base + "/api/stats", timeout=5).json()["webSocketClients"] == 0, 60,
                   "the server to drop the stalled client")

    def test_client_that_sends_and_does_not_read_is_dropped_before_its_answers_pile_up(self):
        s = self.server
        client = socket.create_connection(("127.0.0.1", s.port))
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.sendall(upgrade_request(base64.b64encode(os.urandom(16)).decode()))
        client.settimeout(5)
        self.assertIn(b"101", client.recv(1024))
        # each message asks for one directory 2000 times; each answer lists its paths as often
        # (some 100 kB): far fewer than the 256 answers a client may have waiting fill a megabyte
        message = masked_text_frame(json.dumps({"subscribe": ["/Signal"] * 2000}).encode())
        sent = 0
        try:
            for _ in range(60):
                client.sendall(message)
                sent += 1
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass
        try:
            def dropped():
                with open(os.path.join(self.workdir, "server.log")) as f:
                    return "dropped: it sends requests but does not read the answers" in f.read()
            wait_until(dropped, 60, f"the client to be dropped after {sent} messages")
            # reset, so that the client sees it at once: a FIN would wait behind the answers it never took
            wait_until(lambda: tcp_state(client) == TCP_STATE_CLOSE, 60, "the client's socket to see the reset")
        finally:
            client.close()

    # ---------------------------------------------------------- persistence
    def test_restart_finds_persisted_settings(self):
        s = self.server
        writes = {"/Settings/gain": 42.0, "/Settings/label": "kept", "/Settings/mode": -7,
                  "/Settings/table": [float(i) for i in range(16)], "/Settings/enable": True,
                  "/Settings/offset": 9.0, "/Server/triggerNumber": 1234, "/Settings/bigTable": [1.0] * 4096}
        for path, value in writes.items():
            if path == "/Settings/gain":
                s.put_decided(path, value)
            else:
                self.assertEqual(s.put(path, value).status_code, 200, path)
        s.wait_value("/Readback/gainApplied", 93.0)
        self.restart()
        s = self.server
        for path in ("/Settings/gain", "/Settings/label", "/Settings/mode", "/Settings/table", "/Settings/enable"):
            self.assertEqual(s.value(path), writes[path], path)
        # the application started from the restored values; the configuration's value won
        s.wait_value("/Readback/gainApplied", 84.5)
        self.assertEqual(s.value("/Settings/offset"), 0.5)
        # triggers and large arrays are not persisted
        self.assertEqual(s.value("/Server/triggerNumber"), 0)
        self.assertEqual(s.value("/Settings/bigTable"), [0.0] * 4096)
        with open(os.path.join(self.workdir, "cstest_settings.json")) as f:
            saved = json.load(f)["settings"]
        self.assertNotIn("/Server/triggerNumber", saved)
        self.assertNotIn("/Settings/bigTable", saved)
        self.assertNotIn("/Settings/offset", saved)
        self.assertEqual(saved["/Settings/gain"], {"type": "double", "value": 42})

    def test_write_back_is_persisted(self):
        s = self.server
        s.put_decided("/Settings/gain", 500, in_force=100)
        s.wait_value("/Settings/gain", 100)
        self.restart()
        self.assertEqual(self.server.value("/Settings/gain"), 100)

    def test_damaged_file_is_set_aside(self):
        self.server.put_decided("/Settings/gain", 5)
        self.assertEqual(self.server.stop(), 0)
        path = os.path.join(self.workdir, "cstest_settings.json")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace('"value":5', '"value":55'))
        self.server = ServerProcess(self.workdir).wait_ready()
        # the checksum flags the edit; the entry itself is well formed and fits, so it is used
        self.assertEqual(self.server.value("/Settings/gain"), 55, "a damaged file's sound entries are used")
        # set aside by the first save (not by the start itself, which might still be refused)
        aside = wait_until(lambda: [n for n in os.listdir(self.workdir) if n.startswith("cstest_settings.json.damaged-")],
                           10, "the damaged file to be set aside")
        self.assertEqual(len(aside), 1)
        with open(os.path.join(self.workdir, "server.log")) as f:
            self.assertIn("is damaged", f.read())
        # a file cut inside its first line names no format: none of it is trusted
        self.assertEqual(self.server.stop(), 0)
        with open(path, "w") as f:
            f.write('{"format":"corvane-settings", truncated')
        self.server = ServerProcess(self.workdir).wait_ready()
        self.assertEqual(self.server.value("/Settings/gain"), 0)

    def test_a_sound_file_with_unusable_entries_is_set_aside_and_absent_paths_are_kept(self):
        self.assertEqual(self.server.stop(), 0)
        settings = {"/Gone/setting": {"type": "int32", "value": 1},       # a path this application lacks
                    "/Settings/gain": {"type": "float", "value": 5},       # saved as another type
                    "/Settings/mode": {"type": "int32", "value": 3}}
        compact = json.dumps(settings, separators=(",", ":"))
        checksum = 0xcbf29ce484222325
        for byte in compact.encode():
            checksum = ((checksum ^ byte) * 0x100000001b3) % (1 << 64)
        original = (f'{{"format":"corvane-settings","version":1,"checksum":"{checksum:016x}","settings":{compact}}}\n')
        path = os.path.join(self.workdir, "cstest_settings.json")
        with open(path, "w") as f:
            f.write(original)
        self.server = ServerProcess(self.workdir).wait_ready()
        self.assertEqual(self.server.value("/Settings/mode"), 3)
        self.assertEqual(self.server.value("/Settings/gain"), 0, "an entry of another type is not used")
        # before the first save rewrites it, the file is set aside as it was
        aside = wait_until(lambda: [n for n in os.listdir(self.workdir) if n.startswith("cstest_settings.json.damaged-")],
                           10, "the file to be set aside")
        self.assertEqual(len(aside), 1)
        with open(os.path.join(self.workdir, aside[0])) as f:
            self.assertEqual(f.read(), original)
        self.assertEqual(self.server.stop(), 0)
        with open(path) as f:
            saved = json.load(f)["settings"]
        self.assertEqual(saved["/Gone/setting"], {"type": "int32", "value": 1}, "kept unchanged")
        self.assertEqual(saved["/Settings/mode"], {"type": "int32", "value": 3})
        with open(os.path.join(self.workdir, "server.log")) as f:
            log = f.read()
        self.assertIn("settings that their variables cannot take (/Settings/gain)", log)
        self.assertEqual(log.count("kept unchanged in the file"), 1)

    def test_only_the_page_and_its_plotting_library_are_served(self):
        for path, status in (("/", 200), ("/app.js", 200), ("/style.css", 200), ("/favicon.ico", 200),
                             ("/favicon.svg", 200), ("/node_modules", 404),
                             ("/node_modules/", 404), ("/package.json", 404), ("/package-lock.json", 404),
                             ("/node_modules/uplot/package.json", 404), ("/vendor/uplot/package.json", 404)):
            with self.subTest(path):
                response = requests.get(self.server.base + path, timeout=5)
                self.assertEqual(response.status_code, status, response.text[:200])
                if status == 200:
                    self.assertGreater(len(response.content), 100)

    # ------------------------------------------------------------- security
    def test_read_only_and_token(self):
        self.restart(args=("--read-only",))
        response = self.server.put("/Settings/gain", 1)
        self.assertEqual(response.status_code, 403)
        self.assertIn("read-only", response.json()["error"])
        token_file = os.path.join(self.workdir, "token")
        with open(token_file, "w") as f:
            f.write("s3cret-token\n")
        self.restart(args=("--token-file", token_file))
        s = self.server
        self.assertEqual(s.put("/Settings/gain", 1).status_code, 403)
        self.assertEqual(s.put("/Settings/gain", 1, headers={"Authorization": "Bearer wrong"}).status_code, 403)
        s.put_decided("/Settings/gain", 2, headers={"Authorization": "Bearer s3cret-token"})
        s.wait_value("/Settings/gain", 2)
        self.assertTrue(requests.get(s.base + "/api/info", timeout=5).json()["tokenRequired"])
        # a client that may not write is answered at the end of the head: its body is not waited for
        for authorization in (b"", b"Authorization: Bearer wrong\r\n"):
            head = (b"PUT /api/variables/Settings/gain HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8000000\r\n" +
                    authorization + b"\r\n")
            answer, took = timed_exchange("127.0.0.1", s.port, head)
            self.assertEqual(status_of(answer), 403, answer[:300])
            self.assertIn(b"token", answer)


    def test_websocket_handshake_needs_a_well_formed_key(self):
        good = base64.b64encode(os.urandom(16)).decode()
        cases = [
            (good, b"HTTP/1.1 101"),
            ("short", b"HTTP/1.1 400"),
            (base64.b64encode(os.urandom(15)).decode(), b"HTTP/1.1 400"),  # 15 bytes: "...=" form
            ("!" * 22 + "==", b"HTTP/1.1 400"),
            (good[:-2] + "AA", b"HTTP/1.1 400"),
        ]
        for key, status in cases:
            with self.subTest(key=key):
                answer = raw_exchange("127.0.0.1", self.server.port, upgrade_request(key))
                self.assertTrue(answer.startswith(status), answer[:200])
                if status.endswith(b"400"):
                    self.assertIn(b"Sec-WebSocket-Key", answer)

    def test_a_close_code_not_for_use_in_a_close_frame_is_answered_with_1002(self):
        # echoed: the codes RFC 6455 defines for a close frame, those for libraries and applications and
        # those for private use; answered with 1002: reserved codes, codes never sent, and 5000 and beyond
        cases = {1000: 1000, 1003: 1003, 1007: 1007, 1011: 1011, 3000: 3000, 4999: 4999,
                 999: 1002, 1004: 1002, 1005: 1002, 1006: 1002, 1012: 1002, 1014: 1002, 1015: 1002, 2999: 1002,
                 5000: 1002, 65535: 1002}
        for streaming in (False, True):
            for code, expected in cases.items():
                with self.subTest(code=code, streaming=streaming):
                    key = base64.b64encode(os.urandom(16)).decode()
                    with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as connection:
                        connection.sendall(upgrade_request(key))
                        head = b""
                        while b"\r\n\r\n" not in head:
                            head += connection.recv(1)
                        self.assertTrue(head.startswith(b"HTTP/1.1 101"), head)
                        if streaming:
                            # the close frame comes while the server writes the trace's updates
                            connection.sendall(masked_text_frame(json.dumps({"subscribe": "/Signal"}).encode()))
                            while receive_frame(connection)[0] != 0x2:
                                pass
                        connection.sendall(masked_close_frame(code))
                        self.assertEqual(receive_close_code(connection), expected)
        self.assertEqual(requests.get(self.server.base + "/api/info", timeout=5).status_code, 200)

    def test_control_characters_and_malformed_escapes_in_names_are_refused(self):
        for target in ["/api/variables/Settings/gain%00", "/api/variables/Settings/gain%00x",
                       "/api/variables/Settings/gain?format=binary%00", "/app.js%00", "/api/variables/Settings/g%0Aain"]:
            with self.subTest(target=target):
                response = requests.get(self.server.base + target, timeout=5)
                self.assertEqual(response.status_code, 400, response.text)
                self.assertIn("malformed request target", response.json()["error"])
        for target in ["/api/ws%00", "/api/ws?maxRate=%00", "/api/ws%zz", "/api/ws?maxRate=%4"]:
            with self.subTest(target=target):
                key = base64.b64encode(os.urandom(16)).decode()
                request = upgrade_request(key).replace(b"GET /api/ws ", f"GET {target} ".encode())
                answer = raw_exchange("127.0.0.1", self.server.port, request)
                self.assertEqual(status_of(answer), 400, answer[:300])
        # the server serves on, and a subscription to a path with a control character subscribes nothing

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.server.port}/api/ws") as ws:
                await ws.send(json.dumps({"subscribe": ["/Settings/gain", "/Settings\u0000"]}))
                error = json.loads(await asyncio.wait_for(ws.recv(), 5))
                self.assertEqual(error["type"], "error")
                self.assertIn("malformed path: a control character (such as \\u0000) in /Settings\\u0000",
                              error["message"])
                await ws.send(json.dumps({"subscribe": "/Settings/gain"}))
                answer = json.loads(await asyncio.wait_for(ws.recv(), 5))
                self.assertEqual(answer, {"type": "subscribed", "paths": ["/Settings/gain"]})
        asyncio.run(scenario())

    def test_websocket_subscribed_to_nothing_is_closed(self):
        # each client that subscribes does so right after it connected, well within the 5 s (a loaded machine may
        # take a while from one connection to the next)
        self.restart(args=("--unsubscribed-timeout", "5"))
        port = self.server.port

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{port}/api/ws") as watching:
                await watching.send(json.dumps({"subscribe": "/Settings/gain"}))
                async with websockets.connect(f"ws://127.0.0.1:{port}/api/ws") as dropped:
                    await dropped.send(json.dumps({"subscribe": "/Settings/gain"}))
                    async with websockets.connect(f"ws://127.0.0.1:{port}/api/ws") as idle:
                        await self.subscribed_to_nothing_is_closed(watching, dropped, idle)

        asyncio.run(scenario())

    async def subscribed_to_nothing_is_closed(self, watching, dropped, idle):
        """`idle` never subscribes, `dropped` lets go of its subscription, `watching` keeps one."""
        await receive_until(dropped, is_update("/Settings/gain"), 60)
        await dropped.send(json.dumps({"unsubscribe": "/Settings/gain"}))
        # answering pings does not keep a connection that subscribes to nothing
        for ws in (idle, dropped):
            with self.assertRaises(websockets.ConnectionClosed):
                await receive_until(ws, lambda m: False, 60)
            self.assertEqual(ws.close_code, 1008)
            self.assertIn("nothing subscribed", ws.close_reason)
        # a subscribed connection stays and is served
        self.server.put_decided("/Settings/gain", 3)
        await receive_until(watching, is_update("/Settings/gain", 3), 60)

    def test_shutdown_sends_a_close_frame(self):
        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.server.port}/api/ws", max_size=None) as ws:
                await ws.send(json.dumps({"subscribe": "/Signal"}))
                await receive_until(ws, lambda m: isinstance(m, bytes), 60)
                started = time.monotonic()
                self.server.process.send_signal(signal.SIGTERM)
                with self.assertRaises(websockets.ConnectionClosed):
                    await receive_until(ws, lambda m: False, 10)
                self.assertEqual(ws.close_code, 1001, "going away, not a dropped connection (1006)")
                return time.monotonic() - started
        took = asyncio.run(scenario())
        self.assertEqual(self.server.stop(), 0)
        self.assertLess(took, 5)

    def test_connections_per_address_and_the_reserve(self):
        address = local_address()
        if address is None:
            self.skipTest("this machine has no address beyond loopback")
        # the connections are idle from the start: the idle timeout (30 s) must not close them while they are counted
        port = self.restart_beyond_loopback("t0ken", ("--idle-timeout", "3600"))
        loopback = [socket.create_connection(("127.0.0.1", port)) for _ in range(10)]
        from_address = [socket.create_connection((address, port)) for _ in range(30)]
        try:
            # one address holds its share of 16 idle connections: each further one takes the place
            # of the address's own idlest, never another client's
            wait_until(lambda: sum(map(is_open, from_address)) <= 16, 60, "the address to keep its share")
            self.assertEqual(sum(map(is_open, from_address)), 16)
            self.assertTrue(all(map(is_open, from_address[-16:])), "the newest stay")
            self.assertTrue(all(map(is_open, loopback)), "other clients' idle connections stay")
        finally:
            for s in loopback + from_address:
                s.close()

        # connections in use are not taken: 16 subscribed WebSocket clients of the address hold
        # its share, a 17th is refused unless it carries the token (in any letter case)
        async def scenario():
            clients = await subscribed_clients(address, port, 16)
            try:
                key = base64.b64encode(os.urandom(16)).decode()
                answer = raw_exchange(address, port, upgrade_request(key))
                self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer[:300])
                self.assertIn(f"too many WebSocket connections from {address}".encode(), answer)
                with_token = upgrade_request(key).replace(b"\r\n\r\n", b"\r\nAuthorization: bearer t0ken\r\n\r\n")
                self.assertTrue(raw_exchange(address, port, with_token).startswith(b"HTTP/1.1 101"))
                # and plain requests of the address are served beside them
                self.assertTrue(raw_exchange(address, port, b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                             b"Connection: close\r\n\r\n").startswith(b"HTTP/1.1 200"))
            finally:
                for ws in clients:
                    await ws.close()
        asyncio.run(scenario())

    def test_idle_connections_keep_no_client_out(self):
        """100 connections that send nothing (from loopback, and from one other address where
        the machine has one) leave every new client served at once, with the token and without,
        again and again; the other address holds no more than its share of 16."""
        port = self.restart_beyond_loopback("t0ken")
        remote = local_address()
        sources = ["127.0.0.1"] + ([remote] if remote else [])
        info = b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        write = (b"PUT /api/variables/Settings/gain HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                 b"Authorization: Bearer t0ken\r\nContent-Length: 1\r\n\r\n%d")
        held = []
        try:
            for round in range(3):
                # the idle ones: 100 per round, half of them from the other address when there is one
                held += [socket.create_connection((sources[i % len(sources)], port)) for i in range(100)]
                for source in sources:
                    answer, took = timed_exchange(source, port, info)
                    print(f"  round {round}: {len(held)} idle connections opened, GET from {source} "
                          f"without the token: {status_of(answer)} in {took * 1000:.0f} ms", file=sys.stderr)
                    self.assertEqual(status_of(answer), 200, answer[:300])
                    answer, took = timed_exchange(source, port, write % round)
                    print(f"  round {round}: PUT from {source} with the token: {status_of(answer)} "
                          f"in {took * 1000:.0f} ms", file=sys.stderr)
                    self.assertEqual(status_of(answer), 200, answer[:300])
                    self.assertEqual(self.server.value("/Settings/gain"), round)
            still_open = [c for c in held if is_open(c)]
            from_remote = [c for c in still_open if c.getsockname()[0] != "127.0.0.1"]
            print(f"  of {len(held)} idle connections the server holds {len(still_open)}, "
                  f"{len(from_remote)} of them from {remote}", file=sys.stderr)
            self.assertLessEqual(len(still_open), 64)
            self.assertLessEqual(len(from_remote), 16, "one address beyond loopback holds at most 16")
            stats = requests.get(self.server.base + "/api/stats", timeout=5).json()
            self.assertLessEqual(stats["connections"], 64 + 8)
        finally:
            for c in held:
                c.close()

    def test_requests_beyond_a_limit_are_answered_and_the_server_serves_on(self):
        def chunked(body_lines, trailer=b""):
            return (b"PUT /api/variables/Settings/gain HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    b"Transfer-Encoding: chunked\r\n\r\n" +
                    body_lines + trailer + b"\r\n")
        big = b"a" * 100_000
        cases = [
            ("a trailer of 100000 bytes", chunked(b"1\r\n7\r\n0\r\n", b"X-Trailer: " + big + b"\r\n"), 431),
            ("a trailer of 60000 bytes", chunked(b"1\r\n7\r\n0\r\n", b"X-Trailer: " + big[:60_000] + b"\r\n"), 431),
            ("a header field of 100000 bytes", b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + b"\r\n\r\n", 431),
            ("a request line of 100000 bytes", b"GET /" + big + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431),
            ("5000 header fields", b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
             b"".join(b"X-%d: v\r\n" % i for i in range(5000)) + b"\r\n", 431),
            ("a chunk extension of 100000 bytes", chunked(b"1;x=" + big + b"\r\n7\r\n0\r\n"), 400),
            ("a body of 9 MiB", b"PUT /api/variables/Settings/gain HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Content-Length: 9437184\r\n\r\n" + b"1" * 9437184, 413),
            ("a chunk of 9 MiB", chunked(b"900000\r\n" + b"1" * 100_000), 413),
            ("a malformed chunk size", chunked(b"zz\r\n7\r\n0\r\n"), 400),
            ("a small trailer, within the rules", chunked(b"1\r\n7\r\n0\r\n", b"X-Trailer: " + big[:1000] + b"\r\n"),
             200),
        ]
        for name, request, status in cases:
            with self.subTest(name):
                answer, took = timed_exchange("127.0.0.1", self.server.port, request)
                print(f"  {name}: {status_of(answer)} in {took * 1000:.0f} ms", file=sys.stderr)
                self.assertEqual(status_of(answer), status, answer[:300])
                self.assertEqual(requests.get(self.server.base + "/api/info", timeout=5).status_code, 200)
        self.assertEqual(self.server.value("/Settings/gain"), 7, "the chunked write within the rules was taken")
        # a head that trickles in holds nobody up
        slow = socket.create_connection(("127.0.0.1", self.server.port))
        try:
            for part in (b"GET /api/info HTTP/1.1\r\n", b"Host: 127.0.0.1\r\n", b"X-Slow: 1\r\n"):
                slow.sendall(part)
                started = time.monotonic()
                self.assertEqual(requests.get(self.server.base + "/api/info", timeout=5).status_code, 200)
                print(f"  GET beside a head sent in parts: 200 in {(time.monotonic() - started) * 1000:.0f} ms",
                      file=sys.stderr)
        finally:
            slow.close()
        with open(os.path.join(self.workdir, "server.log")) as f:
            self.assertNotIn("network thread ended", f.read())

    def test_sigterm_after_an_attack_ends_the_server_at_once(self):
        port = self.server.port
        trailer = (b"PUT /api/variables/Settings/gain HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                   b"1\r\n7\r\n0\r\nX-Trailer: " + b"a" * 100_000 + b"\r\n\r\n")
        self.assertEqual(status_of(timed_exchange("127.0.0.1", port, trailer)[0]), 431)
        # besides: idle connections, a head in parts, and a WebSocket client that never reads
        # (nor answers the close frame)
        held = [socket.create_connection(("127.0.0.1", port)) for _ in range(20)]
        held[0].sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        stalled = socket.create_connection(("127.0.0.1", port))
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.sendall(upgrade_request(base64.b64encode(os.urandom(16)).decode()))
        stalled.settimeout(5)
        self.assertIn(b"101", stalled.recv(1024))
        payload = json.dumps({"subscribe": "/Signal/trace"}).encode()
        mask = os.urandom(4)
        stalled.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        wait_until(lambda: requests.get(self.server.base + "/api/stats", timeout=5).json()["webSocketClients"] == 1, 60,
                   "the WebSocket client")
        try:
            started = time.monotonic()
            self.server.process.send_signal(signal.SIGTERM)
            status = self.server.process.wait(timeout=20)
            took = time.monotonic() - started
            print(f"  SIGTERM after the attack: exit status {status} after {took * 1000:.0f} ms", file=sys.stderr)
            self.assertEqual(status, 0)
            self.assertLess(took, 1.0)
        finally:
            for c in held + [stalled]:
                c.close()

    def test_websocket_clients_leave_http_requests_served(self):
        port = self.server.port

        async def scenario():
            # 64 WebSocket clients (their bound) hold every WebSocket slot ...
            clients = await subscribed_clients("127.0.0.1", port, 64)
            try:
                # ... a further one is refused with the reason ...
                key = base64.b64encode(os.urandom(16)).decode()
                answer = raw_exchange("127.0.0.1", port, upgrade_request(key))
                self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer[:200])
                self.assertIn(b"too many WebSocket connections (at most 64", answer)
                # ... and every short HTTP request is served, one connection after another and side by side
                for _ in range(20):
                    self.assertEqual(requests.get(self.server.base + "/api/info", timeout=5).status_code, 200)
                with requests.Session() as a, requests.Session() as b:
                    for _ in range(5):
                        self.assertEqual(a.get(self.server.base + "/api/info", timeout=5).status_code, 200)
                        self.assertEqual(b.put(self.server.base + "/api/variables/Settings/gain", data="4",
                                               timeout=5).status_code, 200)
                stats = requests.get(self.server.base + "/api/stats", timeout=5).json()
                self.assertEqual(stats["webSocketClients"], 64)
                # the clients are still served
                await receive_until(clients[-1], is_update("/Settings/gain", 4), 60)
            finally:
                for ws in clients:
                    await ws.close()
        asyncio.run(scenario())
        # a WebSocket slot is free again once a client left
        wait_until(lambda: raw_exchange("127.0.0.1", port, upgrade_request(
            base64.b64encode(os.urandom(16)).decode())).startswith(b"HTTP/1.1 101"), 10, "room for a WebSocket client")


class StartupTest(unittest.TestCase):
    """The program's command line, start-up failures and exit status."""

    def test_help(self):
        status, output = run_start(["--help"])
        self.assertEqual(status, 0)
        self.assertIn("--listen ADDR:PORT", output)

    def test_failures_print_the_reason_and_exit_1(self):
        port = free_port()
        cases = [
            (["--bogus"], {}, "unknown argument"),
            (["--listen", "nonsense"], {}, "ADDR:PORT"),
            (["--listen", f"0.0.0.0:{port}"], {"CORVANE_CS_TOKEN": ""}, "needs a token"),
            (["--listen", f"127.0.0.1:{port}", "--token-file", "/nonexistent/token"], {}, "cannot read the token file"),
            (["--listen", f"127.0.0.1:{port}"], {"CS_TEST_FAIL_CONSTRUCTION": "1"}, "construction failure requested"),
            (["--listen", f"127.0.0.1:{port}"], {"CS_TEST_FAIL_INITIALISE": "1"}, "start-up failure requested"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                status, output = run_start(args, env)
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)

    def test_port_in_use(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            status, output = run_start(["--listen", f"127.0.0.1:{s.getsockname()[1]}"])
        self.assertEqual(status, 1)
        self.assertIn("cannot listen", output)

    def test_module_failure_ends_with_non_zero_status(self):
        workdir = tempfile.mkdtemp(prefix="cs-e2e-")
        with open(os.path.join(workdir, "cstest_base_config.xml"), "w") as f:
            f.write(CONFIG)
        server = ServerProcess(workdir).wait_ready()
        self.assertEqual(server.put("/Settings/crash", 1).status_code, 200)
        status = server.process.wait(timeout=20)
        self.assertEqual(status, 1)
        self.assertIn("crash requested", server.stderr_text())
        server.log.close()


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
