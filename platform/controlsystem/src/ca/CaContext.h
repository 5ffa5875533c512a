// What the Channel Access circuits of one server share: the channel names, who may write, the
// write path, the admission of circuits and the encoded updates (network thread only, but for
// the counters).
#pragma once

#include "Corvane/Cs/ConnectionAdmission.h"
#include "Corvane/Cs/WriteGate.h"
#include "Corvane/Cs/ca/CaChannelMap.h"
#include "Corvane/Cs/ca/CaProtocol.h"
#include "Corvane/Cs/ca/CaReceiveBudget.h"
#include "Corvane/Cs/ca/CaWriters.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace Corvane::Cs {

  class CaContext {
   public:
    CaContext(CaChannelMap channelMap, CaWriters writers, WriteCounters& counters, ConnectionAdmission::Limits limits,
        std::size_t unfinishedBytes = 32 * 1024 * 1024)
    : channels(std::move(channelMap)),
      writers(std::move(writers)),
      gate(counters),
      admission(limits),
      receiveBudget(unfinishedBytes) {}

    CaChannelMap channels;
    CaWriters writers;
    WriteGate gate;
    ConnectionAdmission admission;
    /// what the circuits together hold of large messages still arriving
    CaReceiveBudget receiveBudget;
    std::uint16_t tcpPort{0};

    /// The DBR structure of `value` for a channel, type and count (payload of a monitor update, its
    /// element count and ECA status): encoded once per value and shared by every subscriber that asked
    /// for the same. A value that does not convert to the type is ECA_NOCONVERT with zeros for bytes.
    struct Encoded {
      std::shared_ptr<const std::string> payload;
      std::uint32_t count{0};
      std::uint32_t status{CaProtocol::normal};
    };
    Encoded encoded(std::size_t channelId, const SharedValue& value, std::uint16_t type, std::uint32_t count);
    /// Encodings made and taken from the cache so far (for the benchmark and tests).
    std::uint64_t encodings{0};
    std::uint64_t cacheHits{0};

   private:
    struct CacheEntry {
      SharedValue value;
      Encoded encoded;
    };
    // bounds the values and encodings the cache keeps alive after their subscribers left
    static constexpr std::size_t maxCacheEntries = 8192;
    static constexpr std::size_t maxCacheBytes = 32 * 1024 * 1024;
    std::size_t _cacheBytes{0};
    std::map<std::tuple<std::size_t, std::uint16_t, std::uint32_t>, CacheEntry> _cache;
  };

} // namespace Corvane::Cs
