#include "UpdateHub.h"

#include "Corvane/Cs/ValueCodec.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace Corvane::Cs {

  /// State that listeners share with the hub; it outlives the hub, because a listener already
  /// running in an application thread may still reach it after detach().
  struct UpdateHub::Shared {
    explicit Shared(std::size_t n) : waiting(n), newestWaiting(n), lastSequence(n), subscribed(n) {}
    struct NewValue {
      std::size_t index;
      SharedValue value;
    };
    std::mutex mutex;
    bool active{false};
    UpdateHub* hub{nullptr};
    // shared, so that a listener that decided to post can do so after letting go of the mutex
    std::shared_ptr<boost::asio::io_context> io;
    std::vector<NewValue> changed;
    // per variable, under the mutex: its values in `changed`, the place of the newest of them, and
    // the sequence number of the last value taken
    std::vector<std::uint32_t> waiting;
    std::vector<std::size_t> newestWaiting;
    std::vector<std::uint64_t> lastSequence;
    std::vector<std::atomic<std::uint32_t>> subscribed;
    std::atomic<std::uint64_t> coalesced{0};

    void onUpdate(std::size_t index, SharedValue value, const std::shared_ptr<Shared>& self) {
      if(!value) return;
      const auto sequence = ValueCodec::sequenceOf(value);
      std::shared_ptr<boost::asio::io_context> target;
      {
        std::lock_guard lock(mutex);
        if(!active) return;
        auto& last = lastSequence[index];
        // a writer racing with this one took its newer value already
        if(sequence <= last) return;
        std::uint64_t passedOver = last != 0 ? sequence - last - 1 : 0;
        last = sequence;
        if(waiting[index] >= maxWaitingPerVariable) {
          changed[newestWaiting[index]].value = std::move(value);
          passedOver += 1;
        }
        else {
          ++waiting[index];
          newestWaiting[index] = changed.size();
          changed.push_back(NewValue{index, std::move(value)});
          if(changed.size() == 1) target = io;
        }
        if(passedOver) coalesced.fetch_add(passedOver, std::memory_order_relaxed);
      }
      // posted outside the lock: the network thread's drain takes the same lock at once
      if(target) {
        boost::asio::post(*target, [weak = std::weak_ptr<Shared>(self)] {
          auto shared = weak.lock();
          if(!shared) return;
          UpdateHub* hub;
          {
            std::lock_guard lock(shared->mutex);
            hub = shared->active ? shared->hub : nullptr;
          }
          if(hub) hub->drain();
        });
      }
    }
  };

  UpdateHub::UpdateHub(ControlSystem& controlSystem, std::shared_ptr<boost::asio::io_context> io) {
    for(auto& [path, variable] : controlSystem.variables()) {
      _index[path] = _variables.size();
      _variables.push_back(variable.get());
    }
    _subscribers.resize(_variables.size());
    _shared = std::make_shared<Shared>(_variables.size());
    _shared->hub = this;
    _shared->io = std::move(io);
  }

  UpdateHub::~UpdateHub() { detach(); }

  void UpdateHub::attach() {
    {
      std::lock_guard lock(_shared->mutex);
      _shared->active = true;
    }
    for(std::size_t i = 0; i < _variables.size(); ++i) {
      std::weak_ptr<Shared> weak = _shared;
      auto* variable = _variables[i];
      // called in the writing thread right after the write: the newest value is the one written, unless
      // another writer of the variable came in between (the sequence numbers tell)
      variable->setListener([weak, i, variable] {
        auto shared = weak.lock();
        if(shared && shared->subscribed[i].load(std::memory_order_acquire) != 0)
          shared->onUpdate(i, variable->latestValue(), shared);
      });
    }
  }

  void UpdateHub::detach() {
    {
      std::lock_guard lock(_shared->mutex);
      if(!_shared->active) return;
      _shared->active = false;
      _shared->hub = nullptr;
    }
    for(auto* variable : _variables) variable->setListener({});
  }

  std::optional<std::size_t> UpdateHub::indexOf(const std::string& path) const {
    auto it = _index.find(path);
    if(it == _index.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::size_t> UpdateHub::resolve(const std::string& path) const {
    if(auto exact = indexOf(path)) return {*exact};
    std::string prefix = path;
    if(prefix.empty() || prefix.back() != '/') prefix += '/';
    std::vector<std::size_t> result;
    for(auto it = _index.lower_bound(prefix); it != _index.end() && it->first.starts_with(prefix); ++it)
      result.push_back(it->second);
    return result;
  }

  void UpdateHub::subscribe(std::size_t index, Subscriber* subscriber) {
    auto& list = _subscribers[index];
    if(std::find(list.begin(), list.end(), subscriber) != list.end()) return;
    list.push_back(subscriber);
    if(_shared->subscribed[index].fetch_add(1, std::memory_order_acq_rel) == 0) {
      // values written while nobody followed the variable were passed over on purpose
      std::lock_guard lock(_shared->mutex);
      _shared->lastSequence[index] = 0;
    }
  }

  void UpdateHub::unsubscribe(std::size_t index, Subscriber* subscriber) {
    auto& list = _subscribers[index];
    auto it = std::find(list.begin(), list.end(), subscriber);
    if(it == list.end()) return;
    list.erase(it);
    _shared->subscribed[index].fetch_sub(1, std::memory_order_acq_rel);
  }

  std::uint64_t UpdateHub::coalesced() const { return _shared->coalesced.load(std::memory_order_relaxed); }

  void UpdateHub::drain() {
    std::vector<Shared::NewValue> changed;
    {
      std::lock_guard lock(_shared->mutex);
      changed.swap(_shared->changed);
      for(auto& entry : changed) _shared->waiting[entry.index] = 0;
    }
    for(auto& [index, value] : changed) {
      // a subscriber may unsubscribe itself while being offered a value
      auto subscribers = _subscribers[index];
      for(auto* subscriber : subscribers) subscriber->offer(index, value);
    }
  }

} // namespace Corvane::Cs
