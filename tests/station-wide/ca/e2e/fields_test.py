#!/usr/bin/python3
"""End-to-end tests of the simulated station's channels as an EPICS record's fields, through pyepics (libca): VAL,
SEVR, STAT, EGU, DESC, PREC, the display and control limits with DBE_PROPERTY when a bounding setting changes, the
precision of integers served as DOUBLE, UTF-8 text, and the name list that tessarel_xmlgen --ca-names writes.

Usage: fields_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import csv
import os
import subprocess
import sys

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import castation  # noqa: E402
from castation import CaStationTest, ca_name, wait_until  # noqa: E402

AMPLITUDE = "/Controller/SetPoint/amplitude"
OPERATIONAL = "/Controller/SetPoint/amplitudeLimitOperational"
ABSOLUTE = "/Controller/SetPoint/amplitudeLimitAbsolute"
TRIGGER = "/Server/triggerNumber"
RECORDER_STATUS = "/MicroDAQ/status"  # OFF until recording is switched on
USER_MESSAGE = "/UserVariables/Main/USER_MESSAGE"
INVALID_CANDIDATES = ("/OutputVectorCorrection/OpenLoop/Ratio/vectorSum",
                      "/OutputVectorCorrection/OpenLoop/Ratio/setPoint", "/LearningFeedForward/isLimited",
                      "/AdcBoard0/rawTrigger")
DOUBLE, ENUM, STRING, SHORT, CHAR = 6, 3, 0, 1, 4
SEVERITIES = ["NO_ALARM", "MINOR", "MAJOR", "INVALID"]

# Reads each name's value, its text, native type, count and write access.
READ_FIELDS = """
out = {}
for name in ARGS["names"]:
    pv = connected(name)
    out[name] = {"value": pv.get(use_monitor=False, timeout=READ_TIMEOUT),
                 "text": pv.get(as_string=True, use_monitor=False, timeout=READ_TIMEOUT),
                 "string": ca.get(pv.chid, ftype=dbr.STRING, timeout=READ_TIMEOUT),
                 "native": ca.field_type(pv.chid), "write": ca.write_access(pv.chid)}
    if out[name]["native"] == dbr.ENUM:
        out[name]["states"] = list(pv.get_ctrlvars(timeout=READ_TIMEOUT).get("enum_strs") or ())
    if hasattr(out[name]["value"], "tolist"):
        out[name]["value"] = out[name]["value"].tolist()
emit(out)
"""

CTRL = """
out = {}
for name in ARGS["names"]:
    pv = connected(name)
    md = ca.get_with_metadata(pv.chid, ftype=ca.promote_type(pv.chid, use_ctrl=True), timeout=READ_TIMEOUT)
    gr = raw_get(pv.chid, 21 + ca.field_type(pv.chid))["fields"]["limits"]
    out[name] = {k: md.get(k) for k in ("precision", "units", "upper_disp_limit", "lower_disp_limit",
                                          "upper_ctrl_limit", "lower_ctrl_limit", "value")}
    out[name]["gr"] = [gr["upper_disp"], gr["lower_disp"]]
    out[name]["text"] = pv.get(as_string=True, use_monitor=False, timeout=READ_TIMEOUT)
    if hasattr(out[name]["value"], "tolist"):
        out[name]["value"] = out[name]["value"].tolist()
emit(out)
"""


def listing(station):
    return requests.get(station.base + "/api/variables", timeout=30).json()["variables"]


class RecordFields(CaStationTest):
    """NAME.VAL is the value; SEVR and STAT are ENUMs with EPICS's menu strings; EGU, DESC and PREC are there; the
    limit fields exist where the variable has limits."""
    prefix = "ca-fields"

    def test_the_fields_of_a_setting(self):
        variable = next(v for v in listing(self.station) if v["path"] == AMPLITUDE)
        name = ca_name(AMPLITUDE)
        value = self.station.value(AMPLITUDE)
        limit = self.station.value(OPERATIONAL)
        fields = ["", ".VAL", ".SEVR", ".STAT", ".EGU", ".DESC", ".PREC", ".HOPR", ".LOPR", ".DRVH", ".DRVL"]
        out = self.client.one(READ_FIELDS, {"names": [name + f for f in fields]})
        self.assertEqual({k: out[name + ".VAL"][k] for k in ("value", "native", "write")},
                         {"value": value, "native": DOUBLE, "write": 1})
        self.assertEqual(out[name]["value"], value)
        for field in (".SEVR", ".STAT"):
            with self.subTest(field=field):
                self.assertEqual((out[name + field]["native"], out[name + field]["value"], out[name + field]["text"],
                                  out[name + field]["write"]), (ENUM, 0, "NO_ALARM", 0))
        self.assertEqual(out[name + ".SEVR"]["states"], SEVERITIES)
        self.assertEqual(out[name + ".STAT"]["states"][:10], ["NO_ALARM", "READ", "WRITE", "HIHI", "HIGH", "LOLO",
                                                              "LOW", "STATE", "COS", "COMM"])
        self.assertEqual((out[name + ".EGU"]["value"], out[name + ".DESC"]["value"]),
                         (variable["unit"], variable["description"]))
        self.assertEqual((out[name + ".PREC"]["native"], out[name + ".PREC"]["value"]), (SHORT, 6))
        for field, expected in ((".HOPR", limit), (".LOPR", 0.0), (".DRVH", limit), (".DRVL", 0.0)):
            with self.subTest(field=field):
                self.assertEqual((out[name + field]["native"], out[name + field]["value"],
                                  out[name + field]["write"]), (DOUBLE, expected, 0))

    def test_severity_and_status_follow_the_alarm_of_the_value(self):
        def invalid():
            for path in INVALID_CANDIDATES:
                if self.station.get(path)["valid"] is False:
                    return path
            return None
        path = wait_until(invalid, 30, f"one of {INVALID_CANDIDATES} not valid")
        before = self.station.get(path)
        names = [ca_name(path) + ".SEVR", ca_name(path) + ".STAT", ca_name(RECORDER_STATUS) + ".SEVR"]
        out = self.client.one(READ_FIELDS, {"names": names})
        after = self.station.get(path)
        if after["version"] != before["version"] or after["valid"]:
            self.skipTest(f"{path} changed during the reads")
        self.assertEqual((out[names[0]]["value"], out[names[0]]["text"]), (3, "INVALID"))
        # a variable without a value yet is undefined; a value marked invalid has lost its source (GR and CTRL
        # carry the first 16 status names, as EPICS's do; DBR_STRING gives every one)
        self.assertEqual((out[names[1]]["value"], out[names[1]]["string"]),
                         (17, "UDF") if before["version"] == 0 else (9, "COMM"))
        # the recorder's status OFF is no alarm
        self.assertEqual(self.station.value(RECORDER_STATUS), 2)
        self.assertEqual(out[names[2]]["text"], "NO_ALARM")

    def test_a_severity_monitor_follows_a_status_into_warning(self):
        open(os.path.join(self.station.directory, "blocked"), "w").close()
        watcher = self.client.start("""
            seen = []
            pv = epics.PV(ARGS["name"], callback=lambda char_value=None, **kw: seen.append(char_value), form="ctrl")
            deadline = time.time() + 60
            while not seen and time.time() < deadline:
                time.sleep(0.05)
            emit(seen)
            while "MINOR" not in seen and time.time() < deadline + 60:
                time.sleep(0.05)
            emit(seen)
        """, {"name": ca_name(RECORDER_STATUS) + ".SEVR"})
        try:
            self.assertEqual(castation.wait_for_result(watcher, None, 90), ["NO_ALARM"])
            # recording into a "directory" that is a file is a WARNING: a minor alarm
            self.station.put("/MicroDAQ/directory", "blocked")
            self.station.put("/MicroDAQ/enable", True)
            seen = castation.wait_for_result(watcher, None, 150)
        finally:
            if watcher.poll() is None:
                watcher.kill()
            watcher.wait(30)
        self.assertEqual(seen[-1], "MINOR", seen)
        # one update per change of the alarm, not one per value of the status
        self.assertEqual(len(seen), len([a for i, a in enumerate(seen) if i == 0 or seen[i - 1] != a]), seen)

    def test_a_unit_longer_than_seven_characters_is_whole_in_egu(self):
        long_units = [v for v in listing(self.station) if len(v["unit"].encode()) > 7][:3]
        self.assertTrue(long_units, "the station has units longer than 7 characters")
        names = [ca_name(v["path"]) for v in long_units]
        out = self.client.one(READ_FIELDS, {"names": [n + ".EGU" for n in names]})
        ctrl = self.client.one(CTRL, {"names": names})
        for variable, name in zip(long_units, names):
            with self.subTest(path=variable["path"]):
                self.assertEqual(out[name + ".EGU"]["value"], variable["unit"])
                self.assertTrue(variable["unit"].startswith(ctrl[name]["units"]))
                self.assertLessEqual(len(ctrl[name]["units"].encode()), 7)


class Limits(CaStationTest):
    """GR and CTRL carry the range the station holds a setting to; a range bounded by another setting follows it,
    with DBE_PROPERTY; a variable without a range keeps 0/0."""
    prefix = "ca-limits"

    def test_the_amplitude_is_bounded_by_its_operational_limit_and_that_by_the_absolute_one(self):
        out = self.client.one(CTRL, {"names": [ca_name(AMPLITUDE), ca_name(OPERATIONAL), ca_name(TRIGGER)]})
        operational, absolute = self.station.value(OPERATIONAL), self.station.value(ABSOLUTE)
        for path, high in ((AMPLITUDE, operational), (OPERATIONAL, absolute)):
            with self.subTest(path=path):
                got = out[ca_name(path)]
                self.assertEqual([got["upper_disp_limit"], got["lower_disp_limit"], got["upper_ctrl_limit"],
                                  got["lower_ctrl_limit"]], [high, 0.0, high, 0.0])
                self.assertEqual(got["gr"], [high, 0.0])
        # a counter has no range
        trigger = out[ca_name(TRIGGER)]
        self.assertEqual([trigger["upper_disp_limit"], trigger["lower_disp_limit"], trigger["upper_ctrl_limit"],
                          trigger["lower_ctrl_limit"]], [0.0, 0.0, 0.0, 0.0])

    def test_a_change_of_the_bounding_setting_is_a_property_event_with_the_new_limits(self):
        before = self.station.value(OPERATIONAL)
        new = before + 1.5
        self.assertLessEqual(new, self.station.value(ABSOLUTE))
        watcher = self.client.start("""
            updates, hopr, plain = [], [], []
            def property_event(value=None, **kw):
                updates.append([float(value), kw.get("upper_ctrl_limit"), kw.get("upper_disp_limit")])
            chid = connected(ARGS["name"]).chid
            ca.create_subscription(chid, use_ctrl=True, mask=dbr.DBE_PROPERTY, callback=property_event)
            field = epics.PV(ARGS["name"] + ".HOPR", callback=lambda value=None, **kw: hopr.append(value))
            deadline = time.time() + 60
            while (not updates or not hopr) and time.time() < deadline:
                time.sleep(0.05)
            emit({"updates": updates, "hopr": hopr})
            while (len(updates) < 2 or hopr[-1] != ARGS["new"]) and time.time() < deadline + 60:
                time.sleep(0.05)
            emit({"updates": updates, "hopr": hopr})
        """, {"name": ca_name(AMPLITUDE), "new": new})
        try:
            first = castation.wait_for_result(watcher, None, 90)
            self.station.write_decided(OPERATIONAL, new)
            last = castation.wait_for_result(watcher, None, 150)
        finally:
            if watcher.poll() is None:
                watcher.kill()
            watcher.wait(30)
        value = self.station.value(AMPLITUDE)
        self.assertEqual(first["updates"], [[value, before, before]])
        self.assertEqual(first["hopr"], [before])
        self.assertEqual(last["updates"][-1], [value, new, new], last)
        self.assertEqual(last["hopr"][-1], new)


class Precision(CaStationTest):
    """Integers served as DOUBLE carry precision 0: a counter reads "2048", not "2048.000000"."""
    prefix = "ca-precision"

    def test_integers_served_as_double_have_precision_zero_and_floating_point_six(self):
        out = self.client.one(CTRL, {"names": [ca_name(TRIGGER), ca_name(AMPLITUDE)]})
        trigger = out[ca_name(TRIGGER)]
        self.assertEqual(trigger["precision"], 0)
        self.assertRegex(trigger["text"], r"^\d+$")
        self.assertEqual(out[ca_name(AMPLITUDE)]["precision"], 6)
        fields = self.client.one(READ_FIELDS, {"names": [ca_name(TRIGGER) + ".PREC"]})
        self.assertEqual(fields[ca_name(TRIGGER) + ".PREC"]["value"], 0)


class Utf8(CaStationTest):
    """Text is UTF-8 both ways: on the STRING channel as pyepics writes and reads a Python string, on NAME.$ as
    UTF-8 bytes."""
    prefix = "ca-utf8"

    def test_text_written_and_read_as_utf8(self):
        out = self.client.one("""
            import numpy
            string = connected(ARGS["name"])
            whole = connected(ARGS["name"] + ".$")
            out = {"string": string.put("üüü", wait=True, timeout=60)}
            out["after_string"] = epics.caget(ARGS["name"], use_monitor=False, timeout=READ_TIMEOUT)
            text = "Grüße, " + "Ω" * 30 + " – the end"
            out["whole"] = whole.put(numpy.frombuffer(text.encode(), dtype=numpy.uint8), wait=True, timeout=60)
            out["after_whole"] = bytes(whole.get(use_monitor=False, timeout=READ_TIMEOUT)).split(b"\\0")[0].decode()
            out["text"] = text
            emit(out)
        """, {"name": ca_name(USER_MESSAGE)})
        self.assertEqual((out["string"], out["whole"]), (1, 1))
        self.assertEqual(out["after_string"], "üüü")
        self.assertEqual(out["after_whole"], out["text"])
        self.assertEqual(self.station.value(USER_MESSAGE), out["text"])
        # written over HTTP, read intact over both channels
        self.station.write_decided(USER_MESSAGE, "grüße")
        out = self.client.one("""
            emit({"string": epics.caget(ARGS["name"], use_monitor=False, timeout=READ_TIMEOUT),
                  "whole": bytes(connected(ARGS["name"] + ".$").get(use_monitor=False)).split(b"\\0")[0].decode()})
        """, {"name": ca_name(USER_MESSAGE)})
        self.assertEqual(out, {"string": "grüße", "whole": "grüße"})

    def test_bytes_that_are_not_utf8_are_refused_and_change_nothing(self):
        self.station.write_decided(USER_MESSAGE, "kept")
        out = self.client.one("""
            import numpy
            whole = connected(ARGS["name"] + ".$")
            whole.put(numpy.array([0x67, 0x72, 0xFC, 0xDF, 0x65, 0], dtype=numpy.uint8), wait=True, timeout=60)
            emit(bytes(whole.get(use_monitor=False, timeout=READ_TIMEOUT)).split(b"\\0")[0].decode())
        """, {"name": ca_name(USER_MESSAGE)})
        self.assertEqual(out, "kept")
        self.assertEqual(self.station.value(USER_MESSAGE), "kept")


class NameList(CaStationTest):
    """tessarel_xmlgen --ca-names writes every name the server serves, fields included, with its type, count, unit
    and access, and a request file of the saved settings; libca finds every one of them as listed."""
    prefix = "ca-names"

    def test_every_listed_name_is_served_as_listed(self):
        generator = os.path.join(os.path.dirname(os.path.abspath(castation.SERVER)), "tessarel_xmlgen")
        run = subprocess.run([generator, "--ca-names"], cwd=self.station.directory, capture_output=True, text=True,
                             timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.station.directory, "tessarel_ca_names.txt")) as f:
            names = f.read().splitlines()
        with open(os.path.join(self.station.directory, "tessarel_ca_names.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        with open(os.path.join(self.station.directory, "tessarel_settings.req")) as f:
            requested = [line for line in f.read().splitlines() if line and not line.startswith("#")]
        self.assertEqual([r["name"] for r in rows], names)
        self.assertEqual(len(set(names)), len(names))
        variables = listing(self.station)
        for variable in variables:
            for field in ("", ".VAL", ".SEVR", ".STAT", ".EGU", ".DESC", ".PREC"):
                self.assertIn(ca_name(variable["path"]) + field, names)
        for field in (".HOPR", ".LOPR", ".DRVH", ".DRVL"):
            self.assertIn(ca_name(AMPLITUDE) + field, names)
        types = {"STRING": STRING, "SHORT": SHORT, "FLOAT": 2, "ENUM": ENUM, "CHAR": CHAR, "LONG": 5,
                 "DOUBLE": DOUBLE}
        out = self.client.one("""
            with open(ARGS["names"]) as f:
                names = f.read().splitlines()
            chids = {name: ca.create_channel(name, connect=False, auto_cb=False) for name in names}
            deadline = time.time() + 240
            missing = list(chids)
            while missing and time.time() < deadline:
                ca.poll(0.05, 0.5)
                missing = [n for n in missing if not ca.isConnected(chids[n])]
            emit({"missing": missing,
                  "served": {n: [ca.field_type(c), ca.element_count(c), ca.write_access(c)]
                             for n, c in chids.items() if ca.isConnected(c)}})
        """, {"names": os.path.join(self.station.directory, "tessarel_ca_names.txt")}, timeout=400)
        self.assertEqual(out["missing"], [])
        by_path = {ca_name(v["path"]): v for v in variables}
        for row in rows:
            with self.subTest(name=row["name"]):
                served = out["served"][row["name"]]
                self.assertEqual(served, [types[row["type"]], int(row["count"]),
                                          1 if row["access"] == "read/write" else 0])
                base = row["name"].split(".")[0]
                if row["name"] == base or row["name"].endswith((".VAL", ".HOPR")):
                    self.assertEqual(row["unit"], by_path[base]["unit"])
        # the request file: the settings the station saves (at its stop, the settings in force), as writable names
        self.assertEqual(self.station.stop(), 0)
        saved = self.station.settings()
        writable = {r["name"] for r in rows if r["access"] == "read/write"}
        self.assertTrue(set(requested) <= writable)
        self.assertIn(ca_name(AMPLITUDE), requested)
        self.assertIn(ca_name(USER_MESSAGE) + ".$", requested)
        self.assertNotIn(ca_name(TRIGGER), requested)
        requested_paths = {"/" + n.removeprefix(castation.PREFIX).removesuffix(".$").replace(":", "/")
                           for n in requested}
        # every setting the station saves that a client may write is requested (records that only the station
        # writes, such as counters it keeps across restarts, are saved but not written by a client)
        writable_paths = {v["path"] for v in variables if ca_name(v["path"]) in writable}
        self.assertEqual(set(saved) & writable_paths - requested_paths, set())
        self.assertGreater(len(requested_paths), 100)


if __name__ == "__main__":
    castation.main()
