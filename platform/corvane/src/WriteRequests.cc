// The control system's requests to the modules that decide about a variable, their verdicts and answers
// (see detail/WriteRequest.h and the top of detail/NetworkVariable.h).
#include "Corvane/detail/NetworkVariable.h"
#include "Corvane/detail/Nodes.h"

#include <algorithm>
#include <cmath>

namespace Corvane::detail {

  namespace {
    /// Whether a module's vector holds the same value as a written one (numbers compare across types; NaN equals NaN).
    bool sameValue(VectorRef data, const SharedValue& written) {
      if(!written) return false;
      return data.visit([&](const auto& mine) {
        using M = typename std::decay_t<decltype(mine)>::value_type;
        return written.visit([&](const auto& held) {
          using W = typename std::decay_t<decltype(held.data)>::value_type;
          if(mine.size() != held.data.size()) return false;
          if constexpr(std::is_same_v<M, W> && !std::is_floating_point_v<M>) {
            return std::equal(mine.begin(), mine.end(), held.data.begin());
          }
          else if constexpr(std::is_arithmetic_v<M> && std::is_arithmetic_v<W>) {
            for(std::size_t i = 0; i < mine.size(); ++i) {
              const auto a = static_cast<long double>(mine[i]);
              const auto b = static_cast<long double>(held.data[i]);
              if(a != b && !(std::isnan(a) && std::isnan(b))) return false;
            }
            return true;
          }
          else {
            return false;
          }
        });
      });
    }
  } // namespace

  std::shared_ptr<WriteRequest> NetworkVariable::makeRequest(
      VectorRef data, const VersionNumber& version, DataValidity validity) {
    auto request = std::make_shared<WriteRequest>();
    request->sequence = ++_requestSequence;
    request->value = data.visit([&](const auto& elements) -> SharedValue {
      using T = typename std::decay_t<decltype(elements)>::value_type;
      auto copy = std::make_shared<ControlSystemValue<T>>();
      copy->data = elements;
      copy->version = version;
      copy->validity = validity;
      return std::shared_ptr<const ControlSystemValue<T>>(std::move(copy));
    });
    request->version = version;
    request->validity = validity;
    request->text = nElements == 1 ? scalarText(data) : std::string();
    return request;
  }

  std::shared_ptr<WriteRequest> NetworkVariable::sendRequest(
      std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity) {
    std::lock_guard lock(sendMutex);
    return sendRequestLocked(from, data, version, validity);
  }

  std::shared_ptr<WriteRequest> NetworkVariable::sendRequestLocked(
      std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity) {
    auto request = makeRequest(data, version, validity);
    if(!controlSystem || from != *controlSystem) request->origin = from;
    std::vector<bool> others(participants.size(), true);
    for(std::size_t i = 0; i < participants.size(); ++i) {
      if(!decides(i, from)) continue;
      // a module that has ended decides nothing any more
      auto& inbox = participants[i].receiver->inbox();
      std::lock_guard inboxLock(inbox.mutex);
      if(inbox.state == Inbox::State::ended) continue;
      request->deciders.push_back(i);
      others[i] = false;
    }
    if(request->deciders.empty()) {
      const bool reachesNobody = controlSystemWritesReachFeederOnly && !request->origin;
      sendLocked(from, data, version, validity, true);
      if(reachesNobody) {
        answer(request, WriteRequest::Decision::setBack, nameOf(feeder) + " takes no writes any more: it has ended");
      }
      else {
        answer(request, WriteRequest::Decision::taken, {});
      }
      return request;
    }
    request->verdicts.assign(request->deciders.size(), WriteRequest::Verdict::none);
    supersedeWaitingRequest(request->text);
    _request = request;
    for(auto i : request->deciders) participants[i].receiver->deliveringRequest = request;
    deliver(from, data, version, validity, true, false, &others);
    for(auto i : request->deciders) participants[i].receiver->deliveringRequest.reset();
    return request;
  }

  bool NetworkVariable::startAsRequest(std::size_t from, const SharedValue& inForce, const SharedValue& requested) {
    std::lock_guard lock(sendMutex);
    std::vector<bool> deciders(participants.size(), false);
    bool any = false;
    for(std::size_t i = 0; i < participants.size(); ++i) {
      if(decides(i, from)) deciders[i] = any = true;
    }
    if(!any) return false;
    inForce.visit([&](const auto& held) {
      auto data = held.data;
      using S = typename std::decay_t<decltype(data)>::value_type;
      if constexpr(std::is_arithmetic_v<S>) {
        if(bidirectional && nElements == 1 && !data.empty()) _valueInForce = static_cast<double>(data.front());
      }
      // the deciding modules take the request as their first value: they judge what was restored
      deliver(from, &data, VersionNumber{}, held.validity, true, true, &deciders);
    });
    requested.visit([&](const auto& held) {
      auto data = held.data;
      sendRequestLocked(from, &data, VersionNumber{}, held.validity);
    });
    return true;
  }

  void NetworkVariable::stateVerdict(
      std::size_t from, const std::shared_ptr<WriteRequest>& request, bool accept, std::string reason) {
    std::lock_guard lock(sendMutex);
    if(request->isDecided()) return;
    const auto d = request->deciderIndex(from);
    if(d == request->deciders.size()) return;
    if(!accept) {
      answer(request, WriteRequest::Decision::setBack, reason.empty() ? defaultRefusalReason(from) : std::move(reason));
      withdraw(*request, from, true);
      return;
    }
    acceptBy(request, d);
  }

  void NetworkVariable::acceptBy(const std::shared_ptr<WriteRequest>& request, std::size_t d) {
    request->verdicts[d] = WriteRequest::Verdict::accepted;
    const bool all = std::ranges::all_of(
        request->verdicts, [](WriteRequest::Verdict verdict) { return verdict == WriteRequest::Verdict::accepted; });
    if(all) putIntoForce(request);
  }

  void NetworkVariable::supersedeWaitingRequest(const std::string& laterText) {
    if(!_request) return;
    auto older = _request; // answering it lets the variable's reference go
    answer(older, WriteRequest::Decision::superseded,
        "a later write" + (laterText.empty() ? std::string() : " of " + laterText) + " replaced it");
    withdraw(*older, std::nullopt, false);
  }

  bool NetworkVariable::writeAsVerdict(std::size_t from, const std::shared_ptr<WriteRequest>& request, VectorRef data,
      const VersionNumber& version, DataValidity validity, bool destructive) {
    auto& accessor = *participants[from].accessor;
    auto reason = std::move(accessor.refusalReason);
    accessor.refusalReason.clear();
    const bool same = sameValue(data, request->value);
    if(from != feeder && same) {
      // a deciding reader that writes the request's own value takes it; it goes into force with the others' verdicts
      if(const auto d = request->deciderIndex(from); d < request->verdicts.size()) acceptBy(request, d);
      return true;
    }
    // The feeding module's write is what the variable holds: its answer. A deciding reader's write of another value
    // sets the request back to it. Either way the module's value is in force, with the answer.
    sendLocked(from, data, version, validity, destructive);
    if(same) {
      answer(request, WriteRequest::Decision::taken, {});
    }
    else {
      answer(request, WriteRequest::Decision::setBack, reason.empty() ? defaultRefusalReason(from) : std::move(reason));
    }
    // every other decider got the module's value with this write
    withdraw(*request, from, false);
    return true;
  }

  void NetworkVariable::supersedeByModule(const std::shared_ptr<WriteRequest>& request, std::size_t by) {
    if(request->isDecided()) return;
    auto* accessor = participants[by].accessor;
    bool same = false;
    if(auto inForce = valueInForceLocked()) {
      inForce.visit([&](const auto& held) {
        auto copy = held.data;
        same = sameValue(&copy, request->value);
      });
    }
    if(accessor && !accessor->refusalReason.empty()) {
      // the module said why it changed the value: it refused the request, keeping its own
      answer(request, WriteRequest::Decision::setBack, std::move(accessor->refusalReason));
      accessor->refusalReason.clear();
    }
    else if(same) {
      // the module's write is the requested value: it took the request
      answer(request, WriteRequest::Decision::taken, {});
    }
    else {
      const auto text = inForceText();
      answer(request, WriteRequest::Decision::superseded,
          "the module " + nameOf(by) + " changed it" + (text.empty() ? std::string() : " to " + text));
    }
    withdraw(*request, by, false);
  }

  void NetworkVariable::putIntoForce(const std::shared_ptr<WriteRequest>& request) {
    std::vector<bool> deciders(participants.size(), false);
    for(auto i : request->deciders) deciders[i] = true;
    request->value.visit([&](const auto& held) {
      auto data = held.data;
      using S = typename std::decay_t<decltype(data)>::value_type;
      if constexpr(std::is_arithmetic_v<S>) {
        if(bidirectional && nElements == 1 && !data.empty()) _valueInForce = static_cast<double>(data.front());
      }
      // everybody but the deciding modules, which got it with the request; the control system's channel too
      deliver(*controlSystem, &data, request->version, request->validity, true, true, &deciders);
    });
    answer(request, WriteRequest::Decision::taken, {});
  }

  void NetworkVariable::answer(
      const std::shared_ptr<WriteRequest>& request, WriteRequest::Decision decision, std::string reason) {
    if(request->isDecided()) return;
    request->decision = decision;
    request->reason = std::move(reason);
    request->inForce = valueInForceLocked();
    if(_request == request) _request.reset();
    request->markDecided();
    // a module that asked its readers learns their answer through its read-back, as the answer to its write (its
    // version): the value it wrote, or the one in force. A superseded write of it needs no answer: a later one comes.
    if(!request->origin || decision == WriteRequest::Decision::superseded) return;
    auto& receiver = participants[*request->origin].receiver;
    const auto& answered = decision == WriteRequest::Decision::taken ? request->value : request->inForce;
    if(!receiver || !answered) return;
    answered.visit([&](const auto& held) {
      auto data = held.data;
      receiver->deliver(&data, true, request->version, held.validity);
    });
  }

  void NetworkVariable::withdraw(const WriteRequest& request, std::optional<std::size_t> except, bool giveBack) {
    std::vector<bool> skipped(participants.size(), true);
    bool anyGivenBack = false;
    for(auto i : request.deciders) {
      auto& receiver = participants[i].receiver;
      bool withdrawn = false;
      bool nothingLeft = false;
      {
        std::lock_guard inboxLock(receiver->inbox().mutex);
        withdrawn = receiver->withdraw(request);
        nothingLeft = withdrawn && receiver->size() == 0 && !receiver->inbox().inMainLoop;
      }
      // a module that has not started and got a start value as its first value (startAsRequest()) starts with the
      // value in force instead
      if(nothingLeft) {
        skipped[i] = false;
        anyGivenBack = true;
        continue;
      }
      if(withdrawn || !giveBack || except == i) continue;
      skipped[i] = false;
      anyGivenBack = true;
    }
    if(!anyGivenBack || !controlSystem) return;
    auto inForce = valueInForceLocked();
    if(!inForce) return;
    inForce.visit([&](const auto& held) {
      auto data = held.data;
      deliver(*controlSystem, &data, held.version, held.validity, true, false, &skipped);
    });
  }

  SharedValue NetworkVariable::newestRequest() {
    std::lock_guard lock(sendMutex);
    return _request ? _request->value : SharedValue{};
  }

  SharedValue NetworkVariable::valueInForceLocked() const {
    if(!controlSystem) return {};
    return participants[*controlSystem].receiver->newestValue();
  }

  SharedValue NetworkVariable::valueInForceShared() {
    std::lock_guard lock(sendMutex);
    return valueInForceLocked();
  }

  std::string NetworkVariable::nameOf(std::size_t p) const {
    if(p >= participants.size()) return "the station";
    const auto& participant = participants[p];
    if(!participant.accessor || !participant.accessor->owner) return participant.describe();
    auto* module = participant.accessor->owner->owningModule();
    auto name = (module ? module : participant.accessor->owner)->qualifiedName();
    // modules named "." put their variables into their owner's directory: the name skips them
    for(auto dot = name.find("/."); dot != std::string::npos; dot = name.find("/.", dot)) {
      if(dot + 2 == name.size() || name[dot + 2] == '/') name.erase(dot, 2);
      else dot += 2;
    }
    return name;
  }

  std::string NetworkVariable::inForceText() const {
    std::string text;
    if(auto inForce = valueInForceLocked(); inForce && nElements == 1) {
      inForce.visit([&](const auto& held) {
        auto copy = held.data;
        text = scalarText(&copy);
      });
    }
    return text;
  }

  std::string NetworkVariable::defaultRefusalReason(std::size_t by) const {
    auto value = inForceText();
    if(value.empty()) value = "the value in force";
    const auto& participant = participants[by];
    if(participant.accessor && participant.accessor->owner) {
      return "the module " + nameOf(by) + " kept " + value + " (it gave no reason)";
    }
    return participant.describe() + " holds " + value;
  }

  void AccessorNode::explainSetBack(const std::string& reason) {
    if(reason.empty() || refusalReason.find(reason) != std::string::npos) return;
    refusalReason += (refusalReason.empty() ? "" : "; ") + reason;
  }

  std::shared_ptr<WriteRequest> AccessorNode::openRequest() const {
    return heldRequest && !heldRequest->isDecided() ? heldRequest : nullptr;
  }

  void AccessorNode::acceptRequest() {
    if(auto request = openRequest(); request && variable) variable->stateVerdict(participant, request, true, {});
  }

  void AccessorNode::refuseRequest(const std::string& reason) {
    explainSetBack(reason);
    auto why = std::move(refusalReason);
    refusalReason.clear();
    if(auto request = openRequest(); request && variable) variable->stateVerdict(participant, request, false, why);
  }

} // namespace Corvane::detail

