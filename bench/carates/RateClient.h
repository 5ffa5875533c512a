// A Channel Access client for request rates, written from the protocol alone: one circuit on
// loopback, many channels of one name, and batches of requests sent back to back without waiting
// for answers (pipelined), as a client library sends what a program asks for before it flushes.
// Each batch is timed from its first byte sent to the last answer read; WRITE has no answer, so an
// ECHO after the batch marks its end (the server answers in order).
#pragma once

#include <Corvane/Cs/ca/CaMessageReader.h>
#include <Corvane/Cs/ca/CaProtocol.h>

#include <cstdint>
#include <string>
#include <vector>

namespace carates {

  class RateClient {
   public:
    /// Connects to 127.0.0.1:`port` and says VERSION, CLIENT_NAME and HOST_NAME.
    explicit RateClient(std::uint16_t port);
    ~RateClient();
    RateClient(const RateClient&) = delete;
    RateClient& operator=(const RateClient&) = delete;

    /// Creates `channels` channels of `name`; seconds taken.
    double connect(const std::string& name, std::size_t channels);
    /// READ_NOTIFY of every channel in plain `type`, count 1; seconds taken. Every answer must carry
    /// ECA_NORMAL.
    double get(std::uint16_t type);
    /// WRITE of `value` as plain `type` to every channel (WRITE_NOTIFY when `notify`; then every answer
    /// must carry ECA_NORMAL); seconds taken.
    double put(std::uint16_t type, double value, bool notify = false);
    /// CLEAR_CHANNEL of every channel; seconds taken.
    double clear();

    /// The payload of the last READ_NOTIFY answer (its value).
    const std::string& lastValue() const { return _lastValue; }

   private:
    /// Sends `requests` while reading answers until `expected` answers of `command` arrived.
    double exchange(const std::string& requests, std::uint16_t command, std::size_t expected);

    int _fd{-1};
    Corvane::Cs::CaMessageReader _reader{1 << 20};
    std::vector<std::uint32_t> _sids;
    std::string _lastValue;
    std::vector<char> _buffer;
  };

  /// A plain DBR value of `type` (STRING, SHORT, FLOAT, LONG, DOUBLE) holding `value`, padded to 8 bytes.
  std::string plainValue(std::uint16_t type, double value);

} // namespace carates
