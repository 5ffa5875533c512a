/*
 * Parses a search datagram as a run of Channel Access messages and builds the replies, packed into
 * datagrams of at most maxDatagramBytes. Each reply datagram starts with a VERSION header.
 */
#include "Corvane/Cs/ca/CaSearchResponder.h"

namespace Corvane::Cs {

  std::vector<std::string> CaSearchResponder::answer(
      std::string_view datagram, const CaChannelMap& channels, std::uint16_t tcpPort) {
    using P = CaProtocol;
    std::vector<std::string> datagrams;
    std::string current;
    // Starts a new datagram when the next reply would push the current one past the bound. A reply
    // that alone exceeds it still goes into a datagram of its own after the header.
    auto add = [&](const std::string& message) {
      if(!current.empty() && current.size() + message.size() > maxDatagramBytes) {
        datagrams.push_back(std::move(current));
        current.clear();
      }
      if(current.empty()) current = P::message(P::Header{P::version, 0, 0, P::minorVersion});
      current += message;
    };
    std::string minor;
    P::put16(minor, P::minorVersion);
    std::size_t at = 0;
    // Parsing stops at the first truncated payload or at a command other than VERSION or SEARCH.
    // Replies built up to that point are still sent.
    while(datagram.size() - at >= P::headerSize) {
      auto* bytes = reinterpret_cast<const unsigned char*>(datagram.data() + at);
      P::Header header{P::get16(bytes), P::get16(bytes + 2), P::get16(bytes + 4), P::get16(bytes + 6),
          P::get32(bytes + 8), P::get32(bytes + 12)};
      // no extended headers in datagrams
      if(header.payloadSize > datagram.size() - at - P::headerSize) break;
      auto payload = datagram.substr(at + P::headerSize, header.payloadSize);
      at += P::headerSize + header.payloadSize;
      if(header.command == P::version) continue;
      if(header.command != P::search) break;
      auto name = P::text(payload);
      if(channels.find(name)) {
        // A found name is answered with the TCP port and the client's parameter2, which the client
        // uses to match the reply to its request.
        add(P::message(P::Header{P::search, 0, tcpPort, 0, 0xFFFFFFFF, header.parameter2}, minor));
      }
      else if(header.dataType == P::doReply) {
        add(P::message(P::Header{P::notFound, 0, P::doReply, header.count, header.parameter1, header.parameter2}));
      }
    }
    if(!current.empty()) datagrams.push_back(std::move(current));
    return datagrams;
  }

} // namespace Corvane::Cs
