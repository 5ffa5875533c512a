// The floor of serving monitors: the bytes the station sends each Channel Access client per pulse,
// written by a bare loop as one gathered write (sendmsg with one buffer per message piece) per
// client and pulse to reader processes on loopback (this program started with "--floor-reader"),
// which read and drop them. What that costs the benchmark's process is what no server can avoid;
// the station's extra CPU time per pulse with its clients is compared with it.
//
//   bench_station --floor-reader PORT [--cpus LIST]
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace stationbench {

  /// What one client gets per pulse: `arrays` updates of `arrayMessageBytes` each (header and padded
  /// payload, two buffers) and `otherBytes` of small updates (one buffer).
  struct PulseBytes {
    std::size_t arrays{0};
    std::size_t arrayMessageBytes{0};
    std::size_t otherBytes{0};
    std::size_t total() const { return arrays * arrayMessageBytes + otherBytes; }
  };

  class GatheredFloor {
   public:
    /// Starts `readers` reader processes on the processors `cpus` ("2,3"; empty: anywhere) and accepts
    /// their connections.
    GatheredFloor(unsigned readers, const std::string& cpus);
    /// Stops sending, closes the connections and waits for the readers.
    ~GatheredFloor();
    GatheredFloor(const GatheredFloor&) = delete;
    GatheredFloor& operator=(const GatheredFloor&) = delete;

    /// Sends `bytes` to every reader at `rate` per second until stop().
    void start(const PulseBytes& bytes, double rate);
    void stop();
    /// sendmsg calls, bytes and the sending thread's CPU time since the last start() (complete after stop()).
    std::uint64_t writes() const { return _writes; }
    std::uint64_t bytesSent() const { return _bytes; }
    double senderCpuSeconds() const { return _senderCpuSeconds; }

   private:
    void send(const PulseBytes& bytes, double rate);
    void endReaders();

    std::vector<int> _sockets;
    std::vector<pid_t> _pids;
    std::thread _sender;
    std::atomic<bool> _running{false};
    std::atomic<std::uint64_t> _writes{0}, _bytes{0};
    std::atomic<double> _senderCpuSeconds{0.};
  };

  /// CPU time (user and system) of the process's threads named `name` so far, in seconds.
  double threadCpuSeconds(const std::string& name);

  /// The reader's main(): reads and drops until the connection closes.
  int runFloorReader(int argc, char** argv);

} // namespace stationbench
