// A Channel Access monitor client for the station benchmark, run as a process of its own (the
// benchmark starts its own program with "--ca-client" first), so that its CPU time is not the
// station's. It is written from the protocol alone, small and without a library: it connects to the
// server's circuit port on loopback, creates a channel per name, subscribes to each (EVENT_ADD,
// DBR_TIME of the native type, count 0, value and alarm changes) and reads the updates, noting
// each array update's time stamp and arrival in its board (CaClientBoard) and counting the rest.
//
//   bench_station --ca-client PORT --names FILE --board FILE [--cpus LIST]
//
// FILE of names: one channel a line, "A name" for an array whose updates are recorded (the first
// one is the vector sum), "S name" for a scalar that is only counted. --cpus: the processors the
// client runs on, e.g. "2,3,4" (those the station does not use). The client ends when the server
// closes the circuit, when the benchmark ends (it asks the kernel for a signal then), or on SIGTERM.
#pragma once

#include <string>

namespace stationbench {

  /// The client's main(); 0 when the server closed the circuit, 1 after a failure (written to the
  /// board and to stderr).
  int runCaMonitorClient(int argc, char** argv);

  /// Runs on the processors of a list "2,3,5" (none given or none valid: where it was started).
  void runOn(const std::string& list);

} // namespace stationbench
