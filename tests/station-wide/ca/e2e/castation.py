"""The simulated station served over Channel Access: the real server on a copy of config/sim with `--channel-access`
on a free port, reached by pyepics (libca) in a fresh process per scenario, by the tests' own client (cawire) and
over HTTP. Every wait is bounded."""
import json
import os
import re
import select
import socket
import subprocess
import sys
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "simstation", "e2e"))
from station import ServerRun, Station, wait_until  # noqa: E402,F401

SERVER = None
SIM = None
PREFIX = "tessarel:"
PYTHON = "/usr/bin/python3"  # the interpreter with pyepics


def ca_name(path, prefix=PREFIX):
    """The Channel Access name of the station's variable `path`."""
    return prefix + path.lstrip("/").replace("/", ":")


def free_port(host="127.0.0.1", udp_too=True):
    """A port on `host` where TCP and (with `udp_too`) UDP are both free at the time of asking."""
    for _ in range(200):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind((host, 0))
            port = tcp.getsockname()[1]
            if not udp_too:
                return port
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.bind((host, port))
                except OSError:
                    continue
                return port
    raise AssertionError("no port free for both TCP and UDP")


class CaStation(Station):
    """A copy of config/sim and the server running on it, serving Channel Access on `ca_host`:`ca_port`."""

    def __init__(self, server, sim, prefix="ca", ca_host="127.0.0.1"):
        super().__init__(server, sim, prefix)
        self.ca_host = ca_host
        self.ca_port = None

    def start(self, arguments=(), ca_port=0):
        """Starts the server; with `ca_port` 0 it takes a free port (the same for UDP and TCP) and names it."""
        self.run = ServerRun(self.program, self.directory,
                             ["--channel-access", f"{self.ca_host}:{ca_port}", *arguments])
        self.base = self.run.base
        ready = wait_until(self.ca_ready, 60, "the Channel Access server to be ready")
        self.ca_port = int(ready.group(1))
        if ca_port:
            assert self.ca_port == ca_port, ready.group(0)

    def ca_ready(self):
        if self.run.process.poll() is not None:
            raise AssertionError(f"server ended with {self.run.process.returncode}:\n{self.output()}")
        return re.search(r"channel access on " + re.escape(self.ca_host) + r":(\d+)", self.output())

    def settings(self):
        """The settings file as saved, by path."""
        with open(os.path.join(self.directory, "tessarel_settings.json")) as f:
            return json.load(f)["settings"]


# Set before libca loads: search only the server under test, and a repeater port of the test's own so that tests
# running at the same time never meet.
_PRELUDE = """
import json, os, sys, time
os.environ["EPICS_CA_ADDR_LIST"] = {address!r}
os.environ["EPICS_CA_AUTO_ADDR_LIST"] = "NO"
os.environ["EPICS_CA_REPEATER_PORT"] = {repeater!r}
os.environ["EPICS_CA_MAX_ARRAY_BYTES"] = "100000000"
import ctypes
import epics
from epics import ca, dbr
sys.path.insert(0, {here!r})
import cawire
ARGS = json.loads(sys.argv[1])
# How long a read waits for its answer. libca's own default (half a second for a scalar, 5 s for caget) is shorter
# than an answer may take on a loaded machine with a sanitizer build; an answer missed returns None.
READ_TIMEOUT = 30.0

def emit(result):
    sys.stdout.write("RESULT " + json.dumps(result) + "\\n")
    sys.stdout.flush()

# A get of any DBR type through libca itself: the status, type and count libca hands to the callback and the
# structure's bytes (host order), decoded.
def raw_get(chid, ftype, count=0, timeout=READ_TIMEOUT):
    box = {{}}

    def received(args):
        box.update(status=args.status, type=args.type, count=args.count)
        if args.status == 1:
            box["fields"] = cawire.decode(args.type, args.count,
                                          ctypes.string_at(args.raw_dbr, cawire.struct_size(args.type, args.count)),
                                          "<")
    callback = ctypes.CFUNCTYPE(None, dbr.event_handler_args)(received)
    status = ca.libca.ca_array_get_callback(ftype, count, chid, callback, ctypes.py_object(None))
    if status != 1:
        return {{"request_status": status}}
    ca.flush_io()
    deadline = time.time() + timeout
    while "status" not in box and time.time() < deadline:
        ca.poll(0.01, 0.01)
    return box


def connected(name, timeout=30.0):
    pv = epics.PV(name, auto_monitor=False)
    if not pv.wait_for_connection(timeout=timeout):
        raise SystemExit("not connected: " + name)
    return pv
"""


class Client:
    """pyepics in a process of its own (libca keeps process-wide state): runs a scenario's code, whose `emit(x)`
    hands a JSON value back."""

    def __init__(self, host, port):
        self.address = f"{host}:{port}"
        self.repeater = str(free_port(udp_too=True))

    def script(self, code):
        return (_PRELUDE.format(address=self.address, repeater=self.repeater, here=HERE) +
                textwrap.dedent(code))

    def start(self, code, args=None, netns=None):
        """The scenario running in the background (a Popen whose output is read with `results`); `args` (JSON)
        are its ARGS."""
        command = [PYTHON, "-c", self.script(code), json.dumps(args or {})]
        if netns:
            command = ["ip", "netns", "exec", netns, *command]
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, code, args=None, timeout=120, netns=None):
        """The values the scenario emitted, in order; AssertionError when it fails or times out."""
        process = self.start(code, args, netns)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            raise AssertionError(f"pyepics scenario timed out after {timeout} s:\n{out}\n{err}") from None
        out, err = out.decode(errors="replace"), err.decode(errors="replace")
        if process.returncode != 0:
            raise AssertionError(f"pyepics scenario failed ({process.returncode}):\n{out}\n{err}")
        return results(out)

    def one(self, code, args=None, timeout=120, netns=None):
        values = self.run(code, args, timeout, netns)
        assert len(values) == 1, values
        return values[0]


def wait_for_result(process, expected, timeout):
    """The next value a running scenario emits (AssertionError after `timeout` s or when it ends without one);
    with `expected` given, that value it must be."""
    deadline = time.monotonic() + timeout
    pending = getattr(process, "pending", b"")
    while True:
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if line.startswith(b"RESULT "):
                process.pending = pending
                value = json.loads(line[len(b"RESULT "):])
                if expected is not None:
                    assert value == expected, f"scenario emitted {value!r}, not {expected!r}"
                return value
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError(f"no result of the scenario within {timeout} s")
        ready, _, _ = select.select([process.stdout], [], [], remaining)
        if ready:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                process.wait(30)
                raise AssertionError(f"scenario ended ({process.returncode}) without a result:\n"
                                     f"{process.stderr.read().decode(errors='replace')}")
            pending += chunk


def results(out):
    return [json.loads(line[len("RESULT "):]) for line in out.splitlines() if line.startswith("RESULT ")]


class CaStationTest(unittest.TestCase):
    """The simulated station pulsing, served over Channel Access on loopback: a station of its own for each test,
    or, with `shared_station`, one for all tests of the class (for tests that change none of its settings)."""
    prefix = "ca"
    arguments = ()
    fixed_port = False  # a port picked free by the test instead of the one the server takes
    shared_station = False

    @classmethod
    def start_station(cls):
        station = CaStation(SERVER, SIM, cls.prefix)
        station.start(cls.arguments, free_port() if cls.fixed_port else 0)
        # the board's first pulses come while the boards initialise
        wait_until(lambda: (station.trigger() or 0) >= 5, 120, "the first pulses")
        return station

    @staticmethod
    def stop_station(station):
        status = station.stop()
        if status == 0:
            station.remove()
        assert status == 0, f"server exit status {status}; log in {station.directory}"

    @classmethod
    def setUpClass(cls):
        cls.class_station = cls.start_station() if cls.shared_station else None

    @classmethod
    def tearDownClass(cls):
        if cls.class_station is not None:
            cls.stop_station(cls.class_station)

    def setUp(self):
        self.station = self.class_station or self.start_station()
        self.client = Client(self.station.ca_host, self.station.ca_port)

    def tearDown(self):
        if self.station is not self.class_station:
            self.stop_station(self.station)


def main():
    global SERVER, SIM
    SERVER, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
