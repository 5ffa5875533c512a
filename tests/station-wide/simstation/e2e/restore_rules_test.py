#!/usr/bin/python3
"""End-to-end tests of what the station makes of settings restored at start that break a module's rules: the real
server on a copy of config/sim whose settings file has one entry edited (its checksum then no longer matches: the
server reports the file damaged and uses its well-formed entries).

A restored value is held to the rules that the same value written at run time meets: the value that breaks a rule
gives way to the module's start value (never the limit it breaks), the variable and the saved file show the value
in force, a warning names the path and the value, nothing else changes, and the station starts and runs.

Usage: restore_rules_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import json
import os
import sys
import unittest

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import Station, wait_until  # noqa: E402

SERVER = None
SIM = None

SETTINGS_FILE = "tessarel_settings.json"
CONTROLLER = "/Controller"
# the shipped pulse: 20 + 509 + 400 us at 1.80556 MHz in a table of 2048 samples
SAMPLES_PER_US = 65.0 / 36.0


def no_gain_on_the_board(table):
    return all(g == 0 for g in table)


def a_pulse_with_its_shipped_flat_top(table):
    # the feed-forward drives the filling and the flat-top: (509 + 400) us of samples, not a flat-top of 1 us
    return sum(1 for a in table if a > 0) > (509 + 300) * SAMPLES_PER_US


def a_table_that_passes_the_signal(table):
    # a table of one element reads as a number
    entries = table if isinstance(table, list) else [table]
    return any(entry > 0 for entry in entries)


def no_set_point(table):
    return all(a == 0 for a in table)


def a_set_point(table):
    return any(a > 0 for a in table)


class Case:
    """One edited entry (or several) of the settings file, what must be in force (and saved) then, what a table must
    show, and what the warning names."""

    def __init__(self, name, restored, in_force, tables=(), warning=(), absent=()):
        self.name = name
        self.restored = restored
        self.in_force = in_force
        self.tables = tables
        self.warning = warning
        # what the log must not hold: a module that computed with the refused value before it gave way
        self.absent = absent


# a module that built with a pulse it cannot hold reports an index out of range
NO_INDEX_REPORTS = ["safe_assert", "notify developer"]


def refused_pulse(name, found, kept):
    """A pulse timing that the pulse cannot hold: it gives way before any module builds with it."""
    return Case(f"a {name} of {found} us gives way before the gain table builds with it",
                {CONTROLLER + "/PulseShape/" + name: found},
                {CONTROLLER + "/PulseShape/" + name: kept, CONTROLLER + "/GainTable/errorMessage": ""},
                [(CONTROLLER + "/FeedBack/Gain/Table/I", lambda table: any(g > 0 for g in table))],
                [f"/PulseShape/{name} {found:g} replaced by its default {kept:g}: Pulse shape parameters violate "
                 "maximum pulse length."],
                NO_INDEX_REPORTS)


def refused_rotation(path, found):
    """A rotation scale whose tables the registers cannot hold: it gives way to the identity, scale 1, which the
    station runs with (a scale of 0 would silence the signal)."""
    return Case(f"{path} {found:g} gives way to the scale 1",
                {path: found},
                {path: 1.0},
                [(path.rsplit("/", 1)[0] + "/cosineTable", a_table_that_passes_the_signal)],
                [f"{path} {found:g} replaced by its default 1: tables refused: ", "entries beyond register"])


CASES = [
    Case("a negative gain magnitude gives way to 0: no negative gain reaches the board",
         {CONTROLLER + "/FeedBack/Gain/magnitude": -1.0},
         {CONTROLLER + "/FeedBack/Gain/magnitude": 0.0},
         [(CONTROLLER + "/FeedBack/Gain/Table/I", no_gain_on_the_board)],
         ["/FeedBack/Gain/magnitude -1 replaced by its default 0"]),
    Case("a set-point amplitude above its limits gives way, never the limits",
         {CONTROLLER + "/SetPoint/amplitude": 50.0},
         {CONTROLLER + "/SetPoint/amplitude": 0.0, CONTROLLER + "/SetPoint/power": 0.0,
          CONTROLLER + "/SetPoint/amplitudeLimitOperational": 10.0,
          CONTROLLER + "/SetPoint/amplitudeLimitAbsolute": 20.0},
         [(CONTROLLER + "/SetPoint/Table/amplitude", no_set_point)],
         ["/SetPoint/amplitude 50 replaced by its default 0: Setpoint amplitude exceeds amplitude limit."]),
    # a limit that breaks its own rule gives way to the most restrictive limit that leaves what it limits as it is
    Case("a negative operational limit gives way to the amplitude it limits",
         {CONTROLLER + "/SetPoint/amplitudeLimitOperational": -1e6},
         {CONTROLLER + "/SetPoint/amplitudeLimitOperational": 5.0, CONTROLLER + "/SetPoint/amplitude": 5.0,
          CONTROLLER + "/SetPoint/amplitudeLimitAbsolute": 20.0, CONTROLLER + "/SetPoint/power": 25.0},
         [(CONTROLLER + "/SetPoint/Table/amplitude", a_set_point)],
         ["/SetPoint/amplitudeLimitOperational -1e+06 replaced by its default 5"]),
    Case("a negative absolute limit gives way to the operational limit",
         {CONTROLLER + "/SetPoint/amplitudeLimitAbsolute": -1e6},
         {CONTROLLER + "/SetPoint/amplitudeLimitAbsolute": 10.0,
          CONTROLLER + "/SetPoint/amplitudeLimitOperational": 10.0, CONTROLLER + "/SetPoint/amplitude": 5.0},
         [(CONTROLLER + "/SetPoint/Table/amplitude", a_set_point)],
         ["/SetPoint/amplitudeLimitAbsolute -1e+06 replaced by its default 10"]),
    Case("a negative set-point amplitude gives way, and every module gets its first values",
         {CONTROLLER + "/SetPoint/amplitude": -1e6},
         {CONTROLLER + "/SetPoint/amplitude": 0.0, CONTROLLER + "/SetPoint/power": 0.0,
          CONTROLLER + "/Output/Calibration/scale": 0.002, CONTROLLER + "/Output/Calibration/angle": 0.0,
          "/OutputVectorCorrection/manualRatio": 0.5},
         [(CONTROLLER + "/SetPoint/Table/amplitude", no_set_point),
          (CONTROLLER + "/FeedForward/Table/amplitude", lambda table: len(table) == 2048)],
         ["/SetPoint/amplitude -1e+06 replaced by its default 0"]),
    Case("a feed-forward delay before the pulse gives way, the flat-top stays",
         {CONTROLLER + "/FeedForward/delay": -30.0},
         {CONTROLLER + "/FeedForward/delay": 0.0, CONTROLLER + "/PulseShape/flattopDuration": 400.0},
         [(CONTROLLER + "/FeedForward/Table/amplitude", a_pulse_with_its_shipped_flat_top)],
         ["/FeedForward/delay -30 replaced by its default 0"]),
    Case("a manual output scale above totalScaleMax is limited, and the ratio is taken at the limited scale",
         {CONTROLLER + "/Output/Calibration/Manual/scale": 0.01},
         {CONTROLLER + "/Output/Calibration/Manual/scale": 0.004, CONTROLLER + "/Output/Calibration/scale": 0.004,
          "/OutputVectorCorrection/manualRatio": 0.5},
         [],
         ["scale 0.01 set back to 0.004"]),
    Case("a negative manual output scale gives way to the nearest scale at which the ratio holds",
         {CONTROLLER + "/Output/Calibration/Manual/scale": -1e6},
         {CONTROLLER + "/Output/Calibration/Manual/scale": 0.001, CONTROLLER + "/Output/Calibration/scale": 0.001,
          "/OutputVectorCorrection/manualRatio": 0.5},
         [],
         ["scale -1000000 set back to 0.001"]),
    Case("an ADC delay beyond the firmware's range gives way to the start delay 0",
         {"/AdcBoard0/Channel0/delay": 300},
         {"/AdcBoard0/Channel0/delay": 0},
         [],
         ["ADC FIFO delay 300 for ", "the firmware takes the start delay 0"]),
    Case("a filter request that gives no filter gives way to no filter",
         {"/AdcBoard0/Channel2/Filter/type": 2, "/AdcBoard0/Channel2/Filter/frequency": 1e30},
         {"/AdcBoard0/Channel2/Filter/type": 0, "/AdcBoard0/Channel2/Filter/frequency": 1e30},
         [("/AdcBoard0/Channel2/Filter/coefficients", lambda coefficients: coefficients == [0, 0, 1, 0, 0])],
         ["/AdcBoard0/Channel2/Filter/type 2 replaced by its start value 0"]),
    Case("an unknown gain-scheduling function gives way to none",
         {CONTROLLER + "/FeedBack/Gain/Scheduling/functionSelect": 3},
         {CONTROLLER + "/FeedBack/Gain/Scheduling/functionSelect": 0},
         [],
         ["/Scheduling/functionSelect 3 replaced by its default 0"]),
    Case("a flat-top that the pulse cannot hold gives way; the decimation stays and the station starts",
         {CONTROLLER + "/PulseShape/flattopDuration": 5000.0},
         {CONTROLLER + "/PulseShape/flattopDuration": 1.0, CONTROLLER + "/PulseShape/fillingDuration": 509.0,
          CONTROLLER + "/PulseShape/delay": 20.0, CONTROLLER + "/FeedBack/Gain/delay": 0.0},
         [(CONTROLLER + "/SetPoint/Table/amplitude", a_set_point)],
         ["/PulseShape/flattopDuration 5000 replaced by its default 1"]),
    Case("a filling that the pulse cannot hold gives way",
         {CONTROLLER + "/PulseShape/fillingDuration": 2000.0},
         {CONTROLLER + "/PulseShape/fillingDuration": 0.0, CONTROLLER + "/PulseShape/delay": 20.0,
          CONTROLLER + "/PulseShape/flattopDuration": 400.0},
         [],
         ["/PulseShape/fillingDuration 2000 replaced by its default 0: Pulse shape parameters violate maximum pulse "
          "length."]),
    Case("a pulse delay that the pulse cannot hold gives way",
         {CONTROLLER + "/PulseShape/delay": 2000.0},
         {CONTROLLER + "/PulseShape/delay": 0.0, CONTROLLER + "/PulseShape/fillingDuration": 509.0,
          CONTROLLER + "/PulseShape/flattopDuration": 400.0},
         [],
         ["/PulseShape/delay 2000 replaced by its default 0"]),
    # the shipped maximum 0.004 stays: the minimum gives way to its start value 0.1 lowered to the scales it limits
    # (the manual scale 0.002 and scale x ratio 0.001), and nothing else moves
    Case("an output scaling minimum above the maximum gives way below the scales it limits",
         {"/OutputVectorCorrection/totalScaleMin": 1e9},
         {"/OutputVectorCorrection/totalScaleMin": 0.001, "/OutputVectorCorrection/totalScaleMax": 0.004,
          CONTROLLER + "/Output/Calibration/Manual/scale": 0.002, "/OutputVectorCorrection/manualRatio": 0.5},
         [],
         ["/OutputVectorCorrection/totalScaleMin 1e+09 replaced by its default 0.001"]),
    Case("a negative output scaling minimum gives way as one above the maximum does",
         {"/OutputVectorCorrection/totalScaleMin": -1e6},
         {"/OutputVectorCorrection/totalScaleMin": 0.001, "/OutputVectorCorrection/totalScaleMax": 0.004,
          CONTROLLER + "/Output/Calibration/Manual/scale": 0.002, "/OutputVectorCorrection/manualRatio": 0.5},
         [],
         ["/OutputVectorCorrection/totalScaleMin -1e+06 replaced by its default 0.001: Minimum total scaling must be "
          "bigger than zero."]),
    refused_pulse("flattopDuration", 1e9, 1.0),
    refused_pulse("fillingDuration", 4000.0, 0.0),
    refused_pulse("delay", 4000.0, 0.0),
    *[refused_rotation(path, found)
      for path in ["/AdcBoard0/Channel0/Calibration/scale", "/AdcBoard0/Channel3/Calibration/scale",
                   "/BeamLoadingCompensation/Rotation/scale", CONTROLLER + "/VectorSum/Calibration/scale"]
      for found in (-1e6, 1e9)],
    Case("the four ADC channels' scales of 1e9 give way to 1 each",
         {f"/AdcBoard0/Channel{j}/Calibration/scale": 1e9 for j in range(4)},
         {f"/AdcBoard0/Channel{j}/Calibration/scale": 1.0 for j in range(4)},
         [],
         [f"/AdcBoard0/Channel{j}/Calibration/scale 1e+09 replaced by its default 1: tables refused: "
          for j in range(4)]),
    Case("a negative set-point power gives way to the power of the amplitude in force",
         {CONTROLLER + "/SetPoint/power": -1e6},
         {CONTROLLER + "/SetPoint/power": 25.0, CONTROLLER + "/SetPoint/amplitude": 5.0},
         [(CONTROLLER + "/SetPoint/Table/amplitude", a_set_point)],
         ["/SetPoint/power -1e+06 replaced by its default 25: Setpoint power must not be negative. The power "
          "follows the set-point amplitude 5 in force"]),
    Case("an averaging window that leaves the pulse gives way to the start window",
         {"/OutputVectorCorrection/OpenLoop/Ratio/AveragingWindow/length": 1000000},
         {"/OutputVectorCorrection/OpenLoop/Ratio/AveragingWindow/length": 1},
         [],
         ["length 1000000 set back to 1: the restored window lies out of range"]),
    # the register holds -32 to 32: the table of the magnitude in force (0) goes to the board
    Case("a gain magnitude that the gain table's register refuses gives way to 0",
         {CONTROLLER + "/FeedBack/Gain/magnitude": 1e9},
         {CONTROLLER + "/FeedBack/Gain/magnitude": 0.0},
         [(CONTROLLER + "/FeedBack/Gain/Table/I", no_gain_on_the_board)],
         ["/FeedBack/Gain/magnitude 1e+09 replaced by its default 0: Table /Controller/FeedBack/Gain/Table refused"]),
    Case("a vector-sum bit shift out of range gives way to no shift, and the tables reach the board",
         {"/Configuration/vectorSumBitShift": 250},
         {"/Configuration/vectorSumBitShift": 0},
         [(CONTROLLER + "/FeedForward/Table/I", lambda table: any(i != 0 for i in table))],
         ["/Configuration/vectorSumBitShift 250 replaced by its default 0: VS bit shift was out of range."]),
    # 206 us more puts the gain's flat-top end on sample 2048, one past the table
    Case("a gain delay that the gain table cannot fit gives way; the decimation stays",
         {CONTROLLER + "/FeedBack/Gain/delay": 206.0},
         {CONTROLLER + "/FeedBack/Gain/delay": 0.0, CONTROLLER + "/PulseShape/flattopDuration": 400.0},
         [(CONTROLLER + "/FeedBack/Gain/Table/I", lambda table: any(g > 0 for g in table))],
         ["/FeedBack/Gain/delay 206 replaced by its default 0"]),
]


class RestoredValuesMeetTheRules(unittest.TestCase):
    maxDiff = None

    def test_each_restored_value_that_breaks_a_rule_gives_way(self):
        with open(os.path.join(SIM, SETTINGS_FILE)) as f:
            shipped = json.load(f)
        # what the shipped settings save as once in force (a 0 that means a default is saved as the default)
        reference = {}
        self.assertIsNone(self.check(Case("the shipped settings", {}, {}), shipped, reference))
        failures = []
        for case in CASES:
            failure = self.check(case, shipped, reference)
            if failure:
                failures.append(failure)
        self.assertEqual(failures, [])

    def check(self, case, shipped, reference):
        """None when the case holds, else what went wrong; fills an empty `reference` with the saved settings."""
        station = Station(SERVER, SIM, "restore-rules")
        edited = json.loads(json.dumps(shipped))
        for path, value in case.restored.items():
            self.assertIn(path, edited["settings"], f"{case.name}: the shipped file has {path}")
            edited["settings"][path]["value"] = value
        with open(os.path.join(station.directory, SETTINGS_FILE), "w") as f:
            json.dump(edited, f)
        try:
            station.start()
            wait_until(lambda: (station.trigger() or 0) >= 3, 120, f"{case.name}: the first pulses")
            for path, value in case.in_force.items():
                wait_until(lambda: station.value(path) == value, 30, f"{case.name}: {path} {value} in force")
            for path, holds in case.tables:
                wait_until(lambda: holds(station.value(path) or []), 30, f"{case.name}: {path}")

            def saved():
                try:
                    with open(os.path.join(station.directory, SETTINGS_FILE)) as f:
                        return json.load(f)["settings"]
                except (OSError, ValueError):
                    return {}  # between two saves

            def saved_in_force():
                settings = saved()
                return all(settings.get(path, {}).get("value") == value for path, value in case.in_force.items()
                           if path in shipped["settings"])

            wait_until(saved_in_force, 30, f"{case.name}: the values in force saved")
            if not reference:
                # the shipped settings as saved once in force (a 0 that means a default is saved as the default)
                with requests.Session() as session:
                    def saved_as_in_force():
                        settings = saved()
                        # the recorder writes its defaults back in place of the shipped 0s once it has started
                        if settings.get("/MicroDAQ/directory", {}).get("value") in (None, ""):
                            return None
                        in_force = {path: session.get(station.base + "/api/variables" + path, timeout=10).json()
                                    for path in settings}
                        # settings of paths that this configuration does not build are kept as they are
                        return settings if all(answer["value"] == settings[path]["value"]
                                               for path, answer in in_force.items() if "value" in answer) else None

                    reference.update(wait_until(saved_as_in_force, 60, "the saved settings in force"))

            # nothing else changed because of it: every other setting as the shipped file saves it
            def others():
                return {path: entry["value"] for path, entry in saved().items()
                        if path in reference and path not in case.in_force and path not in case.restored
                        and entry["value"] != reference[path]["value"]}

            try:
                wait_until(lambda: not others(), 30, f"{case.name}: the other settings as shipped")
            except AssertionError:
                self.fail(f"{case.name}: settings changed besides the refused one: {others()}")
            output = station.output()
            for part in case.warning:
                self.assertIn(part, output, f"{case.name}: the warning; log in {station.directory}")
            for part in case.absent:
                self.assertNotIn(part, output, f"{case.name}: a module computed with the refused value; log in "
                                               f"{station.directory}")
        except AssertionError as error:
            station.stop()
            return f"{error} (log in {station.directory})"
        status = station.stop()
        if status != 0:
            return f"{case.name}: server exit status {status} (log in {station.directory})"
        station.remove()
        return None


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
