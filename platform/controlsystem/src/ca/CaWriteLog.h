// The log of one circuit's writes, bounded under a flood. Per channel, the first write is a line of its
// own, and so is the first refusal of a period; the other writes of the period are counted and summed
// up in one line when it ends (how many, how many refused, the last outcome, which names the rule of
// a refusal). A channel written once in a while gets one line per write.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace Corvane::Cs {

  class CaWriteLog {
   public:
    using Clock = std::chrono::steady_clock;

    CaWriteLog(std::string client, Clock::duration period) : _client(std::move(client)), _period(period) {}
    CaWriteLog(const CaWriteLog&) = delete;
    CaWriteLog& operator=(const CaWriteLog&) = delete;
    ~CaWriteLog() { flush(Clock::time_point::max()); }

    void note(const std::string& channel, const std::string& outcome, bool refused, Clock::time_point now);
    /// Sums up the periods that ended by `now`.
    void flush(Clock::time_point now);

   private:
    struct Channel {
      Clock::time_point periodStart;
      std::uint64_t count{0};
      std::uint64_t refused{0};
      bool refusalLogged{false};
      std::string last;
    };
    void line(const std::string& text) const;

    std::string _client;
    Clock::duration _period;
    std::map<std::string, Channel> _channels;
  };

} // namespace Corvane::Cs
