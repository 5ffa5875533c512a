#include "controller/MaximumOutput.h"

#include "common/TableNumerics.h"

void MaximumOutput::prepare() {
  // an operator's limit is in force only once both registers can hold it
  maximumOutput.decideRequests();
  errorMessage = "";
  errorMessage.write();
}

void MaximumOutput::mainLoop() {
  while(true) {
    const std::int32_t written = maximumOutput;
    if(auto rule = refusalOf(written)) {
      refuse(written, *rule);
    }
    else {
      _accepted = written;
      limitI = written;
      limitQ = written;
      limitI.write();
      limitQ.write();
      maximumOutput.acceptRequest();
      if(!errorMessage.value().empty()) {
        errorMessage = "";
        errorMessage.write();
      }
    }
    maximumOutput.read();
  }
}

std::optional<std::string> MaximumOutput::refusalOf(std::int32_t value) const {
  if(auto beyond = TableNumerics::scalarRangeRefusal(value, limitI.consumerRanges(), "limitI")) return beyond;
  return TableNumerics::scalarRangeRefusal(value, limitQ.consumerRanges(), "limitQ");
}

void MaximumOutput::refuse(std::int32_t written, const std::string& rule) {
  // before any accepted value (a restored setting the board cannot hold) the value gives way to the start value,
  // as a write is set back to the accepted one, so that the variable and the saved settings show the limits in force
  const std::int32_t kept = _accepted.value_or(startValue);
  const std::string text = _accepted
      ? "maximumOutput " + std::to_string(written) + " refused, kept " + std::to_string(kept) + ": " + rule
      : "maximumOutput " + std::to_string(written) + " replaced by its start value " + std::to_string(kept) + ": " +
          rule;
  logger(Corvane::Logger::Severity::warning) << text;
  errorMessage = text;
  errorMessage.write();
  maximumOutput.setBack(kept, rule);
  if(!_accepted) {
    _accepted = kept;
    limitI = kept;
    limitQ = kept;
    limitI.write();
    limitQ.write();
  }
}
