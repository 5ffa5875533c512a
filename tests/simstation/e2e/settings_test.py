#!/usr/bin/python3
"""End-to-end tests of what the simulated station keeps across its starts: the real server on a copy of config/sim,
started, written to, stopped and started again as an operator or a supervisor would.

- strings longer than a string variable holds are refused, so no write makes the settings file unreadable;
- a write that comes right after the server answers is not undone by the modules' start;
- the simulated cavity starts with its restored settings;
- SIGTERM ends the server cleanly whenever it comes once the program runs (its libraries are loaded), also while
  the station is being built;
- settings of variables that the configuration does not build are kept for when they come back.

Usage: settings_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import Station, wait_until  # noqa: E402

SERVER = None
SIM = None

SETTINGS_FILE = "tessarel_settings.json"


class StationRuns(unittest.TestCase):
    """A copy of config/sim started and stopped by the test; the copy is removed when every run ended with 0."""

    def setUp(self):
        self.station = Station(SERVER, SIM, "settings")

    def tearDown(self):
        status = self.station.stop()
        if status == 0:
            self.station.remove()
        self.assertEqual(status, 0, f"server exit status; log in {self.station.directory}")

    def restart(self):
        self.assertEqual(self.station.stop(), 0, f"server exit status; log in {self.station.directory}")
        self.station.start()

    def saved(self):
        with open(os.path.join(self.station.directory, SETTINGS_FILE)) as f:
            return json.load(f)["settings"]

    def set_aside(self):
        return [name for name in os.listdir(self.station.directory) if ".damaged-" in name]


class StringLimit(StationRuns):
    def test_strings_beyond_the_limit_are_refused_and_the_settings_survive_a_restart(self):
        self.station.start()
        url = self.station.base + "/api/variables/UserVariables/Main/"
        for name in ("USER_MESSAGE", "LOC_RACK", "LOC_MOD"):
            response = requests.put(url + name, json="x" * (6 << 20), timeout=30)
            self.assertEqual(response.status_code, 413, f"{name}: {response.text[:300]}")
            self.assertIn("at most 65536 bytes", response.json()["error"])
        # the longest string a variable holds is taken
        longest = "y" * 65536
        self.station.put("/UserVariables/Main/USER_MESSAGE", longest)
        self.station.put("/Controller/SetPoint/amplitude", 4.5)
        self.restart()
        self.assertEqual(self.station.value("/UserVariables/Main/USER_MESSAGE"), longest)
        self.assertEqual(self.station.value("/Controller/SetPoint/amplitude"), 4.5)
        self.assertEqual(self.set_aside(), [], "the settings file was read back whole")


class WritesAtStart(StationRuns):
    STARTS = 12

    def test_a_write_right_after_the_first_answer_is_kept(self):
        switches = ("/Controller/FeedForward/enable", "/Controller/FeedBack/enable")
        for start in range(self.STARTS):
            self.station.start()
            self.station.get("/Server/triggerNumber")
            for enable in switches:
                response = requests.put(self.station.base + "/api/variables" + enable, json=True, timeout=10)
                # accepted; the modules that decide about it may not run yet (202: their decision is pending)
                self.assertIn(response.status_code, (200, 202), response.text)
            for enable in switches:
                wait_until(lambda: self.station.value(enable + "_actual") is True, 20, f"{enable} to switch on")
            # past the modules' start: what was written stays
            time.sleep(0.5)
            for enable in switches:
                self.assertIs(self.station.value(enable), True, f"{enable}, start {start}")
                self.assertIs(self.station.value(enable + "_actual"), True, f"{enable}, start {start}")
            # every start switches both off first, also when they were on at the last stop
            self.assertEqual(self.station.stop(), 0, f"start {start}; log in {self.station.directory}")


class ModelSettings(StationRuns):
    def test_the_cavity_starts_with_its_restored_settings(self):
        self.station.start()
        model = {"/Model/simulatedQl": 1.5e6, "/Model/simulatedDetuning": 120.0, "/Model/simulatedImpedance": 80.0}
        for path, value in model.items():
            self.station.put(path, value)
        self.restart()
        wait_until(lambda: (self.station.trigger() or 0) >= 5, 120, "the first pulses")
        time.sleep(1.5)  # past the settings' next save
        for path, value in model.items():
            self.assertEqual(self.station.value(path), value, path)
        saved = self.saved()
        for path, value in model.items():
            self.assertEqual(saved[path]["value"], value, path)
        self.assertIn("the cavity model starts with loaded Q 1.5e+06, detuning 120 Hz and impedance 80",
                      self.station.output())


def catches_sigterm(pid):
    """Whether the process has a handler for SIGTERM (its code runs: the dynamic loader is done)."""
    with open(f"/proc/{pid}/status") as f:
        caught = next(line for line in f if line.startswith("SigCgt:")).split()[1]
    return int(caught, 16) & (1 << (signal.SIGTERM - 1)) != 0


class SignalAtStart(unittest.TestCase):
    # seconds after the program's own code began to run: its libraries' initialisation, the station's construction,
    # the initialisation of the modules, the first pulses
    DELAYS = (0.0, 0.005, 0.01, 0.02, 0.035, 0.05, 0.07, 0.1, 0.15, 0.25, 0.4, 0.7, 1.2)

    def test_sigterm_at_any_moment_of_the_start_ends_the_server_cleanly(self):
        station = Station(SERVER, SIM, "sigterm")
        failures = []
        for delay in self.DELAYS:
            with open(os.path.join(station.directory, "server.log"), "a") as log:
                process = subprocess.Popen([station.program, "--listen", "127.0.0.1:0"], cwd=station.directory,
                                           stdout=log, stderr=subprocess.STDOUT)
                try:
                    wait_until(lambda: process.poll() is not None or catches_sigterm(process.pid), 30,
                               "the program to catch SIGTERM")
                    time.sleep(delay)
                    process.send_signal(signal.SIGTERM)
                    status = process.wait(60)
                except (subprocess.TimeoutExpired, AssertionError):
                    process.kill()
                    status = process.wait(30)
            if status != 0:
                failures.append((delay, status))
            # nothing half written: the settings file is whole
            with open(os.path.join(station.directory, SETTINGS_FILE)) as f:
                self.assertIn("settings", json.load(f), f"after a signal {delay} s into the start")
            self.assertFalse(os.path.exists(os.path.join(station.directory, SETTINGS_FILE + ".tmp")))
        self.assertEqual(failures, [], f"(delay, exit status) of the starts that did not end cleanly; log in "
                                       f"{station.directory}")
        station.remove()


class KeptSettings(StationRuns):
    def automation(self, value):
        old, new = (0, 1) if value else (1, 0)
        self.station.edit("tessarel_base_config.xml", f'name="enableAutomation" type="int32" value="{old}"',
                          f'name="enableAutomation" type="int32" value="{new}"')

    def test_automation_settings_outlive_a_start_without_the_automation(self):
        self.automation(True)
        self.station.start()
        listing = requests.get(self.station.base + "/api/variables", timeout=10).json()["variables"]
        settings = [v["path"] for v in listing if v["path"].startswith("/Automation/") and v["writable"]
                    and v["type"] == "double" and v["nElements"] == 1]
        self.assertGreater(len(settings), 5)
        written = {}
        for i, path in enumerate(settings[:6]):
            self.station.put(path, 0.25 + i)
        time.sleep(1.0)
        for path in settings[:6]:
            written[path] = self.station.value(path)  # as the automation kept it
        self.assertTrue(any(written[p] == 0.25 + i for i, p in enumerate(settings[:6])), written)

        self.automation(False)
        self.restart()
        self.assertFalse(self.station.get("/Controller/FeedForward/enable") is None)
        time.sleep(1.5)  # past the settings' next save
        self.assertEqual(self.station.output().count("kept unchanged in the file"), 1, self.station.output()[-3000:])
        self.assertEqual(self.set_aside(), [])
        response = requests.get(self.station.base + "/api/variables" + settings[0], timeout=10)
        self.assertEqual(response.status_code, 404, "the automation is not built")

        self.automation(True)
        self.restart()
        for path, value in written.items():
            self.assertEqual(self.station.value(path), value, path)


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
