#!/usr/bin/python3
"""End-to-end tests of the simulated station over Channel Access as a pyepics (libca) client meets it: the real
server on a copy of config/sim with `--channel-access` on loopback, every client scenario in a process of its own,
each answer compared with what the station serves over HTTP.

Usage: pyepics_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import datetime
import os
import struct
import sys

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import castation  # noqa: E402
import cawire  # noqa: E402
from castation import CaStation, CaStationTest, ca_name, wait_until  # noqa: E402

SET_POINT = "/Controller/SetPoint/amplitude"
SCALE = "/Controller/Output/Calibration/scale"
MANUAL_SCALE = "/Controller/Output/Calibration/Manual/scale"
DIRECTORY = "/MicroDAQ/directory"
USER_MESSAGE = "/UserVariables/Main/USER_MESSAGE"
TRIGGER = "/Server/triggerNumber"
PULSING_ARRAY = "/Controller/VectorSum/DAQ/amplitude"  # 2048 floats, new with every pulse
MATRICES = ("/LearningFeedForward/matrixGamma", "/LearningFeedForward/matrixBeta")  # 24576 and 73728 floats
RECORDER_STATUS = "/MicroDAQ/status"  # OFF until recording is switched on
READY_STATUS = "/Controller/readyStatus"
STATUS_NAMES = ["OK", "FAULT", "OFF", "WARNING"]
DOUBLE, ENUM, STRING, CHAR = 6, 3, 0, 4
NO_ALARM, MINOR, MAJOR, INVALID = 0, 1, 2, 3
STATE, COMM, UDF = 7, 9, 17  # alarm status of a status variable's FAULT and WARNING, of an invalid value, of none
# variables that the station publishes as not valid (without a value) while their algorithm is off
INVALID_CANDIDATES = ("/OutputVectorCorrection/OpenLoop/Ratio/vectorSum",
                      "/OutputVectorCorrection/OpenLoop/Ratio/setPoint", "/LearningFeedForward/isLimited",
                      "/AdcBoard0/rawTrigger")


def posix_time(text):
    """POSIX seconds of an HTTP time stamp ("2026-12-13T01:46:25.234896Z")."""
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def binary(station, path):
    """An array's elements and stamp over HTTP in the binary form: (values, version, time); no elements before
    the first value."""
    response = requests.get(station.base + "/api/variables" + path + "?format=binary", timeout=30)
    assert response.status_code == 200, response.text
    kind = {"float": "f", "double": "d", "int32": "i"}[response.headers["X-Corvane-Type"]]
    count = int(response.headers["X-Corvane-Elements"])
    if response.headers["X-Corvane-Version"] == "0":
        return [], 0, None  # no value yet
    assert len(response.content) == count * struct.calcsize(kind), \
        f"GET {path} binary: {len(response.content)} bytes for {count} elements; {response.headers}"
    return (list(struct.unpack(f"<{count}{kind}", response.content)), int(response.headers["X-Corvane-Version"]),
            response.headers["X-Corvane-Time"])


# Reads one channel in every family: plain, STS, TIME, GR and CTRL of the native type, through pyepics where it
# decodes the family and through libca's own callback (raw_get) for all of them.
READ_FAMILIES = """
name = ARGS["name"]
pv = connected(name)
chid = pv.chid
native = ca.field_type(chid)
out = {"native": native, "count": ca.element_count(chid), "read": ca.read_access(chid), "write": ca.write_access(chid)}
value = ca.get(chid, ftype=native, timeout=READ_TIMEOUT)
out["plain"] = float(value) if native != dbr.STRING else value
out["caget"] = epics.caget(name, timeout=READ_TIMEOUT)
time_md = ca.get_with_metadata(chid, ftype=ca.promote_type(chid, use_time=True), timeout=READ_TIMEOUT)
out["time"] = {k: time_md[k] for k in ("status", "severity", "posixseconds", "nanoseconds")}
out["time"]["value"] = time_md["value"]
ctrl_md = ca.get_with_metadata(chid, ftype=ca.promote_type(chid, use_ctrl=True), timeout=READ_TIMEOUT)
out["ctrl"] = {k: ctrl_md.get(k) for k in ("units", "precision", "upper_ctrl_limit", "lower_ctrl_limit",
                                            "upper_disp_limit", "lower_disp_limit", "severity", "value")}
out["as_text"] = ca.get(chid, ftype=dbr.STRING, timeout=READ_TIMEOUT)
raw = {}
for family in range(5):
    got = raw_get(chid, family * 7 + native)
    raw[family] = {"status": got.get("status"), "type": got.get("type"), "count": got.get("count"),
                   "fields": got.get("fields")}
out["raw"] = raw
emit(out)
"""


class Reads(CaStationTest):
    """A caget in each family gives the variable's value with its own time stamp, metadata and validity."""
    prefix = "ca-reads"
    shared_station = True  # the tests only read

    def test_every_family_of_a_setting_holds_the_value_and_the_time_of_the_variable(self):
        before = self.station.get(SET_POINT)
        unit = next(v["unit"] for v in requests.get(self.station.base + "/api/variables", timeout=10).json()
                    ["variables"] if v["path"] == SET_POINT)
        out = self.client.one(READ_FAMILIES, {"name": ca_name(SET_POINT)})
        after = self.station.get(SET_POINT)
        self.assertEqual(before["version"], after["version"], "the setting stood still during the reads")
        value = before["value"]
        self.assertEqual((out["native"], out["count"], out["read"]), (DOUBLE, 1, 1))
        self.assertEqual(out["plain"], value)
        self.assertEqual(out["caget"], value)
        self.assertEqual(out["time"]["value"], value)
        self.assertEqual(out["time"]["severity"], NO_ALARM)
        self.assertEqual(out["ctrl"]["value"], value)
        self.assertEqual(out["ctrl"]["units"], unit[:7])
        self.assertEqual(float(out["as_text"]), value)
        # the time stamp is the variable's own (HTTP gives microseconds)
        stamp = out["time"]["posixseconds"] + out["time"]["nanoseconds"] * 1e-9
        self.assertAlmostEqual(stamp, posix_time(before["time"]), delta=2e-6)
        for family, name in enumerate(("plain", "STS", "TIME", "GR", "CTRL")):
            with self.subTest(family=name):
                raw = out["raw"][str(family)]
                self.assertEqual((raw["status"], raw["type"], raw["count"]), (1, family * 7 + DOUBLE, 1), raw)
                fields = raw["fields"]
                self.assertEqual(fields["value"], [value])
                if family > 0:
                    self.assertEqual((fields["status"], fields["severity"]), (0, NO_ALARM))
                if family == 2:
                    self.assertAlmostEqual(fields["time"], posix_time(before["time"]), delta=2e-6)
                if family >= 3:
                    self.assertEqual(fields["units"], unit[:7])
                    limits = fields["limits"]
                    self.assertEqual(len(limits), 6 if family == 3 else 8)
                    self.assertLessEqual(limits["lower_disp"], limits["upper_disp"])

    def test_an_invalid_variable_carries_severity_invalid(self):
        def invalid():
            for path in INVALID_CANDIDATES:
                document = self.station.get(path)
                if document["valid"] is False:
                    return path
            return None
        path = wait_until(invalid, 30, f"one of {INVALID_CANDIDATES} not valid")
        before = self.station.get(path)
        out = self.client.one(READ_FAMILIES, {"name": ca_name(path)})
        after = self.station.get(path)
        if after["version"] != before["version"] or after["valid"]:
            self.skipTest(f"{path} changed during the reads")
        self.assertEqual(out["time"]["severity"], INVALID)
        # a variable without a value yet is undefined; a value marked invalid has lost its source
        self.assertEqual(out["time"]["status"], UDF if before["version"] == 0 else COMM, before)
        for family in (1, 2, 3, 4):
            with self.subTest(family=family):
                self.assertEqual(out["raw"][str(family)]["fields"]["severity"], INVALID)

    def test_description_and_unit_are_read_only_fields_of_the_channel(self):
        listing = requests.get(self.station.base + "/api/variables", timeout=10).json()["variables"]
        chosen = [v for v in listing if v["description"] and v["unit"]][:3] + \
            [v for v in listing if v["path"] == SCALE]
        self.assertGreaterEqual(len(chosen), 2)
        out = self.client.one("""
            out = {}
            for name in ARGS["names"]:
                fields = {}
                for field in ("DESC", "EGU"):
                    pv = connected(name + "." + field)
                    fields[field] = {"value": pv.get(use_monitor=False, timeout=READ_TIMEOUT),
                                     "write": ca.write_access(pv.chid), "native": ca.field_type(pv.chid)}
                out[name] = fields
            emit(out)
        """, {"names": [ca_name(v["path"]) for v in chosen]})
        for variable in chosen:
            with self.subTest(path=variable["path"]):
                fields = out[ca_name(variable["path"])]
                for field, text in (("DESC", variable["description"]), ("EGU", variable["unit"])):
                    self.assertEqual((fields[field]["native"], fields[field]["write"]), (STRING, 0), fields)
                    shown = fields[field]["value"]
                    if len(text.encode()) <= 39:
                        self.assertEqual(shown, text)
                    else:  # cut to a CA string and marked as cut
                        self.assertTrue(text.startswith(shown.removesuffix("...")), (shown, text))

    def test_count_zero_reads_the_current_length_and_a_count_reads_the_first_elements(self):
        out = self.client.one("""
            pv = connected(ARGS["name"])
            whole = ca.get(pv.chid, timeout=READ_TIMEOUT)
            five = ca.get(pv.chid, count=5, timeout=READ_TIMEOUT)
            emit({"count": ca.element_count(pv.chid), "whole": len(whole), "five": [float(x) for x in five],
                  "first": [float(x) for x in whole[:5]]})
        """, {"name": ca_name("/Controller/FeedForward/Table/I")})
        self.assertEqual((out["count"], out["whole"]), (2048, 2048))
        self.assertEqual(out["five"], out["first"])
        values, _, _ = binary(self.station, "/Controller/FeedForward/Table/I")
        self.assertEqual(out["five"], values[:5])


class Monitors(CaStationTest):
    """A monitor of the pulse counter follows the pulses: every new value arrives, in order."""
    prefix = "ca-monitors"

    def test_a_monitor_of_the_trigger_number_receives_every_pulse(self):
        out = self.client.one("""
            values, stamps = [], []
            def changed(pvname=None, value=None, timestamp=None, **kw):
                values.append(float(value))
                stamps.append(timestamp)
            pv = epics.PV(ARGS["name"], callback=changed, form="time")
            deadline = time.time() + 90
            while len(values) < 31 and time.time() < deadline:
                time.sleep(0.05)
            pv.clear_callbacks()
            emit({"values": values, "stamps": stamps})
        """, {"name": ca_name(TRIGGER)})
        values = out["values"]
        self.assertGreaterEqual(len(values), 31, f"updates within 90 s: {values}")
        # the first update is the value at the subscription; then one per pulse
        steps = [b - a for a, b in zip(values, values[1:])]
        self.assertEqual(steps, [1] * len(steps), f"every pulse, in order: {values}")
        self.assertTrue(all(b > a for a, b in zip(out["stamps"], out["stamps"][1:])), out["stamps"])
        self.assertGreaterEqual(self.station.trigger(), values[-1])


class MonitorsOutlastIdleTimeout(CaStationTest):
    """A client that only monitors sends nothing while its updates flow (libca sends ECHO only after a silence of
    what it receives): its circuit is not idle, and it is kept for three idle timeouts of the server."""
    prefix = "ca-monitor-idle"
    IDLE = 4  # seconds; libca's own ECHO period is 30 s
    arguments = ("--ca-idle-timeout", str(IDLE))

    def test_a_monitor_is_kept_for_three_idle_timeouts(self):
        out = self.client.one("""
            values, connections = [], []
            def changed(value=None, **kw):
                values.append(float(value))
            def connection(conn=None, **kw):
                connections.append(conn)
            pv = epics.PV(ARGS["name"], callback=changed, connection_callback=connection)
            if not pv.wait_for_connection(timeout=30):
                raise SystemExit("not connected")
            start = time.time()
            while time.time() - start < ARGS["watch"]:
                time.sleep(0.05)
            pv.clear_callbacks()
            emit({"values": values, "connections": connections, "watched": time.time() - start})
        """, {"name": ca_name(TRIGGER), "watch": 3 * self.IDLE + 2})
        self.assertEqual(out["connections"], [True], "connected once, never cut")
        values = out["values"]
        self.assertTrue(all(b > a for a, b in zip(values, values[1:])), values)
        # the updates went on through the watch: pulses of more than three idle timeouts
        self.assertGreater(len(values), 3 * self.IDLE, values)
        self.assertGreaterEqual(self.station.trigger(), values[-1])


class Arrays(CaStationTest):
    """Arrays over Channel Access hold what HTTP serves: a pulse's 2048 samples and settings of 24576 and 73728
    elements (beyond 16384, sent with the extended header)."""
    prefix = "ca-arrays"

    def test_a_pulse_array_equals_the_http_one_of_the_same_pulse(self):
        # with the feed-forward on the cavity fills: the amplitude differs from pulse to pulse and from zero
        self.station.put("/Controller/FeedForward/enable", True)
        wait_until(lambda: any(binary(self.station, PULSING_ARRAY)[0]), 60, "a pulse with field")
        out = self.client.one("""
            import requests, struct
            pv = connected(ARGS["name"])
            deadline = time.time() + 90
            tries = 0
            while time.time() < deadline:
                tries += 1
                md = ca.get_with_metadata(pv.chid, ftype=ca.promote_type(pv.chid, use_time=True),
                                          timeout=READ_TIMEOUT)
                response = requests.get(ARGS["url"], timeout=30)
                count = int(response.headers["X-Corvane-Elements"])
                http = list(struct.unpack(f"<{count}f", response.content))
                stamp = md["posixseconds"] + md["nanoseconds"] * 1e-9
                emit_now = {"ca": [float(x) for x in md["value"]], "http": http, "ca_time": stamp,
                            "http_time": response.headers["X-Corvane-Time"], "tries": tries}
                import datetime
                http_time = datetime.datetime.fromisoformat(emit_now["http_time"].replace("Z", "+00:00")).timestamp()
                if abs(http_time - stamp) < 2e-6:
                    emit(emit_now)
                    break
            else:
                emit(None)
        """, {"name": ca_name(PULSING_ARRAY), "url": self.station.base + "/api/variables" + PULSING_ARRAY +
              "?format=binary"})
        self.assertIsNotNone(out, "no read over HTTP and CA of the same pulse within 90 s")
        self.assertEqual(len(out["ca"]), 2048)
        self.assertEqual(out["ca"], out["http"])
        self.assertTrue(any(out["ca"]), "a pulse's amplitude is not all zero")

    def test_large_setting_arrays_written_and_read_equal_what_http_serves(self):
        lengths = {}
        for path in MATRICES:
            lengths[path] = len(binary(self.station, path)[0])
        self.assertEqual(sorted(lengths.values()), [24576, 73728])
        out = self.client.one("""
            import numpy
            out = {}
            for name, length in ARGS["lengths"].items():
                pv = connected(name)
                pattern = numpy.arange(length, dtype=numpy.float32) * numpy.float32(0.25) - numpy.float32(1000)
                status = pv.put(pattern, wait=True, timeout=60)
                back = ca.get(pv.chid, timeout=READ_TIMEOUT)
                out[name] = {"status": status, "count": ca.element_count(pv.chid), "back": len(back),
                             "equal": bool((back == pattern).all())}
            emit(out)
        """, {"lengths": {ca_name(path): n for path, n in lengths.items()}})
        for path, length in lengths.items():
            with self.subTest(path=path):
                result = out[ca_name(path)]
                self.assertEqual(result, {"status": 1, "count": length, "back": length, "equal": True})
                values, _, _ = binary(self.station, path)
                self.assertEqual(values, [i * 0.25 - 1000 for i in range(length)])

    def test_a_monitor_of_a_large_array_receives_a_new_value_written_over_http(self):
        path = MATRICES[0]
        out = self.client.one("""
            import numpy, requests
            updates = []
            pv = epics.PV(ARGS["name"], callback=lambda value=None, **kw: updates.append(numpy.array(value)),
                          form="time")
            deadline = time.time() + 60
            while not updates and time.time() < deadline:
                time.sleep(0.05)
            first = len(updates)
            pattern = (numpy.arange(ARGS["length"], dtype=numpy.float32) % 1000) * numpy.float32(0.5)
            response = requests.put(ARGS["url"], data=pattern.astype("<f4").tobytes(), timeout=30,
                                    headers={"Content-Type": "application/octet-stream"})
            while time.time() < deadline and not (len(updates) > first and len(updates[-1]) == len(pattern) and
                                                  (updates[-1] == pattern).all()):
                time.sleep(0.05)
            last = updates[-1] if updates else numpy.array([])
            emit({"first": first, "updates": len(updates), "status": response.status_code, "length": len(last),
                  "equal": bool(len(last) == len(pattern) and (last == pattern).all())})
        """, {"name": ca_name(path), "length": 24576, "url": self.station.base + "/api/variables" + path})
        self.assertEqual(out["first"], 1, "the current value at the subscription")
        # 202: taken, decided after the server's bound (a busy machine); the monitor shows it in force
        self.assertIn(out["status"], (200, 202), out)
        self.assertEqual((out["length"], out["equal"]), (24576, True), out)
        self.assertEqual(binary(self.station, path)[0], [(i % 1000) * 0.5 for i in range(24576)])


# Subscribes to a status, then takes `steps`: each writes values over HTTP and waits for the status to read its
# expected value; hands back the updates with their severities and names.
STATUS_MONITOR = """
import requests
seen = []
def changed(value=None, severity=None, status=None, char_value=None, **kw):
    seen.append({"value": int(value), "severity": severity, "status": status, "text": char_value})
pv = epics.PV(ARGS["name"], callback=changed, form="ctrl")
if not pv.wait_for_connection(30):
    raise SystemExit("not connected")
ctrl = ca.get_with_metadata(pv.chid, ftype=ca.promote_type(pv.chid, use_ctrl=True), timeout=READ_TIMEOUT)
for writes, expected in ARGS["steps"]:
    start = len(seen) if writes else 0  # a step without writes awaits the value from the subscription on
    for url, value in writes:
        requests.put(url, json=value, timeout=30)
    deadline = time.time() + 60
    while time.time() < deadline and not any(s["value"] == expected for s in seen[start:]):
        time.sleep(0.05)
emit({"native": ca.field_type(pv.chid), "enum_strs": list(ctrl.get("enum_strs") or ()), "seen": seen,
      "as_string": pv.get(as_string=True, timeout=READ_TIMEOUT)})
"""
SEVERITY = {0: NO_ALARM, 1: MAJOR, 2: NO_ALARM, 3: MINOR}  # of OK, FAULT, OFF, WARNING


class StatusEnum(CaStationTest):
    """A status variable is an enum with the names OK, FAULT, OFF and WARNING; WARNING and FAULT carry an alarm
    severity."""
    prefix = "ca-status"

    def test_the_recorder_status_from_off_to_warning_to_ok(self):
        # recording into a "directory" that is a file is a WARNING; into a directory, OK
        open(os.path.join(self.station.directory, "blocked"), "w").close()
        url = self.station.base + "/api/variables/MicroDAQ/"
        out = self.client.one(STATUS_MONITOR, {"name": ca_name(RECORDER_STATUS), "steps": [
            [[], 2],
            [[[url + "directory", "blocked"], [url + "enable", True]], 3],
            [[[url + "directory", "records"]], 0]]})
        self.assertEqual(out["native"], ENUM)
        self.assertEqual(out["enum_strs"], STATUS_NAMES)
        values = [s["value"] for s in out["seen"]]
        self.assertEqual(values[0], 2, out["seen"])
        self.assertIn(3, values, out["seen"])
        self.assertEqual(values[-1], 0, out["seen"])
        self.assertLess(values.index(3), len(values) - 1)
        for update in out["seen"]:
            self.assertEqual(update["severity"], SEVERITY[update["value"]], update)
            self.assertEqual(update["status"], STATE if update["severity"] else 0, update)
            self.assertEqual(update["text"], STATUS_NAMES[update["value"]], update)
        self.assertEqual(out["as_string"], "OK")


class StatusFault(CaStationTest):
    """The controller board's initialisation fails: the ready status reads FAULT, a major alarm."""
    prefix = "ca-fault"

    def setUp(self):
        self.station = CaStation(castation.SERVER, castation.SIM, self.prefix)
        self.station.edit("initHardware.py", "sys.exit(0)", "sys.exit(1 if board == 'CtrlBoard' else 0)")
        self.station.start()
        self.client = castation.Client(self.station.ca_host, self.station.ca_port)

    def test_a_fault_is_a_major_alarm(self):
        wait_until(lambda: self.station.get(READY_STATUS)["valid"] and self.station.value(READY_STATUS) == 1, 30,
                   "the ready status FAULT")
        out = self.client.one(STATUS_MONITOR, {"name": ca_name(READY_STATUS), "steps": [[[], 1]]})
        self.assertEqual(out["enum_strs"], STATUS_NAMES)
        self.assertEqual(out["seen"][-1]["value"], 1)
        self.assertEqual((out["seen"][-1]["severity"], out["seen"][-1]["status"]), (MAJOR, STATE))
        self.assertEqual(out["as_string"], "FAULT")


PUT_AND_READ = """
pv = connected(ARGS["name"])
status = pv.put(ARGS["value"], wait=True, timeout=60)
emit({"status": status, "write": ca.write_access(pv.chid),
      "back": pv.get(use_monitor=False, timeout=READ_TIMEOUT)})
"""


class Writes(CaStationTest):
    """A caput with wait: taken (and saved), set back (the value in force is read back) or refused (unchanged)."""
    prefix = "ca-writes"

    def test_a_taken_write_is_in_force_and_saved(self):
        out = self.client.one(PUT_AND_READ, {"name": ca_name(SET_POINT), "value": 4.25})
        self.assertEqual(out, {"status": 1, "write": 1, "back": 4.25})
        self.assertEqual(self.station.value(SET_POINT), 4.25)
        self.assertEqual(self.station.stop(), 0)
        self.assertEqual(self.station.settings()[SET_POINT]["value"], 4.25)

    def test_a_value_beyond_the_limit_is_set_back_and_the_value_in_force_read_back(self):
        limit = self.station.value("/OutputVectorCorrection/totalScaleMax")
        out = self.client.one(PUT_AND_READ, {"name": ca_name(SCALE), "value": limit * 5})
        self.assertEqual(out["status"], 1)
        if out["back"] != limit:
            # decided after the server's bound (a busy machine): followed until in force
            print(f"read back {out['back']} right after the put; waiting for {limit}", file=sys.stderr)
            wait_until(lambda: self.station.value(SCALE) == limit, 60, "the kept scale")
        self.assertEqual(self.station.value(SCALE), limit)
        self.assertIn("set back to", self.station.value("/OutputVectorCorrection/Status/validationError"))
        wait_until(lambda: self.station.value(MANUAL_SCALE) == limit, 30, "the kept manual scale")
        self.assertEqual(self.station.stop(), 0)
        self.assertEqual(self.station.settings()[MANUAL_SCALE]["value"], limit)

    def test_a_refused_write_changes_nothing_and_is_not_saved(self):
        # the recorder writes its default back at start in place of the shipped empty directory
        wait_until(lambda: self.station.value(DIRECTORY), 30, "the recorder's directory")
        before = self.station.get(DIRECTORY)
        out = self.client.one(PUT_AND_READ, {"name": ca_name(DIRECTORY), "value": "../outside"})
        self.assertEqual(out["back"], before["value"])
        after = self.station.get(DIRECTORY)
        self.assertEqual((after["value"], after["version"]), (before["value"], before["version"]))
        self.assertEqual(self.station.stop(), 0)
        self.assertEqual(self.station.settings()[DIRECTORY]["value"], before["value"])


class LongStrings(CaStationTest):
    """A text longer than a CA string (39 characters) goes both ways whole through NAME.$, a char array."""
    prefix = "ca-strings"

    def test_a_long_text_is_written_and_read_whole_through_the_char_array(self):
        text = "A message to the operators that is longer than forty bytes: " + "x" * 100 + " (end)"
        out = self.client.one("""
            pv = connected(ARGS["name"] + ".$")
            status = pv.put(ARGS["text"], wait=True, timeout=60)
            whole = pv.get(as_string=True, use_monitor=False, timeout=READ_TIMEOUT)
            short = epics.caget(ARGS["name"], use_monitor=False, timeout=READ_TIMEOUT)
            emit({"status": status, "native": ca.field_type(pv.chid), "count": ca.element_count(pv.chid),
                  "string_native": ca.field_type(connected(ARGS["name"]).chid), "whole": whole, "short": short})
        """, {"name": ca_name(USER_MESSAGE), "text": text})
        self.assertEqual(out["status"], 1)
        self.assertEqual((out["native"], out["string_native"]), (CHAR, STRING))
        self.assertGreater(out["count"], len(text))
        self.assertEqual(out["whole"], text)
        # the string channel holds what fits, marked as cut where it is
        self.assertLessEqual(len(out["short"]), 39)
        self.assertTrue(text.startswith(out["short"].removesuffix("...")), out["short"])
        self.assertGreaterEqual(len(out["short"]), 30)
        self.assertEqual(self.station.value(USER_MESSAGE), text)
        # and a text written over HTTP is read whole
        other = "Written over HTTP, " + "y" * 80
        self.station.write_decided(USER_MESSAGE, other)  # in force before it is read
        out = self.client.one("""
            emit(connected(ARGS["name"] + ".$").get(as_string=True, use_monitor=False, timeout=READ_TIMEOUT))
        """, {"name": ca_name(USER_MESSAGE)})
        self.assertEqual(out, other)
        self.assertEqual(self.station.stop(), 0)
        self.assertEqual(self.station.settings()[USER_MESSAGE]["value"], other)


class Shutdown(CaStationTest):
    """SIGTERM while clients have monitors open and writes with wait going: the server ends cleanly and the clients
    see the disconnect."""
    prefix = "ca-shutdown"

    def test_sigterm_with_monitors_and_pending_writes_ends_cleanly(self):
        monitors = self.client.start("""
            updates = {}
            lost = []
            def changed(pvname=None, **kw):
                updates[pvname] = updates.get(pvname, 0) + 1
            def connection(pvname=None, conn=None, **kw):
                if not conn:
                    lost.append(pvname)
            pvs = [epics.PV(name, callback=changed, connection_callback=connection) for name in ARGS["names"]]
            deadline = time.time() + 60
            while time.time() < deadline and len(updates) < len(pvs):
                time.sleep(0.05)
            emit("subscribed")
            deadline = time.time() + 60
            while time.time() < deadline and len(set(lost)) < len(pvs):
                time.sleep(0.05)
            emit({"lost": sorted(set(lost)), "updates": updates})
        """, {"names": [ca_name(TRIGGER), ca_name(PULSING_ARRAY), ca_name(SET_POINT)]})
        writer = self.client.start("""
            pv = connected(ARGS["name"])
            emit("writing")
            puts = 0
            lost = []
            epics.PV(ARGS["name"], connection_callback=lambda conn=None, **kw: conn or lost.append(1))
            deadline = time.time() + 60
            while time.time() < deadline and not lost:
                try:
                    pv.put(4.5 + 0.25 * (puts % 2), wait=True, timeout=5)
                    puts += 1
                except Exception:
                    break
                time.sleep(0.01)
            emit({"puts": puts, "lost": bool(lost) or not pv.connected})
        """, {"name": ca_name(SET_POINT)})
        # and a circuit of the tests' own client with a monitor of every pulse
        circuit = cawire.Circuit(self.station.ca_host, self.station.ca_port)
        self.addCleanup(circuit.close)
        subscription = circuit.subscribe(circuit.create_channel(ca_name(TRIGGER)), DOUBLE)
        circuit.update(subscription)
        try:
            castation.wait_for_result(monitors, "subscribed", 90)
            castation.wait_for_result(writer, "writing", 90)
            wait_until(lambda: self.station.get(SET_POINT)["value"] in (4.5, 4.75), 60, "the first puts")
            self.assertEqual(self.station.stop(), 0, "exit status after SIGTERM with clients connected")
            self.assertTrue(circuit.closed_within(30), "the server ends its circuits")
            lost = castation.wait_for_result(monitors, None, 90)
            written = castation.wait_for_result(writer, None, 90)
        finally:
            for process in (monitors, writer):
                if process.poll() is None:
                    process.kill()
                process.wait(30)
        self.assertEqual(lost["lost"], sorted([ca_name(TRIGGER), ca_name(PULSING_ARRAY), ca_name(SET_POINT)]))
        self.assertGreater(written["puts"], 0)
        self.assertTrue(written["lost"])
        self.assertIn(self.station.settings()[SET_POINT]["value"], (4.5, 4.75))


if __name__ == "__main__":
    castation.main()
