// Carries the application's new values to the WebSocket sessions that subscribed to them.
//
// Each published variable gets a listener that runs in the writing application thread. It does
// nothing unless someone subscribed; otherwise it takes the value just written (a shared snapshot)
// and appends it to the list of new values (a short mutex-protected append) and, for the first
// entry of a batch, posts one drain to the network thread (outside the mutex). The drain (network
// thread) offers every value of the list, in the order they were written, to the subscribers: a
// network thread that is late still passes on every value, and each subscriber decides what it
// keeps of them (a slow client its newest).
//
// The list is bounded: at most maxWaitingPerVariable values of one variable wait for a drain.
// Beyond them a new value replaces the newest one waiting of its variable, and coalesced() counts
// the values that no subscriber was offered (also those that two writers racing on one variable
// passed over, which the values' sequence numbers tell).
#pragma once

#include <Corvane/ControlSystem.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Cs {

  /// A receiver of new values (a WebSocket session); called in the network thread only.
  class Subscriber {
   public:
    virtual ~Subscriber() = default;
    /// `value` is the variable's newest value (not empty), shared with everybody else who holds it.
    virtual void offer(std::size_t variableIndex, const SharedValue& value) = 0;
  };

  class UpdateHub {
   public:
    UpdateHub(ControlSystem& controlSystem, std::shared_ptr<boost::asio::io_context> io);
    ~UpdateHub();
    UpdateHub(const UpdateHub&) = delete;
    UpdateHub& operator=(const UpdateHub&) = delete;

    /// Installs the listeners. detach() removes them; afterwards no listener touches the hub.
    void attach();
    void detach();

    std::size_t size() const { return _variables.size(); }
    ControlSystemVariable& variable(std::size_t index) { return *_variables[index]; }
    std::optional<std::size_t> indexOf(const std::string& path) const;
    /// The variable at `path`, or every variable below the directory `path` ("/" for all).
    std::vector<std::size_t> resolve(const std::string& path) const;

    /// Values of one variable that may wait for the network thread; beyond them the newest waiting is replaced.
    static constexpr std::size_t maxWaitingPerVariable = 32;
    /// Values written while subscribed that no subscriber was offered (any thread).
    std::uint64_t coalesced() const;

    // network thread only
    void subscribe(std::size_t index, Subscriber* subscriber);
    void unsubscribe(std::size_t index, Subscriber* subscriber);

   private:
    struct Shared;
    void drain();

    std::vector<ControlSystemVariable*> _variables;
    std::map<std::string, std::size_t> _index;
    std::vector<std::vector<Subscriber*>> _subscribers;
    std::shared_ptr<Shared> _shared;
  };

} // namespace Corvane::Cs
