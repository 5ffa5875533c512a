#include "Corvane/detail/NetworkVariable.h"

#include "Corvane/Exception.h"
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
    return participant.accessor->direction.withReturn && participant.canSend && participant.accessor->decidesRequests;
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
      auto* accessor = participants[from].accessor;
      if(accessor && accessor->heldRequest && accessor->heldRequest == _request) {
        auto request = _request; // answering it lets the variable's reference go
        return writeAsVerdict(from, request, data, version, validity, destructive);
      }
      if(from == feeder && accessor && accessor->asksVerdicts) {
        sendRequestLocked(from, data, version, validity);
        return true;
      }
      view = settleWaitingValues(from, version);
      // The write is not sent: a newer value waits for the module, which reads and decides about it next.
      if(view == WriterView::unseenValueWaits) return false;
    }
    sendLocked(from, data, version, validity, destructive);
    return view == WriterView::current;
  }

  void NetworkVariable::sendLocked(
      std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive) {
    const bool fromControlSystem = controlSystem && from == *controlSystem;
    if(fromControlSystem && controlSystemWritesReachFeederOnly) {
      // a start value, or a write while the feeding module does not run: only the feeder takes it
      auto& receiver = *participants[feeder].receiver;
      receiver.deliver(data, destructive, version, validity);
      return;
    }
    // the control system's write comes after the request that waits, which it replaces
    if(fromControlSystem && _request) supersedeWaitingRequest(nElements == 1 ? scalarText(data) : std::string());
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
