#include "Corvane/detail/NetworkVariable.h"

#include "Corvane/Exception.h"
#include "Corvane/detail/AnswerTracking.h"
#include "Corvane/detail/Nodes.h"
#include "Corvane/detail/SnapshotPool.h"

#include <algorithm>
#include <charconv>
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

  bool NetworkVariable::isFedByConfiguration() const {
    return feeder < participants.size() && participants[feeder].endpoint &&
        participants[feeder].endpoint->feederRank == ExternalEndpoint::configurationRank;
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
    // a poll input is read when its module needs the value (on another trigger, a command): it decides
    // nothing at the write, which is in force at once
    if(participant.accessor->mode == UpdateMode::poll) return false;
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

  std::string NetworkVariable::setBackReason(const VersionNumber& version, const std::string& writtenText) const {
    std::lock_guard lock(_noteMutex);
    const bool ownValue = _inForceVersion == version && _inForceSender == controlSystem;
    if(ownValue || (!writtenText.empty() && writtenText == _inForceText)) return {};
    if(!_notedVersion.isNull() && !(_notedVersion < version)) return _note;
    return defaultSetBackReason(version);
  }

  std::string NetworkVariable::defaultSetBackReason(const VersionNumber& version) const {
    const std::string value = _inForceText.empty() ? "the value in force" : _inForceText;
    // writes are ordered by their arrival (the send lock), not by their versions, which the writers make before
    const bool replaced = !_newestWriteVersion.isNull() && !version.isNull() && version != _newestWriteVersion;
    if(replaced && (_inForceSender == controlSystem || _inForceText == _newestWriteText)) {
      // another client's write, or a later one of the same client, came after it and is in force
      return "a later write of " + (_newestWriteText.empty() ? "another value" : _newestWriteText) + " replaced it";
    }
    if(!_inForceSender || *_inForceSender >= participants.size()) return "the station keeps " + value;
    const auto& sender = participants[*_inForceSender];
    if(sender.accessor && sender.accessor->owner) {
      auto* module = sender.accessor->owner->owningModule();
      auto name = (module ? module : sender.accessor->owner)->qualifiedName();
      // modules named "." put their variables into their owner's directory: the name skips them
      for(auto dot = name.find("/."); dot != std::string::npos; dot = name.find("/.", dot)) {
        if(dot + 2 == name.size() || name[dot + 2] == '/') name.erase(dot, 2);
        else dot += 2;
      }
      return "the module " + name + " kept " + value + " (it gave no reason)";
    }
    return sender.describe() + " holds " + value;
  }

  std::string NetworkVariable::scalarText(VectorRef value) {
    return value.visit([](const auto& vector) -> std::string {
      using T = typename std::decay_t<decltype(vector)>::value_type;
      if(vector.size() != 1) return {};
      const auto& element = vector.front();
      if constexpr(std::is_same_v<T, std::string>) {
        // a long text is cut at a character's start, so that the reason stays UTF-8
        std::size_t shown = std::min<std::size_t>(element.size(), 80);
        while(shown < element.size() && shown > 0 && (static_cast<unsigned char>(element[shown]) & 0xC0) == 0x80) {
          --shown;
        }
        return "\"" + element.substr(0, shown) + (shown < element.size() ? "...\"" : "\"");
      }
      else if constexpr(std::is_same_v<T, Boolean>) {
        return element ? "true" : "false";
      }
      else if constexpr(std::is_floating_point_v<T>) {
        // the shortest text that reads back as the same number of the variable's own precision
        char text[40];
        const auto end = std::to_chars(std::begin(text), std::end(text), element).ptr;
        return std::string(text, end);
      }
      else if constexpr(std::is_arithmetic_v<T>) {
        return std::to_string(element);
      }
      else {
        return {};
      }
    });
  }

  void NetworkVariable::noteSent(std::size_t from, VectorRef data, const VersionNumber& version, bool inForce) {
    auto text = nElements == 1 ? scalarText(data) : std::string();
    std::lock_guard lock(_noteMutex);
    if(controlSystem && from == *controlSystem) {
      _newestWriteVersion = version;
      _newestWriteText = text;
    }
    if(!inForce) return;
    _inForceSender = from;
    _inForceVersion = version;
    _inForceText = std::move(text);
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
    // an operator's request stays: the module has not decided on it yet, and nobody else has seen it, so
    // they take the module's value in force meanwhile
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
      // The write is not sent: a newer value waits for the module. The requests it answered with this write
      // stay until that value is decided, so that none is answered with a value older than itself.
      if(view == WriterView::unseenValueWaits) return false;
    }
    sendLocked(from, data, version, validity, destructive);
    return view == WriterView::current;
  }

  void NetworkVariable::sendLocked(
      std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive) {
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
    const bool request = fromControlSystem && controlSystemWritesReachFeederOnly;
    // who sent the value in force, for the answers to the control system's writes (only variables that it writes)
    if(bidirectional || fromControlSystem) noteSent(from, data, version, !request);
    if(request) {
      auto& receiver = *participants[feeder].receiver;
      receiver.deliveringRequest = true;
      receiver.deliver(data, destructive, version, validity);
      receiver.deliveringRequest = false;
      return;
    }
    // the writer's value takes the place of the requests it has seen
    const bool dropping = !_pending.empty();
    if(dropping) dropRequestsSeenBy(from);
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
    deliver(from, data, version, validity, destructive, fromControlSystem, nullptr);
    if(dropping) publishPendingCount();
  }

  void NetworkVariable::sendRequest(
      std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity) {
    std::unique_lock<std::mutex> lock(sendMutex, std::defer_lock);
    if(bidirectional) lock.lock();
    std::vector<bool> deciders(participants.size(), false);
    bool anyDecider = false;
    if(bidirectional && !controlSystemWritesReachFeederOnly && !version.isNull()) {
      for(std::size_t i = 0; i < participants.size(); ++i) {
        if(!decides(i, from)) continue;
        // a module that has ended decides nothing any more
        auto& inbox = participants[i].receiver->inbox();
        std::lock_guard inboxLock(inbox.mutex);
        deciders[i] = inbox.state != Inbox::State::ended;
        anyDecider = anyDecider || deciders[i];
      }
    }
    if(!anyDecider) {
      if(lock.owns_lock()) lock.unlock();
      send(from, data, version, validity, true);
      return;
    }
    PendingRequest pending{
        data.visit([&](const auto& elements) -> SharedValue {
          using T = typename std::decay_t<decltype(elements)>::value_type;
          auto copy = std::make_shared<ControlSystemValue<T>>();
          copy->data = elements;
          copy->version = version;
          copy->validity = validity;
          return std::shared_ptr<const ControlSystemValue<T>>(std::move(copy));
        }),
        version, validity, nullptr, {}};
    pending.tracking = AnswerTracking::followed(version.value());
    if(!pending.tracking) pending.tracking = AnswerTracking::follow(version.value());
    noteSent(from, data, version, false);
    // known as waiting before a deciding module can take it: the first of them to come back for its next
    // input settles it (after this send, which holds the lock that settling takes)
    _pending.push_back(std::move(pending));
    publishPendingCount();
    participants[from].receiver->inbox().scheduler->pendingRequests.add(shared_from_this());
    std::vector<bool> others(participants.size());
    for(std::size_t i = 0; i < participants.size(); ++i) {
      others[i] = !deciders[i];
      if(deciders[i]) participants[i].receiver->deliveringRequest = true;
    }
    deliver(from, data, version, validity, true, false, &others);
    auto& waiting = _pending.back();
    waiting.arrivals.assign(participants.size(), 0);
    for(std::size_t i = 0; i < participants.size(); ++i) {
      if(!deciders[i]) continue;
      auto& receiver = participants[i].receiver;
      receiver->deliveringRequest = false;
      {
        std::lock_guard inboxLock(receiver->inbox().mutex);
        waiting.arrivals[i] = receiver->deliveredSequence();
      }
      AnswerTracking::noteDelivery(version.value(), receiver);
    }
  }

  bool NetworkVariable::settleRequests() {
    std::lock_guard lock(sendMutex);
    // Only the newest request goes into force, once answered. A module that refused an earlier one while a
    // newer one waited for it may not have sent its set-back (the newer value decides); the earlier ones
    // are superseded by the newer one, or by the module's set-back of it, which drops them all.
    if(_pending.empty() || !_pending.back().tracking->isAnswered()) return !_pending.empty();
    auto decided = std::move(_pending.back());
    _pending.clear();
    putIntoForce(decided);
    publishPendingCount();
    return false;
  }

  SharedValue NetworkVariable::newestRequest() {
    if(!holdsRequests()) return {};
    std::lock_guard lock(sendMutex);
    return _pending.empty() ? SharedValue{} : _pending.back().value;
  }

  bool NetworkVariable::isRequestPending(const VersionNumber& version) {
    if(!holdsRequests()) return false;
    std::lock_guard lock(sendMutex);
    return std::ranges::any_of(_pending, [&](const PendingRequest& request) { return request.version == version; });
  }

  void NetworkVariable::dropRequestsSeenBy(std::size_t from) {
    // A later write of the control system replaces them all. A module has seen the requests that it has taken
    // from its channel: seen by their arrival, not by their versions, which the writers made before the send
    // lock ordered them. A request that the module has not taken, or never got (another module's write), waits
    // for its deciders.
    if(controlSystem && from == *controlSystem) {
      _pending.clear();
      return;
    }
    auto& receiver = participants[from].receiver;
    if(!receiver) return;
    std::lock_guard inboxLock(receiver->inbox().mutex);
    std::erase_if(_pending, [&](const PendingRequest& request) {
      const auto arrival = from < request.arrivals.size() ? request.arrivals[from] : 0;
      return arrival != 0 && receiver->hasTaken(arrival);
    });
  }

  void NetworkVariable::publishPendingCount() {
    // Readers that find no request waiting (holdsRequests(), without the lock) read the value in force
    // next: the count falls only once what replaced the requests has been delivered.
    _pendingCount.store(_pending.size(), std::memory_order_release);
  }

  void NetworkVariable::putIntoForce(const PendingRequest& request) {
    request.value.visit([&](const auto& held) {
      auto data = held.data;
      VectorRef ref = &data;
      noteInForce(*controlSystem, nElements == 1 ? scalarText(ref) : std::string(), request.version);
      using S = typename std::decay_t<decltype(data)>::value_type;
      if constexpr(std::is_arithmetic_v<S>) {
        if(bidirectional && nElements == 1 && !data.empty()) _valueInForce = static_cast<double>(data.front());
      }
      // everybody but the deciding modules, which got it at the write
      std::vector<bool> delivered(participants.size());
      for(std::size_t i = 0; i < request.arrivals.size(); ++i) delivered[i] = request.arrivals[i] != 0;
      deliver(*controlSystem, ref, request.version, request.validity, true, true, &delivered);
    });
  }

  void NetworkVariable::noteInForce(std::size_t from, const std::string& text, const VersionNumber& version) {
    std::lock_guard lock(_noteMutex);
    _inForceSender = from;
    _inForceVersion = version;
    _inForceText = text;
  }

  void NetworkVariable::deliver(std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity,
      bool destructive, bool toSender, const std::vector<bool>* skipped) {
    const auto sourceType = data.type();
    auto receives = [&](std::size_t i) {
      if(skipped && (*skipped)[i]) return false;
      return participants[i].receiver && (i != from || toSender);
    };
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
