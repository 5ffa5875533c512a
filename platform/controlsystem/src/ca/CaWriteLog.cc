/*
 * Limits the log lines for one circuit's writes, per channel. note logs a channel's first write,
 * and the first refusal of a period, in full; it counts the rest. flush, called from every note
 * and from the destructor with time_point::max, sums up every channel whose period has ended. It
 * drops channels that counted nothing, so their next write is again logged in full.
 */
#include "ca/CaWriteLog.h"

#include <Corvane/Logger.h>

namespace Corvane::Cs {

  void CaWriteLog::note(const std::string& channel, const std::string& outcome, bool refused, Clock::time_point now) {
    flush(now);
    auto [it, isNew] = _channels.try_emplace(channel);
    auto& state = it->second;
    if(isNew) {
      state.periodStart = now;
      state.refusalLogged = refused;
      line("write to " + channel + " by " + _client + ": " + outcome);
      return;
    }
    if(refused && !state.refusalLogged) {
      state.refusalLogged = true;
      line("write to " + channel + " by " + _client + ": " + outcome);
      return;
    }
    ++state.count;
    if(refused) ++state.refused;
    state.last = outcome;
  }

  void CaWriteLog::flush(Clock::time_point now) {
    for(auto it = _channels.begin(); it != _channels.end();) {
      auto& state = it->second;
      // time_point::max forces every channel to be summed up, whatever its period.
      if(now != Clock::time_point::max() && now - state.periodStart < _period) {
        ++it;
        continue;
      }
      if(state.count == 0) {
        it = _channels.erase(it);
        continue;
      }
      line(std::to_string(state.count) + " more write(s) to " + it->first + " by " + _client + " (" +
          std::to_string(state.refused) + " refused), the last: " + state.last);
      // The period restarts at now with zero counts, so the channel stays tracked and the next
      // writes are counted again.
      state = Channel{now, 0, 0, false, {}};
      ++it;
    }
  }

  void CaWriteLog::line(const std::string& text) const { logger(Logger::Severity::info, "ChannelAccess") << text; }

} // namespace Corvane::Cs
