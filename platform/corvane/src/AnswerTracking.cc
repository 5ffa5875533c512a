/*
 * Tracks, for each followed write version, which receive channels that write was delivered to and
 * whether each of them has answered. follow registers a tracking object in a process-wide registry
 * that holds only weak references, so the registry never keeps one alive. noteDelivery looks the
 * version up and records the channel, and isAnswered then checks every recorded channel. The
 * atomic count lets anyFollowed answer without taking the registry mutex.
 */
#include "Corvane/detail/AnswerTracking.h"

#include "Corvane/detail/Channel.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace Corvane::detail {

  namespace {
    /// The writes followed, by version (versions are unique in the process).
    struct Registry {
      std::mutex mutex;
      std::unordered_map<std::uint64_t, std::weak_ptr<AnswerTracking>> followed;
      std::atomic<std::size_t> count{0};
    };

    Registry& registry() {
      static Registry instance;
      return instance;
    }
  } // namespace

  std::shared_ptr<AnswerTracking> AnswerTracking::follow(std::uint64_t version) {
    auto tracking = std::make_shared<AnswerTracking>(version);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A second follow of the same version replaces the entry, and the older object is then
    // reachable only through its own owners.
    r.followed[version] = tracking;
    r.count.store(r.followed.size(), std::memory_order_release);
    return tracking;
  }

  std::shared_ptr<AnswerTracking> AnswerTracking::followed(std::uint64_t version) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.followed.find(version);
    return it == r.followed.end() ? nullptr : it->second.lock();
  }

  AnswerTracking::~AnswerTracking() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.followed.find(_version);
    // By now this object's own weak entry has expired; an entry that is still live belongs to a
    // newer follow of the same version and is kept.
    if(it != r.followed.end() && it->second.expired()) r.followed.erase(it);
    r.count.store(r.followed.size(), std::memory_order_release);
  }

  bool AnswerTracking::anyFollowed() { return registry().count.load(std::memory_order_acquire) > 0; }

  void AnswerTracking::noteDelivery(std::uint64_t version, const std::shared_ptr<ReceiveChannel>& channel) {
    std::shared_ptr<AnswerTracking> tracking;
    {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      auto it = r.followed.find(version);
      if(it == r.followed.end()) return;
      tracking = it->second.lock();
    }
    // add runs after the registry lock is released, so the registry mutex is never held while
    // channel and tracking locks are taken.
    if(tracking) tracking->add(channel);
  }

  void AnswerTracking::add(const std::shared_ptr<ReceiveChannel>& channel) {
    std::uint64_t sequence = 0;
    {
      std::lock_guard inboxLock(channel->inbox().mutex);
      sequence = channel->deliveredSequence();
    }
    std::lock_guard lock(_mutex);
    auto it = std::find_if(
        _deliveries.begin(), _deliveries.end(), [&](const Delivery& d) { return d.channel == channel; });
    // A repeated delivery to the same channel keeps the higher sequence, so the answer must cover
    // the latest delivery.
    if(it != _deliveries.end()) it->sequence = std::max(it->sequence, sequence);
    else _deliveries.push_back({channel, sequence});
  }

  bool AnswerTracking::hasDeliveries() const {
    std::lock_guard lock(_mutex);
    return !_deliveries.empty();
  }

  bool AnswerTracking::isAnswered() const {
    std::lock_guard lock(_mutex);
    // With no deliveries this yields true; hasDeliveries tells that case apart.
    return std::all_of(_deliveries.begin(), _deliveries.end(), [](const Delivery& delivery) {
      std::lock_guard inboxLock(delivery.channel->inbox().mutex);
      // a module whose task has ended on its own decides nothing any more (at shutdown a decision just stays open)
      const auto& inbox = delivery.channel->inbox();
      const bool ended = inbox.state == Inbox::State::ended && !inbox.scheduler->isShuttingDown();
      return ended || delivery.channel->hasAnswered(delivery.sequence);
    });
  }

} // namespace Corvane::detail
