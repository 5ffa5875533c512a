// The Channel Access clients of the station benchmark: processes of their own (CaMonitorClient),
// each monitoring the same arrays (the vector sum first, then a board's traces) and scalars, each
// with a board (CaClientBoard) that the benchmark reads after every rate step to learn which pulses
// each client received and when.
#pragma once

#include "CaClientBoard.h"
#include "PulseDriver.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace stationbench {

  /// What the clients received of one rate step's pulses.
  struct CaStepFigures {
    std::size_t clients{0};
    std::size_t pulses{0};
    std::uint64_t missedVectorSums{0}; ///< (client, pulse) pairs whose vector-sum update never arrived
    std::uint64_t missedTraces{0}; ///< (client, pulse, trace) triples whose trace update never arrived
    std::uint64_t updates{0}; ///< monitor updates the clients read during the step
    std::uint64_t bytes{0}; ///< bytes they read
    Percentiles vectorSumLatency; ///< trigger to a client's whole update of the pulse's vector sum
    bool lostNothing() const { return missedVectorSums == 0 && missedTraces == 0; }
  };

  class CaClientFleet {
   public:
    /// Starts `clients` processes of this program in `directory` (their names file and boards go
    /// there) on the processors `cpus` ("2,3,..."; empty: wherever the system puts them).
    CaClientFleet(const std::filesystem::path& directory, std::uint16_t port, const std::vector<std::string>& arrays,
        const std::vector<std::string>& scalars, unsigned clients, const std::string& cpus);
    /// Ends the clients (SIGTERM) and waits for them.
    ~CaClientFleet();
    CaClientFleet(const CaClientFleet&) = delete;
    CaClientFleet& operator=(const CaClientFleet&) = delete;

    /// Waits, at most `limit`, until every client's subscriptions have all sent their first update;
    /// runtime_error naming the client's failure otherwise.
    void waitUntilSubscribed(std::chrono::seconds limit) const;
    /// Starts a step: what the clients read before is not counted in the next evaluate().
    void mark();
    /// The step since mark() whose triggers carried `stamps`: waits up to `drain` for every
    /// client's update of the last pulse's vector sum, then compares.
    CaStepFigures evaluate(
        const std::vector<std::int64_t>& stamps, std::chrono::milliseconds drain = std::chrono::milliseconds(1000));

    std::size_t size() const { return _boards.size(); }

   private:
    /// SIGTERM to every client started, then waits for each.
    void endClients();

    struct Member {
      std::unique_ptr<MappedClientBoard> board;
      pid_t pid{-1};
      std::uint64_t recordsAtMark{0}, updatesAtMark{0}, bytesAtMark{0};
    };
    std::vector<Member> _boards;
    std::size_t _arrays{0};
  };

} // namespace stationbench
