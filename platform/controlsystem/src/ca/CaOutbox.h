// What a Channel Access circuit has to send, in the order it was made: whole messages (replies,
// errors) and the places of monitor updates. An update's value is taken only when its place comes
// up to be sent, so a newer value of a monitor that waits replaces the older one where it stands
// and a reply made after it still goes out after it, never behind later updates.
//
// Small messages made one after another (replies to a client's pipelined requests) are appended to
// one run, a buffer that holds them back to back, so that a reply costs no allocation of its own and
// a write takes many of them as one piece; a run that a write handed out is closed to appends.
//
// gather() hands out the first messages as the buffers of one socket write, at least one message
// and about `maxBytes`; small pieces are copied into one buffer, so that a write holds few of them.
// consume() takes off what the socket took: a message taken in part is finished before anything
// else is sent, so a message is never cut by another one.
#pragma once

#include <boost/asio/buffer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Cs {

  class CaOutbox {
   public:
    /// What an update's place becomes when it comes up: its header and its payload (shared with the
    /// other circuits that send the same).
    struct Update {
      std::string head;
      std::shared_ptr<const std::string> payload;
    };
    /// The update of a monitor whose place came up, or nothing (it ended, or there is nothing to send).
    using Resolve = std::function<std::optional<Update>(std::uint32_t subscription)>;

    /// A message: header and padded payload.
    void push(std::string message);
    /// A small message that `write(std::string&)` appends (header and padded payload) to the run at the end.
    template<class Write>
    void append(Write&& write) {
      auto& run = openRun();
      const std::size_t before = run.size();
      write(run);
      _bytes += run.size() - before;
    }
    /// The place of the next update of monitor `subscription`.
    void pushUpdate(std::uint32_t subscription);

    /// The buffers of one write (empty when nothing is to be sent); valid until the next call.
    const std::vector<boost::asio::const_buffer>& gather(std::size_t maxBytes, const Resolve& resolve);
    /// The first `bytes` of what gather() handed out were sent.
    void consume(std::size_t bytes);
    /// Forgets the places of updates not taken yet (events off, closing); messages stay.
    void dropUpdates();
    void clear();

    bool empty() const { return _entries.empty(); }
    /// Bytes of the messages and of the updates taken, not sent yet.
    std::size_t bytes() const { return _bytes; }

    /// Buffers of one write at most.
    static constexpr std::size_t maxBuffers = 64;

   private:
    struct Entry {
      std::string bytes; ///< a message, or an update's header
      std::shared_ptr<const std::string> payload; ///< of an update
      std::uint32_t subscription{0};
      bool isPlace{false}; ///< an update whose value is not taken yet
      bool isRun{false}; ///< small messages back to back, open to appends until a write takes it
      std::size_t size() const { return bytes.size() + (payload ? payload->size() : 0); }
    };
    void add(const char* data, std::size_t size);
    /// The run at the end, open to appends; a new one when the last entry is none or is full.
    std::string& openRun();

    std::deque<Entry> _entries;
    std::size_t _sentOfFront{0};
    std::size_t _bytes{0};
    std::vector<boost::asio::const_buffer> _buffers;
    std::string _small; ///< small pieces copied together; never beyond its reserve, so the buffers stay valid
    bool _lastIsSmall{false}; ///< the last buffer ends in the copy of small pieces
  };

} // namespace Corvane::Cs
