// What the Channel Access circuits of one server may hold together of messages still arriving.
//
// A circuit holds a large message apart while it arrives (CaMessageReader); before it does, it takes
// the message's bytes from this budget, a Share that gives them back when it ends (the message was
// handled, the circuit closed). A circuit that finds no room waits: it reads no more of its stream,
// so its client waits in TCP's flow control, and it goes on once shares come back (wait()). Nothing
// is refused for want of room: a client's large write is only delayed. One message never needs more
// than the whole budget, which the server makes at least as large as the largest message it takes.
//
// Network thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace Corvane::Cs {

  class CaReceiveBudget {
   public:
    explicit CaReceiveBudget(std::size_t bytes) : _free(bytes), _total(bytes) {}
    CaReceiveBudget(const CaReceiveBudget&) = delete;
    CaReceiveBudget& operator=(const CaReceiveBudget&) = delete;

    /// Bytes taken from the budget, given back when it ends.
    class Share {
     public:
      Share(Share&& other) noexcept : _budget(other._budget), _bytes(other._bytes) { other._budget = nullptr; }
      Share& operator=(Share&& other) noexcept;
      Share(const Share&) = delete;
      Share& operator=(const Share&) = delete;
      ~Share();
      std::size_t bytes() const { return _bytes; }

     private:
      friend class CaReceiveBudget;
      Share(CaReceiveBudget* budget, std::size_t bytes) : _budget(budget), _bytes(bytes) {}
      CaReceiveBudget* _budget;
      std::size_t _bytes;
    };

    /// `bytes` from the budget, or nothing while they are not free.
    std::optional<Share> take(std::size_t bytes);
    /// Calls `resume` once, when shares came back after this call (in the order the waits began).
    void wait(std::function<void()> resume);

    std::size_t free() const { return _free; }
    std::size_t total() const { return _total; }

   private:
    void giveBack(std::size_t bytes);

    std::size_t _free;
    std::size_t _total;
    std::deque<std::function<void()>> _waiting;
  };

} // namespace Corvane::Cs
