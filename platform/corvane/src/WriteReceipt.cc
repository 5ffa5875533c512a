#include "Corvane/WriteReceipt.h"

#include "Corvane/detail/AnswerTracking.h"
#include "Corvane/detail/NetworkVariable.h"

namespace Corvane {

  WriteReceipt::WriteReceipt(std::shared_ptr<detail::NetworkVariable> variable, VersionNumber version,
      std::shared_ptr<detail::AnswerTracking> tracking, std::string writtenText)
  : _variable(std::move(variable)), _version(version), _tracking(std::move(tracking)),
    _writtenText(std::move(writtenText)) {}

  bool WriteReceipt::isAnswered() const {
    if(!_tracking) return true;
    if(!_tracking->isAnswered()) return false;
    // answered by every deciding module: a request they took is put into force now, if no module task
    // has done so yet, so that the value in force is theirs when the answer is composed
    if(_variable && _variable->holdsRequests()) _variable->settleRequests();
    return !_variable || !_variable->isRequestPending(_version);
  }

  std::string WriteReceipt::setBackReason() const {
    if(!_variable || _variable->isRequestPending(_version)) return {};
    return _variable->setBackReason(_version, _writtenText);
  }

} // namespace Corvane
