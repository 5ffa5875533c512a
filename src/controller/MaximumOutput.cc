#include "controller/MaximumOutput.h"

#include "common/TableNumerics.h"

void MaximumOutput::prepare() {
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
  // before any accepted value (a restored setting the board cannot hold) the limits stay as the board has them
  const std::string kept = _accepted ? std::to_string(*_accepted) : "the board's limits unchanged";
  const std::string text =
      "maximumOutput " + std::to_string(written) + " refused, kept " + kept + ": " + rule;
  logger(Corvane::Logger::Severity::warning) << text;
  errorMessage = text;
  errorMessage.write();
  if(_accepted) {
    maximumOutput = *_accepted;
    maximumOutput.write();
    maximumOutput.explainSetBack(rule);
  }
}
