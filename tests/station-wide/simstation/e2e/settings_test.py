#!/usr/bin/python3
"""End-to-end tests of what the simulated station keeps across its starts: the real server on a copy of config/sim,
started, written to, stopped and started again as an operator or a supervisor would.

- strings longer than a string variable holds are refused, so no write makes the settings file unreadable;
- a write that comes right after the server answers is not undone by the modules' start;
- the simulated cavity starts with its restored settings;
- SIGTERM ends the server cleanly whenever it comes once the program runs (its libraries are loaded), also while
  the station is being built;
- settings of variables that the configuration does not build are kept for when they come back;
- a phase limit whose cosine would not be finite is refused at the write, and the published pair stays finite;
- settings that the final save cannot write (a full disk) end the server with a non-zero status naming them; a
  recorder file that the full disk refused leaves the recording library to close cleanly;
- the recorder's settings show the values in force (a saved 0 means the default), and the README's h5py example
  reads the recorder's file;
- a decimation written over HTTP is taken until the next start, which begins with the key's value again; an entry
  of the settings file for it or another configuration key is warned about and not saved again;
- a start that the decimation and the pulse timing make impossible is refused before the server listens, changes
  no file, and the generator refuses it alike; a saved value that a write of it would be refused for is not
  restored, with a warning, and the variable keeps its start value.

Usage: settings_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import Station, copy_station, edit_file, wait_until  # noqa: E402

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


COMMAND_TAG = "_Corvane_command"
NOT_PERSISTED_TAG = "_Corvane_notPersisted"


def changed(value):
    """A value of the same type that differs from `value` (a setting's start value)."""
    if isinstance(value, bool):
        return not value
    if isinstance(value, int):
        return value + 1
    if isinstance(value, float):
        return value * 1.01 if value != 0 else 0.01
    if isinstance(value, str):
        return value + "e" if value else "early"
    if isinstance(value, list) and value:
        return [changed(value[0])] + value[1:]
    return None


class EverySettingAtStart(unittest.TestCase):
    """Every writable setting written as soon as the server answers keeps the written value, as it does when the
    same write comes once the station runs. The station decides about each write at run time (a value it sets
    back there is no valid value and is not asked of the start); commands are no settings and are left out."""

    def setUp(self):
        self.stations = []
        self.passed = False  # the copies of a failed test stay for their logs

    def tearDown(self):
        for station in self.stations:
            status = station.stop()
            self.assertEqual(status, 0, f"server exit status; log in {station.directory}")
            if self.passed:
                station.remove()

    def started(self):
        station = Station(SERVER, SIM, "every-setting")
        self.stations.append(station)
        station.start()
        return station

    @staticmethod
    def write_all(station, writes):
        with requests.Session() as session:
            for path, value in writes.items():
                response = session.put(station.base + "/api/variables" + path, json=value, timeout=10)
                # 202: accepted, the deciding module's answer still to come (the value is read back below)
                assert response.status_code in (200, 202), f"PUT {path}: {response.status_code} {response.text}"

    @staticmethod
    def kept(station, writes):
        with requests.Session() as session:
            return {path for path, value in writes.items()
                    if session.get(station.base + "/api/variables" + path, timeout=10).json()["value"] == value}

    @staticmethod
    def past_the_start(station):
        wait_until(lambda: (station.trigger() or 0) >= 5, 120, "the first pulses")
        time.sleep(3)  # the modules' start and the first corrections are over

    def test_every_setting_written_at_the_first_answer_is_kept(self):
        # the station running: its settings, their start values, and what it keeps of a change of each
        running = self.started()
        self.past_the_start(running)
        listed = requests.get(running.base + "/api/variables", timeout=30).json()["variables"]
        settings = [v["path"] for v in listed
                    if v["writable"] and NOT_PERSISTED_TAG not in v["tags"] and COMMAND_TAG not in v["tags"]]
        commands = [v["path"] for v in listed if v["writable"] and COMMAND_TAG in v["tags"]]
        writes = {path: changed(running.value(path)) for path in settings}
        writes = {path: value for path, value in writes.items() if value is not None}
        self.write_all(running, writes)
        time.sleep(3)
        valid = self.kept(running, writes)
        self.assertGreater(len(valid), len(settings) // 2, f"settings taken while running: {sorted(valid)}")
        # done with: its pulses would only take processor time from the start that follows
        self.assertEqual(running.stop(), 0, f"server exit status; log in {running.directory}")

        # a fresh copy of the station, written as soon as it answers
        early = self.started()
        valid_writes = {path: writes[path] for path in sorted(valid)}
        self.write_all(early, valid_writes)
        self.past_the_start(early)
        lost = sorted(set(valid_writes) - self.kept(early, valid_writes))
        self.assertEqual(lost, [], f"settings whose write at the first answer was undone; log in {early.directory}")
        print(f"\n{len(settings)} settings, {len(valid_writes)} written at the first answer and kept; "
              f"{len(commands)} commands left out: {', '.join(commands)}; set back while running: "
              f"{', '.join(sorted(set(writes) - valid))}", file=sys.stderr)
        self.passed = True


def free_port():
    """A port of 127.0.0.1 that nothing listens on just now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class UnfitDecimationAtStart(unittest.TestCase):
    """A decimation from elsewhere than its configuration key whose sampling frequency a table cannot use with the
    pulse timing that the station starts with (its saved settings) refuses the start before the server listens: the
    server names the key, the value and why, takes no connection, exits 1 and leaves the settings file byte for byte
    as it was; the generator (tessarel_xmlgen) refuses the same start with the same text, exits 1 and writes no file.
    (With the key's decimation, a saved pulse value or gain delay that the pulse cannot hold gives way instead.)"""

    NO_KEY = ("tessarel_base_config.xml", '<variable name="samplingDecimation" type="uint32" value="4"/>', "")
    CASES = [
        # (name, edits (file, text replaced, by), what the refusal says)
        ("without the key the table generation cannot use the pulse shape (the decimation counts as 1)", [NO_KEY],
         " Configuration/samplingDecimation 0 (the configuration has no such key, which counts as 1) cannot be used:\n"
         " its IQ sampling frequency of 7.22222 MHz makes the pulse of 2048 samples 283.569 us long,\n not longer than "
         "delay + filling + flat-top of the pulse shape in force (20 + 509 + 400 = 929 us)."),
        # a decimation saved while the key was absent (the file's checksum flags the edit, its sound entries are used)
        ("a saved decimation that the saved pulse shape does not fit",
         [NO_KEY, (SETTINGS_FILE, '"/Configuration/CommonCalibration/scale":',
                   '"/Configuration/samplingDecimation":{"type":"uint32","value":2},\n'
                   '"/Configuration/CommonCalibration/scale":')],
         " Configuration/samplingDecimation 2 (the saved setting /Configuration/samplingDecimation) cannot be used:\n"
         " its IQ sampling frequency of 3.61111 MHz makes the pulse of 2048 samples 567.138 us long,\n not longer than "
         "delay + filling + flat-top of the pulse shape in force (20 + 509 + 400 = 929 us)."),
    ]

    def edited_copy(self, name, edits):
        directory = copy_station(SIM, name)
        self.addCleanup(shutil.rmtree, directory, True)
        for file_name, old, new in edits:
            edit_file(directory, file_name, old, new)
        return directory

    def refused_server(self, directory):
        """Runs the server until it ends, trying to write a setting all the while; its exit status, what it printed
        and the answers that it gave."""
        port = free_port()
        with open(os.path.join(directory, "server.log"), "w+") as log:
            process = subprocess.Popen([os.path.abspath(SERVER), "--listen", f"127.0.0.1:{port}"], cwd=directory,
                                       stdout=log, stderr=subprocess.STDOUT)
            answers = []
            deadline = time.monotonic() + 120
            while process.poll() is None and time.monotonic() < deadline:
                try:
                    answer = requests.put(f"http://127.0.0.1:{port}/api/variables/Controller/FeedForward/enable",
                                          json=True, timeout=2)
                    answers.append(answer.status_code)
                except requests.RequestException:
                    time.sleep(0.02)  # refused: nothing listens
            if process.poll() is None:
                process.kill()
            process.wait(30)
            log.seek(0)
            return process.returncode, log.read(), answers

    def test_each_refused_start_is_refused_before_the_server_listens_and_by_the_generator(self):
        generator = os.path.join(os.path.dirname(os.path.abspath(SERVER)), "tessarel_xmlgen")
        for name, edits, refusal in self.CASES:
            with self.subTest(name):
                directory = self.edited_copy("unfit-decimation", edits)
                with open(os.path.join(directory, SETTINGS_FILE), "rb") as f:
                    before = f.read()
                status, output, answers = self.refused_server(directory)
                self.assertEqual(status, 1, output[-3000:])
                self.assertIn(refusal, output)
                self.assertNotIn("listening on", output)
                self.assertEqual([a for a in answers if a in (200, 202)], [], "writes taken by a refused start")
                with open(os.path.join(directory, SETTINGS_FILE), "rb") as f:
                    self.assertEqual(f.read(), before, "the settings file is left as it was")
                self.assertEqual([n for n in os.listdir(directory) if ".damaged-" in n or n.endswith(".tmp")], [])

                generated = self.edited_copy("unfit-decimation-xmlgen", edits)
                run = subprocess.run([generator], cwd=generated, capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 1, run.stderr[-3000:])
                self.assertIn(refusal, run.stderr)
                written = [n for n in ("tessarel.xml", "tessarel.dot") if os.path.exists(os.path.join(generated, n))]
                self.assertEqual(written, [], "the generator writes no file")
                with open(os.path.join(generated, SETTINGS_FILE), "rb") as f:
                    self.assertEqual(f.read(), before)


class RestoredValuesMeetTheRulesOfAWrite(unittest.TestCase):
    """A saved value that a write of it would be refused for (a module's write check, the range of what takes it) is
    not restored: the station starts, the variable holds its start value, a WARNING names the path, the value, the
    rule and the value kept, and the next save writes the value in force."""

    CASES = [
        # (path, saved value, part of the rule, value in force); the recorder's start value "" means its default,
        # which it shows as the directory in force
        ("/MicroDAQ/directory", "..", "lies outside", "uDAQ"),
        ("/BeamLoadingCompensation/Limiter/Phase/max", 1e308, "cosine and sine must be finite", 0),
        ("/Configuration/CommonCalibration/scale", 1e39, "single-precision value", 0),
    ]

    def test_refused_restored_values_keep_their_start_values(self):
        station = Station(SERVER, SIM, "restored-rules")
        with open(os.path.join(station.directory, SETTINGS_FILE)) as f:
            text = f.read()
        for path, value, _, _ in self.CASES:
            entry = re.search(re.escape(json.dumps(path)) + r':\{"type":"(\w+)","value":[^}]*\}', text)
            self.assertIsNotNone(entry, path)
            text = text.replace(entry.group(0), json.dumps(path) + ":" + json.dumps(
                {"type": entry.group(1), "value": value}, separators=(",", ":")))
        with open(os.path.join(station.directory, SETTINGS_FILE), "w") as f:
            f.write(text)
        station.start()
        try:
            output = station.output()
            for path, value, rule, kept in self.CASES:
                with self.subTest(path):
                    wait_until(lambda: station.value(path) == kept, 30, f"{path} {kept!r} in force")
                    warnings = [line for line in output.splitlines()
                                if "WARNING" in line and f"persisted value of {path} not restored" in line]
                    self.assertEqual(len(warnings), 1, output[-3000:])
                    self.assertIn(json.dumps(value), warnings[0])
                    self.assertIn(rule, warnings[0])
                    self.assertIn("keeps its start value", warnings[0])

            def saved_in_force():
                try:  # the damaged file (the edit breaks its checksum) is set aside before the first save
                    with open(os.path.join(station.directory, SETTINGS_FILE)) as f:
                        saved = json.load(f)["settings"]
                except FileNotFoundError:
                    return False
                return all(saved[path]["value"] == kept for path, _, _, kept in self.CASES)
            wait_until(saved_in_force, 30, "the next save to hold the values in force")
        finally:
            status = station.stop()
        self.assertEqual(status, 0, f"server exit status; log in {station.directory}")
        station.remove()


class DecimationSetting(StationRuns):
    """The decimation is a configuration key that operators may change over the control system until the next
    start: a written decimation is answered as taken and is in force, but is not saved, and every start begins with
    the key's value (configuration-file values win). An entry of the settings file for it, or for a read-only
    configuration key, is warned about at start with the reason, not used, and left out by the first save."""

    DECIMATION = "/Configuration/samplingDecimation"

    def saved_entries(self):
        try:
            return self.saved()
        except (FileNotFoundError, ValueError):
            return None

    def test_each_way_to_a_decimation_ends_with_answer_file_and_start_in_agreement(self):
        def entry(path, value):
            return (SETTINGS_FILE, '"/Configuration/CommonCalibration/scale":',
                    f'"{path}":{{"type":"uint32","value":{value}}},\n"/Configuration/CommonCalibration/scale":')
        key_wins = ", whose value the station starts with at every start (a change over the control system holds " \
                   "until the next start)"
        cases = [
            # (name, edits of the copy before the start, decimation written over HTTP, the warnings at start)
            ("written over HTTP: taken and in force, not saved, the key's value again after a restart", [], 5, []),
            ("an entry of it in the settings file (its checksum then flags the edit): warned about, not used",
             [entry(self.DECIMATION, 6)], None,
             [f"persisted setting {self.DECIMATION} not used, and not saved again: it is the configuration value "
              f"'Configuration/samplingDecimation' in tessarel_base_config.xml:21{key_wins}"]),
            ("an entry of a read-only configuration key: warned about, not used",
             [entry("/Configuration/IQdetectionLength", 7)], None,
             ["persisted setting /Configuration/IQdetectionLength not used, and not saved again: it is no setting: "
              "it is the configuration value 'Configuration/IQdetectionLength' in tessarel_base_config.xml:20"]),
        ]
        for name, edits, written, warnings in cases:
            with self.subTest(name):
                self.station.remove()
                self.station = Station(SERVER, SIM, "decimation")
                for file_name, old, new in edits:
                    self.station.edit(file_name, old, new)
                self.station.start()
                try:
                    self.assertEqual(self.station.value(self.DECIMATION), 4, "the key's value at the start")
                    self.assertEqual(self.station.value("/Configuration/IQdetectionLength"), 9)
                    for warning in warnings:
                        self.assertIn(warning, self.station.output())
                    if written is not None:
                        answer = self.station.write_decided(self.DECIMATION, written)
                        if answer is not None:
                            self.assertEqual((answer["decision"], answer["value"], answer.get("saved")),
                                             ("taken", written, False), answer)
                            self.assertIn("in force until the next start, which starts at the configuration value "
                                          "'Configuration/samplingDecimation'", answer.get("note", ""))
                        self.assertEqual(self.station.value(self.DECIMATION), written)
                    # the first save leaves out what is no saved setting
                    wait_until(lambda: (self.saved_entries() or {}).get("/Controller/SetPoint/amplitude"), 30,
                               "the first save")
                    time.sleep(1.5)  # past the next save, which a written value would have made
                    saved = self.saved()
                    self.assertNotIn(self.DECIMATION, saved)
                    self.assertNotIn("/Configuration/IQdetectionLength", saved)
                    self.restart()
                    self.assertEqual(self.station.value(self.DECIMATION), 4, "the key's value after a restart")
                finally:
                    self.assertEqual(self.station.stop(), 0, f"server exit status; log in {self.station.directory}")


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


class RecorderSettings(StationRuns):
    def test_the_recorders_settings_show_the_values_in_force_and_the_readmes_h5py_example_reads_its_file(self):
        # the shipped file holds 0 and "" for them, as files of earlier starts do: they mean the defaults
        shipped = self.saved()
        self.assertEqual([shipped["/MicroDAQ/" + name]["value"] for name in ("directory", "triggersPerFile")], ["", 0])
        self.station.start()
        in_force = {"directory": "uDAQ", "triggersPerFile": 100, "numberOfFiles": 10, "decimationFactor": 1}
        for name, value in in_force.items():
            wait_until(lambda: self.station.value("/MicroDAQ/" + name) == value, 20, f"{name} {value}")
        self.station.put("/MicroDAQ/enable", True)
        wait_until(lambda: (self.station.value("/MicroDAQ/recordedTriggers") or 0) >= 3, 60, "three recorded triggers")
        # saved as shown
        wait_until(lambda: self.saved()["/MicroDAQ/triggersPerFile"]["value"] == 100, 60, "the values saved")
        self.assertEqual(self.station.stop(), 0)

        # the README's example, as written, on the recorder's first file (completed at the shutdown)
        readme = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(SIM))), "README.md")
        with open(readme) as f:
            example = [block for block in re.findall(r"```python\n(.*?)```", f.read(), re.S) if "h5py" in block]
        self.assertEqual(len(example), 1)
        run = subprocess.run(["/usr/bin/python3", "-c", textwrap.dedent(example[0])], cwd=self.station.directory,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertGreaterEqual(len(lines), 3, run.stdout)
        # trigger number, time, unit, largest amplitude, time of the last sample (2047 samples of 36/65 us)
        self.assertRegex(lines[0], r"^\d+ \d{4}-\d\d-\d\dT\S+ MV/m \S+ 1133\.7")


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
        # the automation decides about the writes; on a loaded machine that may take long
        wait_until(lambda: any(self.station.value(p) == 0.25 + i for i, p in enumerate(settings[:6])), 60,
                   "a write the automation took")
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


class WritesWithoutFiniteResults(StationRuns):
    def test_a_phase_limit_without_a_finite_cosine_is_refused_at_the_write(self):
        self.station.start()
        limiter = "/BeamLoadingCompensation/Limiter/Phase/"
        url = self.station.base + "/api/variables" + limiter + "max"
        for value in (1e308, -1.7e308):
            answer = requests.put(url, json=value, timeout=10)
            self.assertEqual(answer.status_code, 400, answer.text)
            self.assertIn("cosine and sine must be finite", answer.text)
        self.station.put(limiter + "max", 60.0)
        # the cosine may have no value yet right after the start
        wait_until(lambda: abs((self.station.scalar(limiter + "maxCosine") or 0.0) - 0.5) < 1e-6, 20,
                   "the cosine of 60 deg")
        self.assertAlmostEqual(self.station.scalar(limiter + "maxSine"), 0.8660254, places=6)
        self.assertNotIn("cannot write NaN", self.station.output())


class FullDisk(unittest.TestCase):
    """The station on a small file system of its own, and its recorder's directory on another, both filled up while
    the server runs (needs the right to mount)."""

    def setUp(self):
        self.station = tempfile.mkdtemp(prefix="tessarel-fulldisk-")
        self.addCleanup(shutil.rmtree, self.station, True)
        self.recordings = os.path.join(self.station, "daq")
        self.mounted = []
        for mount_point in (self.station, self.recordings):
            os.makedirs(mount_point, exist_ok=True)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount_point],
                              capture_output=True).returncode != 0:
                self.skipTest("cannot mount a small file system here")
            self.mounted.insert(0, mount_point)
            self.addCleanup(subprocess.run, ["umount", mount_point], check=False)
        os.makedirs(self.recordings, exist_ok=True)
        for entry in os.listdir(SIM):
            if os.path.isfile(os.path.join(SIM, entry)):
                shutil.copy2(os.path.join(SIM, entry), self.station)

    @staticmethod
    def fill(directory):
        """Writes into `directory` until its file system is full."""
        with open(os.path.join(directory, "filler"), "ab") as filler:
            try:
                while True:
                    filler.write(b"\0" * 65536)
                    filler.flush()
            except OSError:
                pass

    def test_a_final_save_that_fails_ends_the_server_with_an_error_naming_it(self):
        # the log lies outside the full file systems
        log = tempfile.TemporaryFile(mode="w+")
        process = subprocess.Popen([SERVER, "--listen", "127.0.0.1:0"], cwd=self.station, stdout=log,
                                   stderr=subprocess.STDOUT)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))

        def output():
            log.seek(0)
            return log.read()

        base = wait_until(lambda: process.poll() is None and re.search(r"listening on (http://127\.0\.0\.1:\d+)/",
                                                                        output()), 60, "the server to listen").group(1)
        settings = os.path.join(self.station, SETTINGS_FILE)
        saved = os.path.getmtime(settings)
        wait_until(lambda: os.path.getmtime(settings) != saved, 20, "the first save")
        variables = base + "/api/variables"

        def put(path, value):
            # 202: accepted, the deciding module has not answered within the server's bound (a loaded machine)
            answer = requests.put(variables + path, json=value, timeout=10)
            self.assertIn(answer.status_code, (200, 202), f"{path}: {answer.text}")
            wait_until(lambda: requests.get(variables + path, timeout=10).json()["value"] == value, 30,
                       f"{path} {value} in force")

        # the recorder writes small files, the next of which its full disk refuses
        for path, value in (("/MicroDAQ/directory", "daq"), ("/MicroDAQ/triggersPerFile", 2),
                            ("/MicroDAQ/numberOfFiles", 3), ("/MicroDAQ/enable", True)):
            put(path, value)

        def recorded():
            return requests.get(variables + "/MicroDAQ/recordedTriggers", timeout=10).json()["value"]

        wait_until(lambda: (recorded() or 0) > 0, 30, "the recorder's first trigger")
        self.fill(self.recordings)
        wait_until(lambda: "recording failed" in output(), 30, "the recorder to fail")
        self.fill(self.station)
        put("/BeamLoadingCompensation/Limiter/Phase/max", 42.0)
        process.send_signal(signal.SIGTERM)
        self.assertNotEqual(process.wait(30), 0, output())
        text = output()
        self.assertRegex(text, r"lost at shutdown: settings not saved to \S*" + re.escape(SETTINGS_FILE))
        self.assertNotIn("shut down cleanly", text)
        self.assertNotIn("infinite loop", text)


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
