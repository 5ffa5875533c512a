#!/usr/bin/python3
"""End-to-end tests of who may write over Channel Access: a client of another address (in a network namespace of
the test's own, joined to the host by a veth pair in a private range) may read but not write, until the server
names it with `--ca-writers`. Needs root and `ip`; the namespace and the link are removed in every case.

Usage: other_address_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import castation  # noqa: E402
import cawire  # noqa: E402
from castation import CaStation, Client, ca_name, wait_until  # noqa: E402

SET_POINT = "/Controller/SetPoint/amplitude"


def ip(*arguments):
    subprocess.run(["ip", *arguments], check=True, capture_output=True, timeout=30)


class Namespace:
    """A network namespace linked to the host by a veth pair: the host end `host_address`, the namespace's end
    `client_address` (a /30 in 10.0.0.0/8 chosen from the process id, so that tests at the same time differ)."""

    def __init__(self):
        pid = os.getpid()
        self.name = f"catest{pid}"
        self.host_link, self.peer_link = f"cah{pid}", f"can{pid}"
        a, b, c = 100 + (pid >> 14) % 100, (pid >> 6) % 256, (pid % 64) * 4
        self.host_address, self.client_address = f"10.{a}.{b}.{c + 1}", f"10.{a}.{b}.{c + 2}"
        self.network = f"10.{a}.{b}.{c}"
        try:
            ip("netns", "add", self.name)
            ip("link", "add", self.host_link, "type", "veth", "peer", "name", self.peer_link)
            ip("link", "set", self.peer_link, "netns", self.name)
            ip("addr", "add", f"{self.host_address}/30", "dev", self.host_link)
            ip("link", "set", self.host_link, "up")
            ip("-n", self.name, "addr", "add", f"{self.client_address}/30", "dev", self.peer_link)
            ip("-n", self.name, "link", "set", self.peer_link, "up")
            ip("-n", self.name, "link", "set", "lo", "up")
        except BaseException:
            self.remove()
            raise

    def remove(self):
        subprocess.run(["ip", "link", "del", self.host_link], capture_output=True, timeout=30)
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True, timeout=30)


# pyepics in the namespace: what it may do, and whether its write arrives
READ_AND_TRY_WRITE = """
pv = connected(ARGS["name"])
out = {"value": pv.get(use_monitor=False, timeout=READ_TIMEOUT), "read": ca.read_access(pv.chid),
       "write": ca.write_access(pv.chid)}
try:
    out["put"] = pv.put(ARGS["value"], wait=True, timeout=30)
except Exception as error:
    out["put_error"] = type(error).__name__
out["back"] = pv.get(use_monitor=False, timeout=READ_TIMEOUT)
emit(out)
"""

# the tests' own client in the namespace: a WRITE_NOTIFY and a WRITE that libca would not send
RAW_WRITE = """
circuit = cawire.Circuit(ARGS["host"], ARGS["port"])
channel = circuit.create_channel(ARGS["name"])
reply = circuit.write_notify(channel, cawire.DOUBLE, [ARGS["value"]])
circuit.write(channel, cawire.DOUBLE, [ARGS["value"]])
error = circuit.expect(lambda m: m.command == cawire.ERROR, 20, "the ERROR of the WRITE")
circuit.echo()
emit({"rights": channel["rights"], "notify_status": reply.p1, "write_error": error.p2,
      "value": circuit.read_value(channel["sid"], cawire.DOUBLE)["value"]})
"""


class NamespaceTest(unittest.TestCase):
    """A network namespace of the test's own and the server listening on the host's end of its link."""

    def setUp(self):
        if os.geteuid() != 0 or shutil.which("ip") is None:
            self.skipTest("needs root and the ip command to make a network namespace")
        self.namespace = Namespace()
        self.addCleanup(self.namespace.remove)
        self.station = None

    def start(self, arguments=()):
        self.station = CaStation(castation.SERVER, castation.SIM, "ca-address", ca_host=self.namespace.host_address)
        self.station.start(arguments)
        self.addCleanup(self.stop_station, self.station)
        return Client(self.station.ca_host, self.station.ca_port)

    def stop_station(self, station):
        status = station.stop()
        if status == 0:
            station.remove()
        self.assertEqual(status, 0, f"server exit status; log in {station.directory}")


class OtherAddress(NamespaceTest):
    """A client of another address reads but may not write, unless `--ca-writers` names its address."""

    def test_a_client_of_another_address_reads_but_may_not_write(self):
        client = self.start()
        before = self.station.get(SET_POINT)
        out = client.one(READ_AND_TRY_WRITE, {"name": ca_name(SET_POINT), "value": 3.5},
                         netns=self.namespace.name)
        self.assertEqual((out["value"], out["read"], out["write"]), (before["value"], 1, 0), out)
        self.assertNotIn("put", out, "libca refuses the write itself")
        self.assertEqual(out["back"], before["value"])
        raw = client.one(RAW_WRITE, {"host": self.station.ca_host, "port": self.station.ca_port,
                                     "name": ca_name(SET_POINT), "value": 3.5}, netns=self.namespace.name)
        self.assertEqual(raw["rights"], 1)
        self.assertEqual(raw["notify_status"], 376)  # ECA_NOWTACCESS
        self.assertEqual(raw["write_error"], 376)
        self.assertEqual(raw["value"], [before["value"]])
        after = self.station.get(SET_POINT)
        self.assertEqual((after["value"], after["version"]), (before["value"], before["version"]))

    def test_a_client_named_by_the_writers_may_write(self):
        client = self.start(["--ca-writers", f"{self.namespace.network}/30"])
        out = client.one(READ_AND_TRY_WRITE, {"name": ca_name(SET_POINT), "value": 3.5},
                         netns=self.namespace.name)
        self.assertEqual((out["read"], out["write"], out.get("put"), out["back"]), (1, 1, 1, 3.5), out)
        self.assertEqual(self.station.value(SET_POINT), 3.5)

    def test_writers_of_other_addresses_leave_the_client_read_only(self):
        other = self.namespace.host_address  # the host's end: not the client's address
        client = self.start(["--ca-writers", other, "--ca-writers", "192.168.255.0/24"])
        before = self.station.get(SET_POINT)
        out = client.one(READ_AND_TRY_WRITE, {"name": ca_name(SET_POINT), "value": 3.5},
                         netns=self.namespace.name)
        self.assertEqual((out["read"], out["write"], out["back"]), (1, 0, before["value"]), out)
        # the address alone, without bits, names one client
        self.station.stop()
        client = self.start(["--ca-writers", self.namespace.client_address])
        out = client.one(READ_AND_TRY_WRITE, {"name": ca_name(SET_POINT), "value": 3.75},
                         netns=self.namespace.name)
        self.assertEqual((out["write"], out["back"]), (1, 3.75), out)
        wait_until(lambda: self.station.value(SET_POINT) == 3.75, 60, "the written set point")


# opens circuits from the namespace one after the other and tells how many the server serves (an ECHO answered)
OPEN_CIRCUITS = """
import raw_test
served, closed = raw_test.open_circuits(ARGS["host"], ARGS["port"], ARGS["count"], ARGS["channel"])
emit(len(served))
time.sleep(ARGS["hold"])
"""


class AddressLimit(NamespaceTest):
    """One address may hold a bounded number of circuits; loopback clients are served beside them."""
    PER_ADDRESS = 16

    def test_circuits_beyond_the_limit_of_one_address_are_refused(self):
        # the circuits opened first stay silent while the others open and while they are held: the idle timeout
        # (90 s) must not close them meanwhile on a loaded machine
        client = self.start(["--ca-idle-timeout", "86400"])
        process = client.start(OPEN_CIRCUITS, {"host": self.station.ca_host, "port": self.station.ca_port,
                                               "count": self.PER_ADDRESS + 4, "hold": 30,
                                               "channel": ca_name(SET_POINT)}, netns=self.namespace.name)
        try:
            served = castation.wait_for_result(process, None, 120)
            self.assertEqual(served, self.PER_ADDRESS)
            # while that address holds its circuits, a client of another one (here: the host's own) is served
            with cawire.Circuit(self.station.ca_host, self.station.ca_port) as circuit:
                channel = circuit.create_channel(ca_name(SET_POINT))
                self.assertEqual(circuit.read_value(channel["sid"], cawire.DOUBLE)["value"],
                                 [self.station.value(SET_POINT)])
        finally:
            process.kill()
            process.wait(30)


if __name__ == "__main__":
    castation.main()
