// Answers a Channel Access name-search datagram: the answer holds a VERSION header and a SEARCH
// reply (the circuits' TCP port, the server's minor version) for each name served, and a NOT_FOUND
// for an unknown name whose request asked for one (DO_REPLY); nothing for a datagram that names
// nothing served. A datagram that breaks the framing is answered as far as it was sound, and one
// with nothing sound is dropped: garbage never gets an answer. Answers are cut into datagrams of
// at most maxDatagramBytes.
#pragma once

#include "Corvane/Cs/ca/CaChannelMap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane::Cs {

  class CaSearchResponder {
   public:
    static constexpr std::size_t maxDatagramBytes = 1024;

    static std::vector<std::string> answer(
        std::string_view datagram, const CaChannelMap& channels, std::uint16_t tcpPort);
  };

} // namespace Corvane::Cs
