#!/usr/bin/python3
"""End-to-end tests of requests an operator or a client makes of the simulated station, on the real server on a
copy of config/sim:

- a forced re-initialisation of a board: two requests written in quick succession are two re-initialisations,
  each with its fault cycle of the device and its false/true pair of the boot status, on each board;
- the closing handshake of a WebSocket client: the close code is echoed when a close frame may carry it, and
  answered with 1002 (protocol error) when not;
- a control character (a NUL) in a request's path, query parameter or WebSocket path is refused as malformed and
  never cut to a name that exists; a malformed WebSocket upgrade target is refused and the server runs on.

Usage: requests_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import asyncio
import base64
import json
import os
import socket
import struct
import sys
import threading
import time
import unittest

import requests
import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simstation_test as simstation  # noqa: E402
from station import wait_until  # noqa: E402

BOUND = 90.0  # seconds for two re-initialisations on a loaded machine
BOARDS = [("AdcBoard0", "Adc0"), ("Controller", "Controller")]


class BoardReinitialisation(simstation.SimulatedStationTest):
    """Writes of "BoardInit/forceReinitialisation", watched over one WebSocket subscription without rate limit."""
    prefix = "simstation-reinit"

    def requests_logged(self, device):
        return self.station.output().count(f"[Device {device}] re-initialisation requested")

    def watch_requests(self, board, device, values):
        """Writes `values` to the board's request variable 0.3 s apart and gives the updates of the boot status
        and of the device's status received until each request's pair of updates of both came (as lists of
        (value, skipped)), and the number of requested re-initialisations logged meanwhile."""
        boot, status = f"/{board}/BoardInit/bootStatus", f"/Devices/{device}/status"
        received = {boot: [], status: []}
        logged_before = self.requests_logged(device)

        def count(path):
            return sum(1 + skipped for _, skipped in received[path])

        def done():
            # a false and a true of the boot status and a FAULT and an OK of the device for each request
            return (count(boot) >= 2 * len(values) and received[boot][-1][0] is True
                    and count(status) >= 2 * len(values) and received[status][-1][0] == 0
                    and self.requests_logged(device) - logged_before >= len(values))

        async def run():
            url = self.station.base.replace("http://", "ws://") + "/api/ws"
            async with websockets.connect(url) as ws:
                await ws.send(json.dumps({"subscribe": [boot, status], "maxRate": 0}))
                first = {boot, status}
                deadline = time.monotonic() + BOUND
                writer = None
                while not done():
                    remaining = deadline - time.monotonic()
                    self.assertGreater(remaining, 0, f"{len(values)} re-initialisations of {board}: {received}")
                    try:
                        message = json.loads(await asyncio.wait_for(ws.recv(), min(remaining, 1.0)))
                    except asyncio.TimeoutError:
                        continue
                    if message.get("type") == "subscribed":
                        # the writes come from another thread, so that no update waits for them
                        writer = threading.Thread(target=self.write_requests, args=(board, values))
                        writer.start()
                        continue
                    if message.get("type") != "update" or message["path"] not in received:
                        continue
                    if message["path"] in first:
                        first.discard(message["path"])  # the current value
                        if message["path"] == status:
                            self.assertEqual(message["value"], 0, f"{device} works before the requests")
                        continue
                    received[message["path"]].append((message["value"], message["skipped"]))
                writer.join()
            return received[boot], received[status], self.requests_logged(device) - logged_before

        return asyncio.run(run())

    def write_requests(self, board, values):
        for i, value in enumerate(values):
            if i:
                time.sleep(0.3)
            response = requests.put(self.station.base + f"/api/variables/{board}/BoardInit/forceReinitialisation",
                                    json=value, timeout=30)
            assert response.status_code in (200, 202), response.text

    def test_two_requests_in_quick_succession_are_two_reinitialisations_on_each_board(self):
        for board, device in BOARDS:
            with self.subTest(board=board):
                wait_until(lambda: self.station.value(f"/Devices/{device}/status") == 0, BOUND, f"{device} to work")
                boot, status, logged = self.watch_requests(board, device, [1, 0])
                self.assertEqual(logged, 2, self.station.output()[-3000:])
                # two fault cycles of the device: FAULT, OK, FAULT, OK; the OK between them lasts an instant, so
                # a client may get it as a skipped value only
                self.assertEqual(status[0][0], 1, status)
                self.assertEqual(status[-1][0], 0, status)
                self.assertGreaterEqual(sum(1 + skipped for _, skipped in status), 4, status)
                # two false/true pairs of the boot status, the true between them likewise
                self.assertEqual(boot[0][0], False, boot)
                self.assertEqual(boot[-1][0], True, boot)
                self.assertEqual(sum(1 + skipped for _, skipped in boot), 4, boot)
                self.assertIn(boot, ([(False, 0), (True, 0), (False, 0), (True, 0)], [(False, 0), (False, 1),
                                                                                      (True, 0)]))
                self.assertEqual(self.station.value(f"/{board}/BoardInit/bootStatus"), True)


def upgrade(base, target):
    """A socket after an upgrade request for `target` and the head of the server's answer."""
    host, port = base.replace("http://", "").split(":")
    sock = socket.create_connection((host, int(port)), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET {target} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            break
        head += chunk
    return sock, head.decode(errors="replace")


def masked_frame(opcode, payload):
    """One final client frame (masked, as a client's frames are)."""
    mask = os.urandom(4)
    assert len(payload) < 126
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + body


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise AssertionError(f"connection closed after {len(data)} of {count} bytes")
        data += chunk
    return data


def server_close_code(base, code):
    """The code of the close frame the server answers a client's close frame with `code` with (None for an empty
    one); the frames before it (none are subscribed) are skipped."""
    sock, head = upgrade(base, "/api/ws")
    try:
        assert head.startswith("HTTP/1.1 101"), head
        sock.sendall(masked_frame(0x8, struct.pack("!H", code) + b"bye"))
        while True:
            first, second = receive_exactly(sock, 2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", receive_exactly(sock, 2))[0]
            elif length == 127:
                length = struct.unpack("!Q", receive_exactly(sock, 8))[0]
            payload = receive_exactly(sock, length)
            if first & 0x0F == 0x8:
                return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
    finally:
        sock.close()


class ClientRequests(simstation.SimulatedStationTest):
    """What the server makes of a client's close frames and of control characters in names."""
    prefix = "simstation-requests"

    def test_a_close_code_is_echoed_when_a_close_frame_may_carry_it_else_answered_with_1002(self):
        cases = {1000: 1000, 1001: 1001, 1002: 1002, 1003: 1003, 1007: 1007, 1008: 1008, 1011: 1011, 3000: 3000,
                 3999: 3999, 4000: 4000, 4999: 4999,
                 0: 1002, 999: 1002, 1004: 1002, 1005: 1002, 1006: 1002, 1012: 1002, 1013: 1002, 1014: 1002,
                 1015: 1002, 1016: 1002, 2999: 1002, 5000: 1002, 5001: 1002, 65535: 1002}
        answers = {code: server_close_code(self.station.base, code) for code in cases}
        self.assertEqual(answers, cases)
        self.assertGreater(self.station.trigger(), 0)

    def test_a_control_character_in_a_name_is_refused_as_malformed(self):
        base = self.station.base
        variable = "/UserVariables/Main/LOC_RACK"
        before = requests.get(base + "/api/variables" + variable, timeout=30)
        self.assertEqual(before.status_code, 200, before.text)
        for target, method in [(variable + "%00", "GET"), (variable + "%00/more", "GET"), (variable + "%00", "PUT"),
                               (variable + "%0A", "GET"), (variable + "%1f", "GET"), (variable + "%7F", "GET"),
                               (variable + "?format=binary%00", "GET"), ("/index.html%00", "GET")]:
            with self.subTest(target=target, method=method):
                url = base + ("" if target.startswith("/index") else "/api/variables") + target
                response = requests.request(method, url, json="R1" if method == "PUT" else None, timeout=30)
                self.assertEqual(response.status_code, 400, response.text)
                self.assertIn("malformed request target", response.json()["error"])
                self.assertNotIn("no process variable", response.text)
        # the refused write changed nothing
        self.assertEqual(requests.get(base + "/api/variables" + variable, timeout=30).json()["value"],
                         before.json()["value"])

        # WebSocket upgrades: a control character or a malformed escape in the target is refused, the server
        # runs on
        for target in ["/api/ws%00", "/api/ws?maxRate=1%00", "/api/ws%zz", "/api/ws?maxRate=%4"]:
            with self.subTest(target=target):
                sock, head = upgrade(base, target)
                sock.close()
                self.assertTrue(head.startswith("HTTP/1.1 400"), head)
        self.assertEqual(requests.get(base + "/api/info", timeout=30).status_code, 200)

        # a subscription to a path with a NUL is refused, and nothing is subscribed
        async def subscribe():
            url = base.replace("http://", "ws://") + "/api/ws"
            async with websockets.connect(url) as ws:
                answers = []
                for paths in [[variable + "\u0000"], [variable, "/Server\u0000"], variable + "\n"]:
                    await ws.send(json.dumps({"subscribe": paths}))
                    answers.append(json.loads(await asyncio.wait_for(ws.recv(), 30)))
                await ws.send(json.dumps({"subscribe": [variable]}))
                answers.append(json.loads(await asyncio.wait_for(ws.recv(), 30)))
                return answers
        answers = asyncio.run(subscribe())
        for answer in answers[:3]:
            self.assertEqual(answer["type"], "error", answer)
            self.assertIn("malformed path: a control character", answer["message"])
            self.assertIn("\\u00", answer["message"])  # the character shown, not cut at
        self.assertEqual(answers[3], {"type": "subscribed", "paths": [variable]})


if __name__ == "__main__":
    simstation.SERVER, simstation.SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
