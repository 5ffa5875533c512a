// Frames the byte stream of a Channel Access circuit into messages: bytes arrive in pieces of
// any size (a read may hold several messages or part of one), complete messages come out with
// their header decoded (plain or extended) and their payload. A message whose payload is larger
// than the bound is not buffered: the reader says so (tooLarge) and stops, because the stream
// cannot be trusted after it; the circuit answers ECA_TOLARGE and closes.
//
// Memory: small messages wait in a buffer of about one read. A message with a payload beyond
// largePayload is held apart while it arrives, in a buffer of its exact size taken from the kernel
// and given back as soon as the message was handled (the next call of next()); its bytes are taken
// from the server's CaReceiveBudget first. Without room there, next() says waitForRoom and the
// circuit reads no more until the budget has room again.
#pragma once

#include "Corvane/Cs/ca/CaMappedBuffer.h"
#include "Corvane/Cs/ca/CaProtocol.h"
#include "Corvane/Cs/ca/CaReceiveBudget.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Corvane::Cs {

  class CaMessageReader {
   public:
    /// Without a budget large messages are held apart all the same, unbounded.
    explicit CaMessageReader(std::size_t maxPayloadBytes, CaReceiveBudget* budget = nullptr)
    : _maxPayload(maxPayloadBytes), _budget(budget) {}

    /// Payloads beyond this are held apart, within the budget.
    static constexpr std::size_t largePayload = 16 * 1024;

    enum class Result { message, needMore, tooLarge, waitForRoom };

    /// Appends received bytes; call next() until it says needMore before the next append.
    /// Bytes after a message beyond the bound are dropped.
    void append(std::string_view bytes);

    /// The next complete message (header() and payload() valid until the next call), needMore when
    /// it has not arrived whole, tooLarge (and from then on always) when its payload exceeds the bound
    /// (header() holds its header), waitForRoom when a large message finds no room in the budget (call
    /// again once it has; append nothing meanwhile).
    Result next();

    const CaProtocol::Header& header() const { return _header; }
    std::string_view payload() const { return _payload; }
    /// The first 16 bytes of the current message as received (quoted back in ERROR messages).
    std::string_view rawHeader() const { return _rawHeader; }
    /// Bytes received and not yet taken as messages.
    std::size_t buffered() const { return _buffer.size() - _consumed + _largeFilled; }
    /// Bytes of the large message that waits for room, or is held apart (0: none).
    std::size_t largeBytes() const { return _largeWanted; }
    /// Lets go of what is buffered and of the budget's share (the circuit closed).
    void drop();

   private:
    /// The message at the front, whole and unhandled, or needMore/tooLarge/waitForRoom.
    std::optional<Result> frame(const char* bytes, std::size_t available);

    std::size_t _maxPayload;
    CaReceiveBudget* _budget;
    std::string _buffer;
    std::size_t _consumed{0};
    bool _failed{false};
    CaProtocol::Header _header;
    std::string_view _payload;
    std::string _rawHeader;
    // the large message held apart: its bytes so far, its share of the budget, whether it was handed out
    std::size_t _largeWanted{0};
    CaMappedBuffer _large;
    std::size_t _largeFilled{0};
    std::optional<CaReceiveBudget::Share> _share;
    bool _largeHandedOut{false};
  };

} // namespace Corvane::Cs
