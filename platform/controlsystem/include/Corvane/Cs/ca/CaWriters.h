// Who may write over Channel Access, by the client's IPv4 address (from its connection, never from
// the host or user name it reports):
//  - nobody when the server is read-only;
//  - a client on loopback, unless the server has a token (its HTTP writes need one; CA carries
//    none, so its loopback clients read only);
//  - a client whose address lies in one of the networks given with --ca-writers ADDR[/BITS].
// Everyone else reads only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::Cs {

  class CaWriters {
   public:
    struct Network {
      std::uint32_t address{0};
      unsigned bits{32};
    };

    /// "ADDR" or "ADDR/BITS" (IPv4, BITS 0..32); Corvane::logic_error naming the option otherwise.
    static Network parse(const std::string& text);

    CaWriters(std::vector<Network> writers, bool readOnly, bool tokenRequired)
    : _writers(std::move(writers)),
      _readOnly(readOnly),
      _tokenRequired(tokenRequired) {}

    /// Whether a client at `address` (host byte order) may write.
    bool mayWrite(std::uint32_t address) const;

   private:
    std::vector<Network> _writers;
    bool _readOnly;
    bool _tokenRequired;
  };

} // namespace Corvane::Cs
