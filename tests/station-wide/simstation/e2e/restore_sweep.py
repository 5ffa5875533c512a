#!/usr/bin/python3
"""A sweep (a tool, not a test of the suite: it takes many server starts) over every writable numeric setting of the
simulated station: which bad values a run-time write sets back, and whether the same value restored from the
settings file at start is held to the same rule.

1. On a running copy of config/sim, each setting is written two bad values (a large negative and a large positive
   one), one at a time, and put back to its shipped value; a value that the station sets back (the variable does
   not show it afterwards) is a case.
2. For each case a fresh copy of config/sim starts with that value in its settings file (the checksum then no
   longer matches; the server uses the file's well-formed entries). The case is held when the variable does not
   show the value, the saved file does not hold it, and no other setting changed (against the shipped settings
   as the station saves them), each within a bounded wait; otherwise it is listed.

Usage: restore_sweep.py <path to tessarel_server> <path to config/sim> [parallel starts, default 3] [path ...]
(with paths, only those settings are swept)
"""
import concurrent.futures
import json
import os
import sys
import time

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import Station, wait_until  # noqa: E402

SETTINGS_FILE = "tessarel_settings.json"
COMMAND_TAG = "_Corvane_command"
NOT_PERSISTED_TAG = "_Corvane_notPersisted"
# settings that show another setting in another form, and follow it
DERIVED = {"/Controller/SetPoint/amplitude": {"/Controller/SetPoint/power"}}


def bad_values(entry_type):
    if entry_type in ("double", "float"):
        return [-1e6, 1e9]
    if entry_type.startswith("uint"):
        return [4000000000 if entry_type == "uint32" else 250, 1000000]
    if entry_type.startswith("int"):
        return [-1000000, 1000000]
    return []


def numeric_settings(station, shipped, only):
    listed = requests.get(station.base + "/api/variables", timeout=30).json()["variables"]
    return [v["path"] for v in listed if v["writable"] and NOT_PERSISTED_TAG not in v["tags"]
            and COMMAND_TAG not in v["tags"] and v["path"] in shipped
            and bad_values(shipped[v["path"]]["type"]) and (not only or v["path"] in only)]


def set_back_at_run_time(server, sim, shipped, only):
    station = Station(server, sim, "sweep-run")
    station.start()
    wait_until(lambda: (station.trigger() or 0) >= 5, 120, "the first pulses")
    cases = []
    try:
        for path in numeric_settings(station, shipped, only):
            original = shipped[path]["value"]
            for value in bad_values(shipped[path]["type"]):
                requests.put(station.base + "/api/variables" + path, json=value, timeout=10)
                time.sleep(0.5)
                if station.value(path) != value:
                    cases.append((path, value))
                requests.put(station.base + "/api/variables" + path, json=original, timeout=10)
                time.sleep(0.3)
    finally:
        station.stop()
        station.remove()
    return cases


def reference_settings(server, sim):
    """The shipped settings as the station saves them once in force (the recorder writes its defaults back in
    place of the shipped 0s)."""
    station = Station(server, sim, "sweep-reference")
    station.start()
    try:
        def saved_with_defaults():
            with open(os.path.join(station.directory, SETTINGS_FILE)) as f:
                settings = json.load(f)["settings"]
            return settings if settings.get("/MicroDAQ/directory", {}).get("value") else None
        return wait_until(saved_with_defaults, 120, "the recorder's defaults saved")
    finally:
        station.stop()
        station.remove()


def restored(server, sim, shipped, reference, path, value):
    station = Station(server, sim, "sweep-start")
    edited = json.loads(json.dumps(shipped))
    edited["settings"][path]["value"] = value
    with open(os.path.join(station.directory, SETTINGS_FILE), "w") as f:
        json.dump(edited, f)

    def saved():
        try:
            with open(os.path.join(station.directory, SETTINGS_FILE)) as f:
                return json.load(f)["settings"]
        except (OSError, ValueError):
            return {}

    def others():
        return sorted(p for p, e in saved().items()
                      if p != path and p not in DERIVED.get(path, ()) and p in reference
                      and e["value"] != reference[p]["value"])

    try:
        station.start()
        wait_until(lambda: (station.trigger() or 0) >= 5, 120, "the first pulses")
        problems = []
        # bounded waits for the state of a held value; what is still wrong after them is listed
        for what, held in (("in force", lambda: station.value(path) != value),
                           ("saved", lambda: saved().get(path, {}).get("value") != value)):
            try:
                wait_until(held, 15, what)
            except AssertionError:
                problems.append(what)
        # what else changed shows in the saves that follow (a save may come between two set-backs of one pass)
        time.sleep(3)
        changed = wait_until(lambda: saved() and (others() or ["none"]), 15, "a saved file")
        if changed != ["none"]:
            problems.append("changes others: " + ", ".join(changed))
        return problems
    except AssertionError as error:
        return [f"no start: {str(error)[:200]}"]
    finally:
        station.stop()
        station.remove()


def main():
    server, sim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    parallel = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    only = set(sys.argv[4:])
    with open(os.path.join(sim, SETTINGS_FILE)) as f:
        shipped = json.load(f)
    reference = reference_settings(server, sim)
    cases = set_back_at_run_time(server, sim, shipped["settings"], only)
    print(f"{len(cases)} bad values set back by a run-time write", flush=True)
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        results = list(pool.map(lambda case: (case, restored(server, sim, shipped, reference, *case)), cases))
    held = [case for case, problems in results if not problems]
    print(f"{len(held)} of {len(cases)} held when restored from the settings file")
    for (path, value), problems in results:
        print(f"  {path} {value}: {'; '.join(problems) if problems else 'held'}")
    return 0 if len(held) == len(cases) else 1


if __name__ == "__main__":
    sys.exit(main())
