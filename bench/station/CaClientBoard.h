// What a Channel Access monitor client of the station benchmark tells the benchmark while both run:
// a file that both map, holding the client's counters and one record per array update it received
// (which array, the time stamp the update carried, when it arrived). The client only appends; the
// benchmark reads up to `records` at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace stationbench {

  struct CaUpdateRecord {
    std::uint32_t array{0}; ///< 0: the vector sum, 1..: the board's traces in order
    std::uint32_t elements{0};
    std::int64_t stampNs{0}; ///< the update's time stamp, nanoseconds since 1970 (the pulse's version)
    std::int64_t receivedNs{0}; ///< system clock when the whole update had arrived
  };

  struct CaClientBoard {
    static constexpr std::size_t capacity = std::size_t(1) << 21;

    std::atomic<std::uint64_t> subscribed{0}; ///< 1 once every subscription sent its first update
    std::atomic<std::uint64_t> failed{0}; ///< 1 when the client gave up (see `failure`)
    std::atomic<std::uint64_t> updates{0}; ///< every monitor update
    std::atomic<std::uint64_t> scalarUpdates{0};
    std::atomic<std::uint64_t> bytes{0}; ///< bytes read from the circuit
    std::atomic<std::uint64_t> records{0}; ///< records written; the rest were dropped when full
    std::atomic<std::uint64_t> droppedRecords{0};
    char failure[256]{};
    CaUpdateRecord record[capacity];
  };

  /// A board in a file of its own, mapped shared (created and sized by the benchmark, opened by the
  /// client). The file's pages are only taken as records are written.
  class MappedClientBoard {
   public:
    MappedClientBoard(const std::filesystem::path& file, bool create);
    ~MappedClientBoard();
    MappedClientBoard(const MappedClientBoard&) = delete;
    MappedClientBoard& operator=(const MappedClientBoard&) = delete;

    CaClientBoard& operator*() const { return *_board; }
    CaClientBoard* operator->() const { return _board; }

   private:
    CaClientBoard* _board{nullptr};
  };

} // namespace stationbench
