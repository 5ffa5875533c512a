/*
 * Parses "--ca-writers" entries of the form "address[/bits]" into IPv4 networks, throwing
 * logic_error on bad input. It then decides whether a client address may write.
 */
#include "Corvane/Cs/ca/CaWriters.h"

#include <Corvane/Exception.h>

#include <boost/asio/ip/address_v4.hpp>

#include <charconv>

namespace Corvane::Cs {

  CaWriters::Network CaWriters::parse(const std::string& text) {
    auto slash = text.find('/');
    // Without a slash the whole text is the address, and bits keeps Network's default.
    std::string address = text.substr(0, slash);
    Network network;
    if(slash != std::string::npos) {
      auto bitsText = text.substr(slash + 1);
      auto result = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), network.bits);
      // The length must parse as a whole; "24x", "" or 33 are refused.
      if(bitsText.empty() || result.ec != std::errc{} || result.ptr != bitsText.data() + bitsText.size() ||
          network.bits > 32) {
        throw logic_error("--ca-writers: \"" + bitsText + "\" in \"" + text + "\" is not a prefix length (0..32)");
      }
    }
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address_v4(address, ec);
    if(ec) {
      throw logic_error("--ca-writers: \"" + address + "\" is not an IPv4 address (Channel Access runs over IPv4)");
    }
    network.address = parsed.to_uint();
    return network;
  }

  bool CaWriters::mayWrite(std::uint32_t address) const {
    if(_readOnly) return false;
    // Any 127.x.x.x address is loopback. Read-only refuses everyone, loopback writes freely unless
    // a token is required, and everyone else must match a network.
    const bool loopback = (address >> 24) == 127;
    if(loopback && !_tokenRequired) return true;
    for(const auto& network : _writers) {
      const std::uint32_t mask = network.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - network.bits);
      if((address & mask) == (network.address & mask)) return true;
    }
    return false;
  }

} // namespace Corvane::Cs
