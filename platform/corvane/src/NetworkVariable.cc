#include "Corvane/detail/NetworkVariable.h"

#include "Corvane/Exception.h"
#include "Corvane/detail/AnswerTracking.h"
#include "Corvane/detail/Nodes.h"
#include "Corvane/detail/SnapshotPool.h"

#include <type_traits>

namespace Corvane::detail {

  std::string Participant::describe() const {
    if(accessor) return accessor->describe();
    if(endpoint) return endpoint->what;
    return "control system";
  }

  std::string AccessorNode::describeFeeder() const {
    if(!variable || variable->feeder >= variable->participants.size()) return {};
    return variable->participants[variable->feeder].describe();
  }

  std::vector<ValueRange> AccessorNode::consumerRanges() const {
    return variable ? variable->consumerRanges() : std::vector<ValueRange>{};
  }

  SharedValue AccessorNode::startValue() const { return variable ? variable->startValue : SharedValue{}; }

  void AccessorNode::addWriteCheck(std::function<std::string(VectorRef)> check) {
    if(variable) {
      throw logic_error("A write check of " + variable->path + " (" + describe() +
          ") is added after the application was initialised: add it in the module's constructor, so that the "
          "values restored at start meet it too");
    }
    writeChecks.push_back(std::move(check));
  }

  std::vector<ValueRange> NetworkVariable::consumerRanges() const {
    std::vector<ValueRange> ranges;
    for(const auto& other : participants) {
      if(other.accessor && !other.accessor->isFeeding() && other.accessor->acceptedRange) {
        ranges.push_back(*other.accessor->acceptedRange);
      }
      if(!other.endpoint || !other.endpoint->consumes) continue;
      if(auto range = other.endpoint->acceptedRange()) ranges.push_back(std::move(*range));
    }
    return ranges;
  }

  bool NetworkVariable::decides(std::size_t i, std::size_t from) const {
    const auto& participant = participants[i];
    if(i == from || !participant.accessor || !participant.receiver || !participant.accessor->module) return false;
    if(i == feeder) return true;
    const bool fromControlSystem = controlSystem && from == *controlSystem;
    if(fromControlSystem && controlSystemWritesReachFeederOnly) return false;
    return participant.accessor->direction.withReturn && participant.canSend;
  }

  std::string NetworkVariable::writeRefusal(VectorRef value) const {
    std::string refusal;
    for(const auto& participant : participants) {
      if(!participant.accessor) continue;
      for(const auto& check : participant.accessor->writeChecks) {
        auto reason = check(value);
        if(!reason.empty()) refusal += (refusal.empty() ? "" : "; ") + reason;
      }
    }
    return refusal;
  }

  void NetworkVariable::noteSetBack(const VersionNumber& answered, const std::string& reason) {
    if(reason.empty()) return;
    std::lock_guard lock(_noteMutex);
    if(!_notedVersion.isNull() && !answered.isNull() && answered == _notedVersion) {
      if(_note.find(reason) == std::string::npos) _note += "; " + reason;
      return;
    }
    _notedVersion = answered;
    _note = reason;
  }

  std::string NetworkVariable::setBackReason(const VersionNumber& version) const {
    std::lock_guard lock(_noteMutex);
    if(_notedVersion.isNull() || _notedVersion < version) return {};
    return _note;
  }

  void AccessorNode::explainSetBack(const std::string& reason) {
    if(variable) variable->noteSetBack(version, reason);
  }

  bool ExternalEndpoint::isFeeder() const {
    return variable && variable->participants[variable->feeder].endpoint.get() == this;
  }

  template<class T>
  std::shared_ptr<SnapshotPool<T>> NetworkVariable::poolOf() {
    std::lock_guard lock(_poolMutex);
    for(auto& pool : _pools) {
      if(pool.holds<T>()) return pool.get<T>();
    }
    auto pool = std::make_shared<SnapshotPool<T>>();
    _pools.emplace_back(pool);
    return pool;
  }

  template<class T>
  std::shared_ptr<ControlSystemValue<T>> NetworkVariable::makeSnapshot(
      std::vector<T>& data, bool take, const VersionNumber& version, DataValidity validity) {
    auto snapshot = poolOf<T>()->get();
    if(take) {
      const auto n = data.size();
      snapshot->data.swap(data);
      if(data.size() != n) data.resize(n);
    }
    else {
      snapshot->data.assign(data.begin(), data.end());
      countCopy<T>(data.size());
    }
    snapshot->version = version;
    snapshot->validity = validity;
    snapshot->sequence = 0;
    return snapshot;
  }

  NetworkVariable::WriterView NetworkVariable::settleWaitingValues(std::size_t from, const VersionNumber& version) {
    const auto& participant = participants[from];
    if(!participant.accessor || !participant.receiver) return WriterView::current;
    // the values waiting for the writing module arrived after the value its accessor holds (deliveries
    // are ordered by the send lock); when one is newer than that value the module has not seen it, and
    // its write answers the older value, whatever version the module's other inputs gave the write
    auto& inbox = participant.receiver->inbox();
    std::lock_guard inboxLock(inbox.mutex);
    const auto& seen = participant.accessor->version;
    // An accessor that never held a value has seen nothing once its module runs. Before that (in prepare())
    // nothing the control system wrote can wait yet, and the write's own version decides.
    const bool running = inbox.state != Inbox::State::idleNotStarted;
    auto unseen = [&](const VersionNumber& waitingVersion) {
      if(waitingVersion.isNull()) return false;
      return seen.isNull() ? running || waitingVersion > version : waitingVersion > seen;
    };
    if(unseen(participant.receiver->newestVersionInForce())) return WriterView::unseenValueWaits;
    // an operator's request to a feeding module stays: the module has not decided on it yet, and nobody
    // else has seen it, so they take the module's value in force meanwhile
    participant.receiver->dropValuesInForce();
    return unseen(participant.receiver->newestVersion()) ? WriterView::unseenRequestWaits : WriterView::current;
  }

  bool NetworkVariable::send(
      std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive) {
    std::unique_lock<std::mutex> lock(sendMutex, std::defer_lock);
    auto view = WriterView::current;
    if(bidirectional) {
      lock.lock();
      view = settleWaitingValues(from, version);
      if(view == WriterView::unseenValueWaits) return false;
    }
    sendLocked(from, data, version, validity, destructive);
    return view == WriterView::current;
  }

  void NetworkVariable::sendLocked(
      std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive) {
    const auto sourceType = data.type();
    // the deliveries to deciding modules answer a write that the control system waits for, when they
    // carry its version (see AnswerTracking); noted once the values are delivered
    struct NoteDeciders {
      const NetworkVariable& variable;
      std::size_t from;
      const VersionNumber& version;
      ~NoteDeciders() {
        if(!variable.bidirectional || version.isNull() || !AnswerTracking::anyFollowed()) return;
        for(std::size_t i = 0; i < variable.participants.size(); ++i) {
          if(!variable.decides(i, from)) continue;
          AnswerTracking::noteDelivery(version.value(), variable.participants[i].receiver);
        }
      }
    } noteDeciders{*this, from, version};
    const bool fromControlSystem = controlSystem && from == *controlSystem;
    if(fromControlSystem && controlSystemWritesReachFeederOnly) {
      auto& receiver = *participants[feeder].receiver;
      receiver.deliveringRequest = true;
      receiver.deliver(data, destructive, version, validity);
      receiver.deliveringRequest = false;
      return;
    }
    if(bidirectional && nElements == 1) {
      data.visit([&](const auto& value) {
        using S = typename std::decay_t<decltype(value)>::value_type;
        if constexpr(std::is_arithmetic_v<S>) {
          if(!value.empty()) _valueInForce = static_cast<double>(value.front());
        }
      });
    }
    // the control system reads the variable through its own channel, so its writes go there too,
    // in the same order as everybody else receives them
    const bool toSender = fromControlSystem;
    auto receives = [&](std::size_t i) { return participants[i].receiver && (i != from || toSender); };
    auto sharesSnapshot = [&](std::size_t i) {
      const auto& receiver = participants[i].receiver;
      return receives(i) && receiver->type() == sourceType && receiver->takesSnapshots();
    };
    bool anySnapshot = false;
    for(std::size_t i = 0; i < participants.size() && !anySnapshot; ++i) anySnapshot = sharesSnapshot(i);

    if(anySnapshot) {
      // One snapshot for every channel that shares them (the control system's first: it numbers
      // the snapshot); the others copy from it.
      VectorRef source;
      auto snapshot = data.visit([&](auto& vector) -> SnapshotHandle {
        auto value = makeSnapshot(vector, destructive, version, validity);
        source = &value->data;
        return value;
      });
      std::optional<std::size_t> numbered;
      if(controlSystem && sharesSnapshot(*controlSystem)) {
        participants[*controlSystem].receiver->deliverSnapshot(snapshot);
        numbered = controlSystem;
      }
      for(std::size_t i = 0; i < participants.size(); ++i) {
        if(i == numbered || !receives(i)) continue;
        if(sharesSnapshot(i)) {
          participants[i].receiver->deliverSnapshot(snapshot);
        }
        else {
          participants[i].receiver->deliver(source, false, version, validity);
        }
      }
      return;
    }

    // The last receiver of the writer's own type may take the buffer; everybody before it copies.
    std::size_t taker = participants.size();
    if(destructive) {
      for(std::size_t i = participants.size(); i-- > 0;) {
        if(receives(i) && participants[i].receiver->type() == sourceType) {
          taker = i;
          break;
        }
      }
    }
    for(std::size_t i = 0; i < participants.size(); ++i) {
      if(i == taker || !receives(i)) continue;
      participants[i].receiver->deliver(data, false, version, validity);
    }
    if(taker < participants.size()) participants[taker].receiver->deliver(data, true, version, validity);
  }

} // namespace Corvane::detail
