/*
 * Runs Channel Access monitor clients as separate processes of this same program and reads what
 * each reports on its own mapped board. The constructor writes the array and scalar names to one
 * shared file and spawns the clients. waitUntilSubscribed comes before mark, which notes where
 * each board stood. evaluate matches the records written since the mark against the stamps of the
 * pulses sent. endClients, also run by the destructor, terminates the clients.
 */
#include "CaClientFleet.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that each client gets this process's environment.
extern char** environ;

namespace stationbench {

  namespace {
    std::filesystem::path ownProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }
  } // namespace

  CaClientFleet::CaClientFleet(const std::filesystem::path& directory, std::uint16_t port,
      const std::vector<std::string>& arrays, const std::vector<std::string>& scalars, unsigned clients,
      const std::string& cpus)
  : _arrays(arrays.size()) {
    std::filesystem::create_directories(directory);
    const auto names = directory / "ca-names.txt";
    {
      std::ofstream out(names);
      // Arrays come first, marked A, then scalars, marked S, one per line.
      for(auto& name : arrays) out << "A " << name << "\n";
      for(auto& name : scalars) out << "S " << name << "\n";
      if(!out) throw std::runtime_error("cannot write " + names.string());
    }
    const auto program = ownProgram();
    // the clients started so far end with the fleet also when a later one cannot start
    struct EndOnFailure {
      CaClientFleet& fleet;
      bool done{false};
      // Runs when anything in the loop throws, a failed spawn or board creation included, so no
      // client that was started is left running.
      ~EndOnFailure() {
        if(!done) fleet.endClients();
      }
    } endOnFailure{*this};
    for(unsigned k = 0; k < clients; ++k) {
      Member member;
      const auto boardFile = directory / ("ca-client-" + std::to_string(k) + ".board");
      member.board = std::make_unique<MappedClientBoard>(boardFile, true);
      std::vector<std::string> args{program.string(), "--ca-client", std::to_string(port), "--names", names.string(),
          "--board", boardFile.string(), "--cpus", cpus.empty() ? "," : cpus};
      std::vector<char*> argv;
      for(auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      // spawned, not forked: the station's threads stay out of the child
      int status = posix_spawn(&member.pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
      if(status != 0) throw std::runtime_error("cannot start a CA client: " + std::string(std::strerror(status)));
      _boards.push_back(std::move(member));
    }
    endOnFailure.done = true;
  }

  CaClientFleet::~CaClientFleet() { endClients(); }

  void CaClientFleet::endClients() {
    // Signals every client before waiting for any, so they shut down in parallel.
    for(auto& member : _boards) {
      if(member.pid > 0) ::kill(member.pid, SIGTERM);
    }
    for(auto& member : _boards) {
      if(member.pid > 0) ::waitpid(member.pid, nullptr, 0);
      // A reset pid makes a second call do nothing for this member.
      member.pid = -1;
    }
  }

  void CaClientFleet::waitUntilSubscribed(std::chrono::seconds limit) const {
    // One deadline covers all clients, checked in order; a client that reports failure ends the
    // wait at once with its message.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for(std::size_t k = 0; k < _boards.size(); ++k) {
      auto& board = *_boards[k].board;
      while(!board->subscribed.load(std::memory_order_acquire)) {
        if(board->failed.load(std::memory_order_acquire)) {
          throw std::runtime_error("CA client " + std::to_string(k) + " failed: " + board->failure);
        }
        if(std::chrono::steady_clock::now() > deadline) {
          throw std::runtime_error("CA client " + std::to_string(k) + " did not get its first updates in " +
              std::to_string(limit.count()) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  void CaClientFleet::mark() {
    for(auto& member : _boards) {
      auto& board = *member.board;
      // records is read with acquire because evaluate later reads the records below it; updates
      // and bytes serve only as totals.
      member.recordsAtMark = board->records.load(std::memory_order_acquire);
      member.updatesAtMark = board->updates.load(std::memory_order_relaxed);
      member.bytesAtMark = board->bytes.load(std::memory_order_relaxed);
    }
  }

  CaStepFigures CaClientFleet::evaluate(const std::vector<std::int64_t>& stamps, std::chrono::milliseconds drain) {
    CaStepFigures figures;
    figures.clients = _boards.size();
    figures.pulses = stamps.size();
    if(stamps.empty()) return figures;
    // the stamps grow with the pulses: a record's pulse is found by binary search
    auto pulseOf = [&](std::int64_t stamp) -> long {
      auto it = std::lower_bound(stamps.begin(), stamps.end(), stamp);
      return it != stamps.end() && *it == stamp ? long(it - stamps.begin()) : -1;
    };
    auto hasLastVectorSum = [&](const Member& member) {
      auto& board = *member.board;
      const auto n = board->records.load(std::memory_order_acquire);
      for(auto r = n; r > member.recordsAtMark; --r) {
        auto& record = board->record[r - 1];
        if(record.array == 0 && record.stampNs >= stamps.back()) return true;
      }
      return false;
    };
    // Waits under one shared deadline until each client has a vector sum at or after the last
    // pulse's stamp, or has failed; whatever is still absent then counts as missed.
    const auto deadline = std::chrono::steady_clock::now() + drain;
    for(auto& member : _boards) {
      while(
          !hasLastVectorSum(member) && !(*member.board)->failed.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }

    std::vector<double> latencies;
    latencies.reserve(stamps.size() * _boards.size());
    // One bit per array: with 3 arrays allArrays is 0b111, and a pulse seen as 0b011 adds one
    // missed trace, since bit 0 (the vector sum) is counted apart.
    const std::uint32_t allArrays = (std::uint32_t(1) << _arrays) - 1;
    for(auto& member : _boards) {
      auto& board = *member.board;
      std::vector<std::uint32_t> seen(stamps.size(), 0);
      const auto n = board->records.load(std::memory_order_acquire);
      for(auto r = member.recordsAtMark; r < n; ++r) {
        auto& record = board->record[r];
        auto pulse = pulseOf(record.stampNs);
        if(pulse < 0 || record.array >= _arrays) continue;
        // Only a pulse's first vector sum gives a latency, in milliseconds from its stamp to its
        // arrival.
        if(record.array == 0 && !(seen[std::size_t(pulse)] & 1u)) {
          latencies.push_back(1e-6 * double(record.receivedNs - record.stampNs));
        }
        seen[std::size_t(pulse)] |= std::uint32_t(1) << record.array;
      }
      for(auto bits : seen) {
        if(!(bits & 1u)) ++figures.missedVectorSums;
        figures.missedTraces += std::uint64_t(__builtin_popcount(allArrays & ~bits & ~1u));
      }
      // Updates and bytes are summed over all clients as differences since the mark.
      figures.updates += board->updates.load() - member.updatesAtMark;
      figures.bytes += board->bytes.load() - member.bytesAtMark;
    }
    figures.vectorSumLatency = Percentiles::of(std::move(latencies));
    return figures;
  }

} // namespace stationbench
