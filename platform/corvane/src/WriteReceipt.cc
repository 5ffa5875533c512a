/*
 * Reports on one control-system write through a read-only handle on its WriteRequest: whether
 * modules must decide it, whether and how they did, the value then in force and any set-back
 * reason. A receipt without a request stands for a write taken at once.
 */
#include "Corvane/WriteReceipt.h"

#include "Corvane/detail/WriteRequest.h"

namespace Corvane {

  WriteReceipt::WriteReceipt(std::shared_ptr<const detail::WriteRequest> request) : _request(std::move(request)) {}

  bool WriteReceipt::needsDecision() const { return _request && !_request->deciders.empty(); }

  bool WriteReceipt::isAnswered() const { return !_request || _request->isDecided(); }

  WriteReceipt::Decision WriteReceipt::decision() const {
    if(!_request) return Decision::taken;
    if(!_request->isDecided()) return Decision::pending;
    switch(_request->decision) {
      case detail::WriteRequest::Decision::taken: return Decision::taken;
      case detail::WriteRequest::Decision::setBack: return Decision::setBack;
      case detail::WriteRequest::Decision::superseded: return Decision::superseded;
    }
    // Fallback for a decision value the switch does not list.
    return Decision::setBack;
  }

  SharedValue WriteReceipt::valueInForce() const {
    // Until the request is decided, value and reason read as empty.
    if(!_request || !_request->isDecided()) return {};
    return _request->inForce;
  }

  std::string WriteReceipt::setBackReason() const {
    if(!_request || !_request->isDecided()) return {};
    return _request->reason;
  }

  VersionNumber WriteReceipt::version() const { return _request ? _request->version : VersionNumber{nullptr}; }

} // namespace Corvane
