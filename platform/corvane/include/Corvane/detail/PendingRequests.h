// The variables of one application that hold control-system writes waiting for the modules that
// decide about them (NetworkVariable::sendRequest). A write there is a request: it is in force only
// once every deciding module has taken it and answered it without setting it back. That is known
// when such a module comes back for its next input (Inbox::wait(), a sleep), so every module task
// settles the waiting requests there; an adapter that asks a write's receipt settles them too.
//
// Thread-safe. settle() takes each variable's send lock: callers hold no inbox mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvane::detail {

  class NetworkVariable;

  class PendingRequests {
   public:
    /// Notes that `variable` holds requests (again); called under the variable's send lock.
    void add(const std::shared_ptr<NetworkVariable>& variable);
    /// Whether any variable holds requests: a cheap test before settle().
    bool any() const { return _count.load(std::memory_order_acquire) > 0; }
    /// Puts into force what the deciding modules have taken and answered; forgets the variables
    /// that hold no request any more.
    void settle();

   private:
    mutable std::mutex _mutex;
    std::vector<std::weak_ptr<NetworkVariable>> _variables;
    std::atomic<std::size_t> _count{0};
  };

} // namespace Corvane::detail
