#include "common/FilterCoefficients.h"

#include "common/ConfigurationKeys.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/ReadAnyGroup.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

FilterCoefficients::FilterCoefficients(Corvane::ModuleGroup* owner, const std::string& name,
    const std::string& description, const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags),
  samplingFrequency(1000.0 * appConfig().get<double>(ConfigurationKeys::clockFrequency) /
      appConfig().get<std::uint32_t>(ConfigurationKeys::iqDetectionLength)),
  lockClient(this, "../../Configuration/filterCoefficientsValid") {
  // an operator's filter setting is in force only once it gives coefficients
  type.decideRequests();
  bandwidth.decideRequests();
  frequency.decideRequests();
}

void FilterCoefficients::mainLoop() {
  Corvane::ReadAnyGroup inputs{type, bandwidth, frequency};
  Corvane::TransferElementID changed;
  while(true) {
    const auto design = FilterDesign::design(type, frequency, bandwidth, samplingFrequency);
    if(design.coefficients) {
      writeUnderLock(*design.coefficients);
      _accepted = Request{type, frequency, bandwidth};
      type.acceptRequest();
      frequency.acceptRequest();
      bandwidth.acceptRequest();
    }
    else {
      refuse(changed, design.refusal);
    }
    changed = inputs.readAny();
  }
}

namespace {
  /// Sets `input` back to `kept` when it is the one that `changed`, and gives the reason; true when it was.
  template<class T>
  bool setBackIf(Corvane::ScalarPushInputWB<T>& input, const Corvane::TransferElementID& changed, T kept,
      const std::string& reason, std::ostringstream& log) {
    if(changed != input.getId()) return false;
    log << ", " << input.getName() << " " << input.value() << " set back to " << kept;
    input.setBack(kept, reason);
    return true;
  }
} // namespace

void FilterCoefficients::refuse(const Corvane::TransferElementID& changed, const std::string& refusal) {
  const auto reason = "filter request refused for " + coefficients.getName() + ": type " + std::to_string(type) +
      ", " + refusal + "; " +
      (_written ? "the last good coefficients stay in use" : "the filter passes the signal");
  std::ostringstream log;
  log << reason;
  // the input that asked for the refused filter shows the value of the coefficients in force again
  if(_accepted && changed.isValid()) {
    setBackIf(type, changed, _accepted->type, reason, log) ||
        setBackIf(frequency, changed, _accepted->frequency, reason, log) ||
        setBackIf(bandwidth, changed, _accepted->bandwidth, reason, log);
  }
  else if(!_written) {
    // a request found at start (restored from the settings) that gives no filter: the type gives way to its start
    // value, no filter, which is what the firmware then does; frequency and bandwidth stay, unused
    const int found = type;
    const int none = static_cast<int>(FilterDesign::FilterType::none);
    type.setBack(none, reason);
    log << ", " << type.getName() << " " << found << " replaced by its start value " << none << " (no filter)";
    _accepted = Request{none, frequency, bandwidth};
  }
  // a request that was not set back above (nothing accepted to return to) is refused: the value in force stays
  type.refuseRequest(reason);
  frequency.refuseRequest(reason);
  bandwidth.refuseRequest(reason);
  logger(Corvane::Logger::Severity::warning, "FilterCoefficients") << log.str();
  if(!_written) writeUnderLock(FilterDesign::passThrough);
}

void FilterCoefficients::writeUnderLock(const FilterDesign::Coefficients& values) {
  lockClient.lock();
  try {
    std::copy(values.begin(), values.end(), coefficients.begin());
    coefficients.write();
  }
  catch(...) {
    lockClient.unlock();
    throw;
  }
  lockClient.unlock();
  _written = true;
}
