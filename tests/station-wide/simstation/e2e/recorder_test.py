#!/usr/bin/python3
"""End-to-end tests of where the simulated station's recorder writes: the real server on a copy of config/sim, its
recorder switched on over HTTP, and its directory moved, deleted or replaced by a symbolic link behind its back, as
someone at the station's shell might.

- the recorder writes only below the station's directory: no file lands where a link added later leads out of it;
- a directory moved, deleted or replaced by a link is noticed, and the recorder's status says what happened;
- a full disk that refuses the recorder's next file leaves the recording library to close cleanly at exit.

Usage: recorder_test.py <path to tessarel_server> <path to config/sim> [test class or test ...]
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station import Station, wait_until  # noqa: E402

SERVER = None
SIM = None

OK, WARNING = 0, 3  # values of the recorder's status
RECORDER = "/MicroDAQ/"


def files_below(directory):
    """Every file below `directory` (links not followed), as paths relative to it."""
    found = []
    for root, _, names in os.walk(directory):
        found += [os.path.relpath(os.path.join(root, name), directory) for name in names]
    return sorted(found)


def recordings(directory):
    """The complete recorder files in `directory` (not below it)."""
    if not os.path.isdir(directory):
        return []
    return sorted(name for name in os.listdir(directory) if re.fullmatch(r"MicroDAQ_\d+\.h5", name))


class RecorderDirectory(unittest.TestCase):
    """One station for every case: each case records into a directory of its own, changes it while the recorder
    writes, and follows the recorder until the change is noticed."""

    def setUp(self):
        self.station = Station(SERVER, SIM, "recorder")
        self.outside = tempfile.mkdtemp(prefix="tessarel-recorder-outside-")
        self.addCleanup(shutil.rmtree, self.outside, True)
        self.station.start()
        for name, value in (("triggersPerFile", 2), ("numberOfFiles", 1000)):
            self.station.put(RECORDER + name, value)
            wait_until(lambda: self.station.value(RECORDER + name) == value, 30, f"{name} {value} in force")

    def tearDown(self):
        status = self.station.stop()
        self.assertEqual(status, 0, f"server exit status; log in {self.station.directory}")
        self.assertNotIn("infinite loop", self.station.output())
        if status == 0:
            self.station.remove()

    def path(self, name):
        return os.path.join(self.station.directory, name)

    def recorder(self, name):
        return self.station.value(RECORDER + name)

    def recording_into(self, name):
        """Switches recording into `name` (below the station) on and waits for its first complete files."""
        self.station.put(RECORDER + "directory", name)
        wait_until(lambda: self.recorder("directory") == name, 30, f"directory {name} in force")
        self.station.put(RECORDER + "enable", True)
        wait_until(lambda: len(recordings(self.path(name))) >= 2, 60, f"two files in {name}")

    def moved(self, name):
        os.rename(self.path(name), self.path(name + ".moved"))

    def deleted(self, name):
        # the recorder may put a file into it while it is emptied: again until it is gone
        wait_until(lambda: shutil.rmtree(self.path(name), ignore_errors=True) or not os.path.lexists(self.path(name)),
                   30, f"{name} deleted")

    def link(self, name, target):
        os.symlink(target, self.path(name))

    def test_files_never_land_outside_the_station_and_the_status_says_what_happened(self):
        # (case, change made to the directory `d` being recorded into, status then, what the status message or else
        #  the last error says, the directory below the station that gets the next files: None for none)
        cases = (
            ("moved", lambda d: self.moved(d), OK, r"directory '{d}' was moved to \S*/{d}\.moved; recording goes on in "
                                                   r"\S*/{d}$", "{d}"),
            ("deleted", lambda d: self.deleted(d), OK,
             r"directory '{d}' was deleted(; recording goes on in | while {d}/MicroDAQ_\d+\.h5\.tmp was written)", "{d}"),
            ("moved, a link out in its place", lambda d: (self.moved(d), self.link(d, self.outside)), WARNING,
             r"^directory '{d}' refused: a symbolic link leads it to \S*, outside \S*; recording goes on in "
             r"\S*/{d}\.moved$", "{d}.moved"),
            ("deleted, a link out in its place", lambda d: (self.deleted(d), self.link(d, self.outside)), WARNING,
             r"^directory '{d}' refused: a symbolic link leads it to \S*, outside \S*; directory '{d}' was deleted"
             r".*; nothing is recorded until a directory below \S* is set$", None),
            ("moved, a link inside in its place",
             lambda d: (self.moved(d), os.mkdir(self.path(d + ".other")), self.link(d, d + ".other")), OK,
             r"directory '{d}' was moved to \S*/{d}\.moved; recording goes on in \S*/{d}\.other$",
             "{d}.other"),
        )
        for number, (case, change, status, said, next_files) in enumerate(cases):
            with self.subTest(case=case):
                d = f"d{number}"
                self.recording_into(d)
                change(d)
                said = said.format(d=re.escape(d))
                if next_files is None:
                    # the refusal is the status message, also where a file that the recorder could not open in
                    # the deleted directory (a consequence of it) failed before it
                    try:
                        wait_until(lambda: self.recorder("status") == status and
                                   re.search(said, self.recorder("status_message")), 60, f"the status after: {case}")
                    except AssertionError as timeout:
                        raise AssertionError(f"{timeout}; status {self.recorder('status')}, message "
                                             f"{self.recorder('status_message')!r}, last error "
                                             f"{self.recorder('lastError')!r}") from timeout
                    recorded = self.recorder("recordedTriggers")
                    # nothing goes anywhere: the count stands while the station pulses on
                    pulses = self.station.trigger()
                    wait_until(lambda: self.station.trigger() >= pulses + 10, 60, "ten more pulses")
                    self.assertEqual(self.recorder("recordedTriggers"), recorded)
                else:
                    next_files = self.path(next_files.format(d=d))
                    before = set(recordings(next_files))
                    wait_until(lambda: len(set(recordings(next_files)) - before) >= 3, 60, f"new files after: {case}")
                    message = self.recorder("status_message") if status == WARNING else self.recorder("lastError")
                    self.assertEqual(self.recorder("status"), status, self.recorder("status_message"))
                    self.assertRegex(message, said)
                self.assertEqual(files_below(self.outside), [], "files outside the station")
                self.station.put(RECORDER + "enable", False)
                wait_until(lambda: self.recorder("currentFile") == "", 30, "the recorder switched off")
        self.assertEqual(files_below(self.outside), [], "files outside the station")


class RecorderFullDisk(unittest.TestCase):
    """The recorder's directory on a small file system of its own, filled up while the recorder writes (needs the
    right to mount)."""

    def setUp(self):
        self.station = Station(SERVER, SIM, "recorder-fulldisk")
        self.addCleanup(self.station.remove)
        self.recordings = os.path.join(self.station.directory, "daq")
        os.mkdir(self.recordings)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", self.recordings],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", self.recordings], check=False)

    @staticmethod
    def fill(directory):
        """Writes into `directory` until its file system is full."""
        # unbuffered: nothing is left to write when the file is closed
        with open(os.path.join(directory, "filler"), "ab", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * 65536)
            except OSError:
                pass

    def test_a_file_the_full_disk_refuses_leaves_the_recording_library_to_close_cleanly(self):
        self.station.start()
        for path, value in (("directory", "daq"), ("triggersPerFile", 2), ("numberOfFiles", 3), ("enable", True)):
            self.station.put(RECORDER + path, value)
            wait_until(lambda: self.station.value(RECORDER + path) == value, 30, f"{path} {value} in force")
        wait_until(lambda: (self.station.value(RECORDER + "filesWritten") or 0) >= 1, 60, "the recorder's first file")
        # a file given up frees its room for the next one: filled again until a new file finds none
        wait_until(lambda: self.fill(self.recordings) or re.search(
            r"recording failed: cannot create daq/MicroDAQ_\d\.h5\.tmp", self.station.output()), 60,
            "a file the full disk refuses")
        wait_until(lambda: self.station.value(RECORDER + "status") == WARNING, 30, "the recorder's warning")
        self.station.run.process.send_signal(signal.SIGTERM)
        status = self.station.run.process.wait(60)
        output = self.station.output()
        self.station.stop()
        # a signal ends a crashed run (negative): the run ended by itself, whatever it lost
        self.assertGreaterEqual(status, 0, output[-3000:])
        self.assertNotIn("infinite loop", output)
        self.assertIn("shutting down", output)


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
