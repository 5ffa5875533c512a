#include "Corvane/WriteReceipt.h"

#include "Corvane/detail/AnswerTracking.h"
#include "Corvane/detail/NetworkVariable.h"

namespace Corvane {

  WriteReceipt::WriteReceipt(std::shared_ptr<detail::NetworkVariable> variable, VersionNumber version,
      std::shared_ptr<detail::AnswerTracking> tracking, std::string writtenText)
  : _variable(std::move(variable)), _version(version), _tracking(std::move(tracking)),
    _writtenText(std::move(writtenText)) {}

  bool WriteReceipt::isAnswered() const { return !_tracking || _tracking->isAnswered(); }

  std::string WriteReceipt::setBackReason() const {
    if(!_variable) return {};
    return _variable->setBackReason(_version, _writtenText);
  }

} // namespace Corvane
