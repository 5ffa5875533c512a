#include "Corvane/Cs/WriteGate.h"

namespace Corvane::Cs {

  WriteGate::PendingWrite::Outcome WriteGate::PendingWrite::outcome() const {
    if(!_receipt.isAnswered()) return {};
    // the answer as the station froze it when it decided; a value put into force without a record is the one in force
    auto inForce = _receipt.valueInForce();
    if(!inForce) inForce = _variable->latestValue();
    const bool taken = _receipt.decision() == WriteReceipt::Decision::taken;
    return {taken ? Decision::taken : Decision::setBack, std::move(inForce)};
  }

  void WriteGate::checkWritable(const ControlSystemVariable& variable, const std::string& path) {
    if(!variable.isWritable()) throw RequestError(403, path + " is not writable: " + variable.readOnlyReason());
  }

  WriteGate::PendingWrite WriteGate::write(ControlSystemVariable& variable, AnyVector value, const std::string& path) {
    checkWritable(variable, path);
    ValueCodec::checkWrite(variable, value, path);
    // the write may take the buffer: the answer shows a copy of what was written
    auto written = std::make_shared<const AnyVector>(value);
    auto receipt = ValueCodec::write(variable, value);
    _counters.accepted.fetch_add(1, std::memory_order_relaxed);
    return PendingWrite(variable, std::move(written), std::move(receipt));
  }

} // namespace Corvane::Cs
