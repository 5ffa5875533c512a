#include "Corvane/Cs/WriteGate.h"

namespace Corvane::Cs {

  WriteGate::PendingWrite::Outcome WriteGate::PendingWrite::outcome() const {
    if(!_receipt.isAnswered()) return {};
    auto inForce = _variable->latestValue();
    const bool taken = inForce && ValueCodec::sameValue(ValueCodec::toVector(inForce), *_written);
    return {taken ? Decision::taken : Decision::setBack, std::move(inForce)};
  }

  void WriteGate::checkWritable(const ControlSystemVariable& variable, const std::string& path) {
    if(!variable.isWritable()) throw RequestError(403, path + " is not writable: " + variable.readOnlyReason());
  }

  WriteGate::PendingWrite WriteGate::write(ControlSystemVariable& variable, AnyVector value, const std::string& path) {
    checkWritable(variable, path);
    ValueCodec::checkWrite(variable, value, path);
    // the write may take the buffer: the decision compares the value in force with a copy
    auto written = std::make_shared<const AnyVector>(value);
    auto receipt = ValueCodec::write(variable, value);
    _counters.accepted.fetch_add(1, std::memory_order_relaxed);
    return PendingWrite(variable, std::move(written), std::move(receipt));
  }

} // namespace Corvane::Cs
