#include "Corvane/WriteReceipt.h"

#include "Corvane/detail/NetworkVariable.h"

#include <algorithm>

namespace Corvane {

  WriteReceipt::WriteReceipt(
      std::shared_ptr<detail::NetworkVariable> variable, VersionNumber version, std::vector<Delivery> deliveries)
  : _variable(std::move(variable)),
    _version(version),
    _deliveries(std::move(deliveries)) {}

  bool WriteReceipt::isAnswered() const {
    return std::all_of(_deliveries.begin(), _deliveries.end(), [](const Delivery& delivery) {
      std::lock_guard lock(delivery.channel->inbox().mutex);
      return delivery.channel->hasAnswered(delivery.sequence);
    });
  }

  std::string WriteReceipt::setBackReason() const {
    if(!_variable) return {};
    return _variable->setBackReason(_version);
  }

} // namespace Corvane
