// Frames the byte stream of a Channel Access circuit into messages: bytes arrive in pieces of
// any size (a read may hold several messages or part of one), complete messages come out with
// their header decoded (plain or extended) and their payload. A message whose payload is larger
// than the bound is not buffered: the reader says so (tooLarge) and stops, because the stream
// cannot be trusted after it; the circuit answers ECA_TOLARGE and closes. The reader never holds
// more than one message's header and bounded payload.
#pragma once

#include "Corvane/Cs/ca/CaProtocol.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Corvane::Cs {

  class CaMessageReader {
   public:
    explicit CaMessageReader(std::size_t maxPayloadBytes) : _maxPayload(maxPayloadBytes) {}

    enum class Result { message, needMore, tooLarge };

    /// Appends received bytes; call next() until it says needMore before the next append.
    /// Bytes after a message beyond the bound are dropped.
    void append(std::string_view bytes) {
      if(!_failed) _buffer.append(bytes);
    }

    /// The next complete message (header() and payload() valid until the next call), needMore when
    /// it has not arrived whole, tooLarge (and from then on always) when its payload exceeds the bound
    /// (header() holds its header).
    Result next();

    const CaProtocol::Header& header() const { return _header; }
    std::string_view payload() const { return _payload; }
    /// The first 16 bytes of the current message as received (quoted back in ERROR messages).
    std::string_view rawHeader() const { return _rawHeader; }
    /// Bytes received and not yet taken as messages.
    std::size_t buffered() const { return _buffer.size() - _consumed; }

   private:
    std::size_t _maxPayload;
    std::string _buffer;
    std::size_t _consumed{0};
    bool _failed{false};
    CaProtocol::Header _header;
    std::string_view _payload;
    std::string _rawHeader;
  };

} // namespace Corvane::Cs
