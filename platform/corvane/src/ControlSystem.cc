#include "Corvane/ControlSystem.h"

#include "Corvane/WakeUpBatch.h"
#include "Corvane/detail/NetworkVariable.h"
#include "Corvane/detail/Nodes.h"

#include <cmath>

namespace Corvane {

  namespace {
    /// Channel of the control-system participant: keeps the newest value as a shared, immutable
    /// snapshot, counts arrivals and tells the listener. Readers take the snapshot pointer under
    /// the lock (no copy of the data), so a writer never waits for a reader's copy; a snapshot
    /// that no reader holds any more goes back to its variable's pool for a later value.
    template<class T>
    class ControlSystemChannel final : public detail::ReceiveChannel {
     public:
      ControlSystemChannel(std::shared_ptr<detail::Inbox> inbox, DataType type, std::size_t n)
      : detail::ReceiveChannel(Kind::latest, 1, std::move(inbox), type, n) {}

      void deliver(VectorRef source, bool mayTake, const VersionNumber& version, DataValidity validity) override {
        // values the control system copies itself (its own writes, values of another type) are rare:
        // each gets a new snapshot; the frequent ones come shared from the variable (deliverSnapshot)
        auto next = std::make_shared<ControlSystemValue<T>>();
        bool faulty = detail::fillBuffer(next->data, source, mayTake) || validity == DataValidity::faulty;
        next->version = version;
        next->validity = faulty ? DataValidity::faulty : DataValidity::ok;
        publish(std::move(next));
      }

      bool takesSnapshots() const override { return true; }

      void deliverSnapshot(const SnapshotHandle& snapshot) override { publish(snapshot.get<T>()); }

      std::size_t size() const override { return _latest ? 1 : 0; }
      std::uint64_t headSequence() const override { return _arrival; }
      void clear() override { _latest.reset(); }

      /// Caller holds the inbox mutex.
      std::shared_ptr<const ControlSystemValue<T>> latest() const { return _latest; }

      SharedValue newestValue() const override {
        std::lock_guard lock(_inbox->mutex);
        return std::shared_ptr<const ControlSystemValue<T>>(_latest);
      }

      std::uint64_t updates{0};
      std::function<void()> listener;

     private:
      void publish(std::shared_ptr<ControlSystemValue<T>> next) {
        std::shared_ptr<ControlSystemValue<T>> previous; // let go outside the lock
        std::function<void()> call;
        {
          std::lock_guard lock(_inbox->mutex);
          next->sequence = ++updates;
          _arrival = ++_inbox->sequence;
          previous = std::move(_latest);
          _latest = std::move(next);
          _inbox->scheduler->touch();
          call = listener;
        }
        WakeUpBatch::wake(*_inbox);
        if(call) call();
      }

      std::shared_ptr<ControlSystemValue<T>> _latest;
      std::uint64_t _arrival{0};
    };
  } // namespace

  std::shared_ptr<detail::ReceiveChannel> makeControlSystemChannel(
      detail::Scheduler* scheduler, DataType type, std::size_t n) {
    auto inbox = std::make_shared<detail::Inbox>(scheduler, "control system");
    return callForType(type, [&](auto sample) -> std::shared_ptr<detail::ReceiveChannel> {
      using T = decltype(sample);
      return std::make_shared<ControlSystemChannel<T>>(inbox, type, n);
    });
  }

  ControlSystemVariable::ControlSystemVariable(std::shared_ptr<detail::NetworkVariable> variable,
      std::size_t participant, std::shared_ptr<detail::ReceiveChannel> channel, std::string readOnlyReason)
  : _variable(std::move(variable)), _participant(participant), _channel(std::move(channel)),
    _readOnlyReason(std::move(readOnlyReason)) {}

  const std::string& ControlSystemVariable::path() const { return _variable->path; }
  DataType ControlSystemVariable::type() const { return _variable->type; }
  std::size_t ControlSystemVariable::nElements() const { return _variable->nElements; }
  std::string ControlSystemVariable::unit() const { return _variable->unit; }
  std::string ControlSystemVariable::description() const { return _variable->description; }
  std::unordered_set<std::string> ControlSystemVariable::tags() const { return _variable->tags; }
  bool ControlSystemVariable::hasTag(const std::string& tag) const { return _variable->tags.contains(tag); }

  bool ControlSystemVariable::hasValue() const {
    std::lock_guard lock(_channel->inbox().mutex);
    return _channel->size() > 0;
  }

  std::uint64_t ControlSystemVariable::updateCount() const {
    return callForType(type(), [&](auto sample) {
      using T = decltype(sample);
      auto* channel = static_cast<ControlSystemChannel<T>*>(_channel.get());
      std::lock_guard lock(channel->inbox().mutex);
      return channel->updates;
    });
  }

  void ControlSystemVariable::setListener(std::function<void()> listener) {
    callForType(type(), [&](auto sample) {
      using T = decltype(sample);
      auto* channel = static_cast<ControlSystemChannel<T>*>(_channel.get());
      std::lock_guard lock(channel->inbox().mutex);
      channel->listener = std::move(listener);
    });
  }

  SharedValue ControlSystemVariable::latestValue() const {
    return callForType(type(), [&](auto sample) -> SharedValue {
      using T = decltype(sample);
      auto* channel = static_cast<ControlSystemChannel<T>*>(_channel.get());
      std::lock_guard lock(channel->inbox().mutex);
      return channel->latest();
    });
  }

  SharedValue ControlSystemVariable::pendingValue() const { return _variable->newestRequest(); }

  bool ControlSystemVariable::isFedByControlSystem() const { return _variable->isFedByControlSystem(); }

  std::string ControlSystemVariable::configurationSource() const {
    if(!_variable->isFedByConfiguration()) return {};
    return _variable->participants[_variable->feeder].endpoint->what;
  }

  std::vector<ValueRange> ControlSystemVariable::writeRanges() const {
    if(_variable->controlSystemWritesReachFeederOnly) return {};
    return _variable->consumerRanges();
  }

  void ControlSystemVariable::checkWritable(std::size_t n) const {
    if(!isWritable()) {
      throw logic_error("Variable " + path() + " is not writable by the control system: " + _readOnlyReason);
    }
    checkLength(n);
  }

  void ControlSystemVariable::checkLength(std::size_t n) const {
    if(n != nElements()) {
      throw logic_error("Variable " + path() + " has " + std::to_string(nElements()) + " elements, " +
          std::to_string(n) + " were written");
    }
  }

  WriteReceipt ControlSystemVariable::setValue(VectorRef value, const VersionNumber& version, DataValidity validity) {
    return write(value, version, validity, true);
  }

  WriteReceipt ControlSystemVariable::write(
      VectorRef value, const VersionNumber& version, DataValidity validity, bool asRequest) {
    if(_choosingStartValue) {
      keepAsStartValue(value, validity);
      return {};
    }
    // the control system's own channel gets the write inside the variable's send lock, like every
    // other participant: a module's simultaneous write-back cannot come in between. Where modules
    // decide, it gets the write only once they took it (a request).
    if(!asRequest) {
      _variable->send(_participant, value, version, validity, true);
      return {};
    }
    return WriteReceipt(_variable->sendRequest(_participant, value, version, validity));
  }

  std::string ControlSystemVariable::writeRefusal(VectorRef value) const { return _variable->writeRefusal(value); }

  SharedValue ControlSystemVariable::startValue() const { return _variable->startValue; }

  SharedValue ControlSystemVariable::statedStartValue() const {
    for(const auto& participant : _variable->participants) {
      if(participant.accessor && participant.accessor->statedStartValue) return participant.accessor->statedStartValue;
    }
    return {};
  }

  void ControlSystemVariable::keepAsStartValue(VectorRef value, DataValidity validity) {
    _variable->startValue = value.visit([&](const auto& elements) -> SharedValue {
      using T = typename std::decay_t<decltype(elements)>::value_type;
      auto start = std::make_shared<ControlSystemValue<T>>();
      start->data = elements;
      start->validity = validity;
      return std::shared_ptr<const ControlSystemValue<T>>(std::move(start));
    });
  }

  namespace {
    /// Whether two values hold the same numbers or elements (numbers compare across types; NaN equals NaN).
    bool sameValue(const SharedValue& a, const SharedValue& b) {
      return a.visit([&](const auto& first) {
        return b.visit([&](const auto& second) {
          using A = typename std::decay_t<decltype(first.data)>::value_type;
          using B = typename std::decay_t<decltype(second.data)>::value_type;
          if(first.data.size() != second.data.size()) return false;
          if constexpr(std::is_arithmetic_v<A> && std::is_arithmetic_v<B>) {
            for(std::size_t i = 0; i < first.data.size(); ++i) {
              const auto x = static_cast<long double>(first.data[i]);
              const auto y = static_cast<long double>(second.data[i]);
              if(x != y && !(std::isnan(x) && std::isnan(y))) return false;
            }
            return true;
          }
          else if constexpr(std::is_same_v<A, B>) {
            return first.data == second.data;
          }
          else {
            return false;
          }
        });
      });
    }
  } // namespace

  SharedValue ControlSystemVariable::valueUntilDecided() const {
    auto& variable = *_variable;
    SharedValue stated;
    for(std::size_t i = 0; i < variable.participants.size(); ++i) {
      if(!variable.decides(i, _participant)) continue;
      const auto* accessor = variable.participants[i].accessor;
      if(accessor->startValueTaken) continue;
      if(!stated) stated = accessor->startFallback ? accessor->startFallback : accessor->statedStartValue;
    }
    return stated;
  }

  void ControlSystemVariable::sendStartValue() {
    auto start = _variable->startValue;
    if(!start) return;
    // A start value that the deciding modules do not start from (a restored setting) is a request, as a client's
    // write is: the value they start from is in force until all of them accepted it, and it never is if one refuses.
    if(auto until = valueUntilDecided(); until && !sameValue(until, start)) {
      if(_variable->startAsRequest(_participant, until, start)) return;
    }
    start.visit([&](const auto& held) {
      auto copy = held.data;
      // the start value is in force from the start, before any module decides
      write(&copy, VersionNumber{}, held.validity, false);
    });
  }

  ControlSystemVariable& ControlSystem::variable(const std::string& path) {
    auto it = _variables.find(path);
    if(it == _variables.end()) throw logic_error("No process variable at path '" + path + "'");
    return *it->second;
  }

  void ControlSystem::add(const std::string& path, std::unique_ptr<ControlSystemVariable> variable) {
    _variables[path] = std::move(variable);
  }

  void ControlSystem::resolveInitialValues() {
    if(_resolved) return;
    _resolved = true;
    for(auto& [path, variable] : _variables) {
      if(!variable->_variable->isFedByControlSystem()) continue;
      bool provided = false;
      variable->_choosingStartValue = true;
      try {
        for(auto& provider : _providers) {
          if(provider(*variable)) {
            provided = true;
            break;
          }
        }
      }
      catch(...) {
        variable->_choosingStartValue = false;
        throw;
      }
      variable->_choosingStartValue = false;
      if(provided && variable->startValue()) continue;
      // nothing restored: the value a reading module states (a rotation's scale 1), else the type's zero
      if(auto stated = variable->statedStartValue()) {
        variable->_variable->startValue = stated;
        continue;
      }
      callForType(variable->type(), [&](auto sample) {
        using T = decltype(sample);
        std::vector<T> zeros(variable->nElements());
        variable->keepAsStartValue(&zeros, DataValidity::ok);
      });
    }
    for(auto& callback : _chosen) callback();
  }

  void ControlSystem::sendInitialValues() {
    resolveInitialValues();
    for(auto& [path, variable] : _variables)
      if(variable->_variable->isFedByControlSystem()) variable->sendStartValue();
  }

} // namespace Corvane
