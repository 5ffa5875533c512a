#include "controller/GainTable.h"

#include "common/ConfigurationLimits.h"
#include "common/InvariantReport.h"
#include "common/PulseStartTiming.h"
#include "common/TableNumerics.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/Exception.h>
#include <Corvane/ReadAnyGroup.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

  constexpr const char* thisFile = __FILE__;

} // namespace

GainTable::GainTable(Corvane::ModuleGroup* owner, const std::string& name, const std::string& description,
    const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags),
  _pulseLength(static_cast<std::int32_t>(ConfigurationLimits::pulseLength(appConfig()))) {
  static_assert(ConfigurationLimits::maxPulseLength <= std::numeric_limits<std::int32_t>::max());
}

void GainTable::prepare() {
  validator.setErrorFunction([this](const std::string& message) { setError(message); });
  setError("");
  // The sampling frequency has no fallback: it follows the decimation, whose dividers the board uses. A first value
  // that breaks a rule is kept and reported (the decimation's start check refuses a pulse that does not fit it);
  // at run time a refused one returns to the accepted one, which refuses the decimation that gave it.
  // Start values, in the order in which they give way at the first check: the ramp's stop before its start
  // (the stop's value follows the pulse delay, set by the loop before every check), and the gain's delay last;
  // the function decides which rules the times meet and gives way only to its own. A value restored from the
  // settings file that breaks a rule is held to the same rule as a write.
  validator.setFallback(gain.scheduling.stopTime, 0.0);
  validator.setFallback(gain.scheduling.startTime, 0.0);
  validator.setLimitFallback(
      gain.scheduling.functionSelect, static_cast<std::int32_t>(GainSchedule::Function::none));
  validator.setFallback(gain.magnitude, 0.0);
  validator.setFallback(gain.delay, PulseStartTiming::gainDelay);
  // an operator's setting is in force only once the table made from it reached the board
  validator.holdVerdicts();
  addRules();
}

void GainTable::decideStartValues() {
  // the stop's start value follows the pulse delay, as before every check
  validator.takeStartValues();
  validator.setFallback(gain.scheduling.stopTime, stopTimeFallback());
  validator.decideStartValues();
  // a restored magnitude is in force only once its table reached the board: until then readers have the start value
  gain.magnitude.accessorNode()->startValueTaken = false;
}

void GainTable::addRules() {
  auto& fs = configuration.samplingFrequency;
  auto& pulseDelay = pulseShape.delay;
  auto& filling = pulseShape.fillingDuration;
  auto& flattop = pulseShape.flattopDuration;
  auto& scheduling = gain.scheduling;
  // each predicate computes the indices from the values it sees, so that the checks that follow a restored
  // value judge the restored value
  auto rule = [this](const std::string& message, auto condition, auto&... inputs) {
    validator.add(
        message,
        [this, condition] {
          computeIndices();
          return condition();
        },
        inputs...);
  };
  // only a known ramp function has a ramp to check; an unknown one is refused by the first rule, before the ramp's
  // rules could name a window that nobody changed
  auto scheduled = [&scheduling] {
    return scheduling.functionSelect == static_cast<std::int32_t>(GainSchedule::Function::sine) ||
        scheduling.functionSelect == static_cast<std::int32_t>(GainSchedule::Function::linear);
  };
  rule("Gain scheduling functionSelect must be 0 (no ramp), 1 (sine) or 2 (linear).",
      [&scheduling] { return scheduling.functionSelect >= 0 && scheduling.functionSelect <= 2; },
      scheduling.functionSelect);
  auto pulseRule = [this, &rule](GainSchedule::PulseRule pulse, auto&... inputs) {
    rule(
        GainSchedule::message(pulse),
        [this, pulse] {
          return GainSchedule::holds(
              pulse, {_index_delay, _index_flattop_end, _index_start, _index_stop}, _pulseLength);
        },
        inputs...);
  };
  pulseRule(GainSchedule::PulseRule::gainDelay, gain.delay, pulseDelay, fs);
  pulseRule(GainSchedule::PulseRule::pulseDelay, pulseDelay, fs);
  pulseRule(GainSchedule::PulseRule::flattopEnd, pulseDelay, filling, flattop, gain.delay, fs);
  pulseRule(GainSchedule::PulseRule::flattopOrder, pulseDelay, filling, flattop, fs);
  rule("Gain scheduling stop out of range: the ramp must stop inside the table, before the end of the flat-top.",
      [this, scheduled] { return !scheduled() || (_index_stop >= 0 && _index_stop < _index_flattop_end); },
      scheduling.functionSelect, scheduling.stopTime, pulseDelay, filling, flattop, fs);
  rule("Gain scheduling start out of range: the ramp must start inside the table and before its stop.",
      [this, scheduled] { return !scheduled() || (_index_start >= 0 && _index_start < _index_stop); },
      scheduling.functionSelect, scheduling.startTime, scheduling.stopTime, pulseDelay, fs);
  // an infinite magnitude is refused like a negative one
  rule("Gain magnitude must be a finite number and not negative.",
      [this] { return TableNumerics::finiteAtLeast(gain.magnitude, 0.0); }, gain.magnitude);
}

void GainTable::computeIndices() {
  const auto indices = GainSchedule::indices({configuration.samplingFrequency, pulseShape.delay,
      pulseShape.fillingDuration, pulseShape.flattopDuration, gain.delay, gain.scheduling.startTime,
      gain.scheduling.stopTime});
  _index_delay = indices.delay;
  _index_flattop_end = indices.flattopEnd;
  _index_start = indices.start;
  _index_stop = indices.stop;
}

double GainTable::stopTimeFallback() const {
  const double fs = configuration.samplingFrequency;
  // without a usable sampling frequency there is no sample period: the ramp then stops at the pulse start
  const double period = std::isfinite(fs) && fs > 0 ? 1.0 / fs : 0.0;
  return period + pulseShape.delay;
}

void GainTable::mainLoop() {
  if(_pulseLength < 1) throw Corvane::logic_error("GainTable: the pulse length must be at least 1");
  Corvane::ReadAnyGroup parameters{configuration.samplingFrequency, pulseShape.cwMode, pulseShape.delay,
      pulseShape.fillingDuration, pulseShape.flattopDuration, gain.scheduling.startTime, gain.scheduling.stopTime,
      gain.scheduling.functionSelect, gain.magnitude, gain.delay};
  Corvane::TransferElementID changed;
  while(true) {
    computeIndices();
    validator.setFallback(gain.scheduling.stopTime, stopTimeFallback());
    if(validator.validate(changed)) computeIndices();
    constructTable();
    if(auto refused = table.writeToFirmware(tableLock, BufferedTable<double>::DataWrite::destructive, logSource)) {
      setError(*refused);
      // the change that gave a table the board's register cannot hold returns to its accepted value, and the
      // table of the accepted values goes to the board; at start, only the magnitude sets the table's values, and
      // a restored one that the register refuses gives way to its start value
      const bool restored = changed.isValid() ? validator.refuse(changed, *refused)
                                              : validator.refuseFound(gain.magnitude.getId(), *refused);
      // a request among the values it started with that the board cannot take
      if(!changed.isValid()) validator.refuseOpenRequests(*refused);
      if(restored) {
        computeIndices();
        constructTable();
        table.writeToFirmware(tableLock, BufferedTable<double>::DataWrite::destructive, logSource);
      }
    }
    else {
      validator.accept(changed);
    }
    changed = parameters.readAny();
  }
}

void GainTable::constructTable() {
  const double magnitude = gain.magnitude;
  const std::span<double> gainI(table.I.data(), table.I.size());
  if(pulseShape.cwMode != 0) {
    std::fill(gainI.begin(), gainI.end(), magnitude);
  }
  else {
    checkPulseIndices();
    if(gain.scheduling.functionSelect != 0) checkRampIndices();
    GainSchedule::fillPulsed(gainI, {_index_delay, _index_flattop_end, _index_start, _index_stop},
        gain.scheduling.functionSelect, magnitude);
  }
  std::copy(gainI.begin(), gainI.end(), table.Q.begin());
}

void GainTable::checkPulseIndices() {
  const std::int32_t last = _pulseLength - 1;
  safeAssert(_index_delay >= 0, "_index_delay >= 0", thisFile, 116, [this] { _index_delay = 0; });
  safeAssert(_index_delay < _pulseLength, "_index_delay < _pulseLength", thisFile, 117, [this] { _index_delay = 0; });
  safeAssert(_index_flattop_end >= 0, "_index_flattop_end >= 0", thisFile, 118, [this] { _index_flattop_end = 0; });
  safeAssert(_index_flattop_end < _pulseLength, "_index_flattop_end < _pulseLength", thisFile, 119,
      [this, last] { _index_flattop_end = last; });
}

void GainTable::checkRampIndices() {
  const std::int32_t last = _pulseLength - 1;
  safeAssert(_index_start >= 0, "_index_start >= 0", thisFile, 130, [this] { _index_start = 0; });
  safeAssert(_index_stop >= 0, "_index_stop >= 0", thisFile, 131, [this] { _index_stop = 0; });
  safeAssert(_index_start < _pulseLength, "_index_start < _pulseLength", thisFile, 132, [this] { _index_start = 0; });
  safeAssert(_index_stop < _pulseLength, "_index_stop < _pulseLength", thisFile, 133,
      [this, last] { _index_stop = last; });
  safeAssert(_index_stop >= _index_delay, "_index_stop >= _index_delay", thisFile, 134,
      [this] { _index_stop = _index_delay; });
  safeAssert(_index_stop <= _index_flattop_end, "_index_stop <= _index_flattop_end", thisFile, 135,
      [this] { _index_stop = _index_flattop_end; });
}

void GainTable::safeAssert(bool condition, const std::string& conditionText, const std::string& file,
    std::int32_t line, const std::function<void()>& fixUp) {
  InvariantReport::safeAssert(condition, conditionText, file, line, logSource,
      [this](const std::string& message) { setError(message); }, fixUp);
}

void GainTable::setError(const std::string& message) {
  // an empty message only clears the one shown: nothing went wrong
  if(!message.empty()) logger(Corvane::Logger::Severity::debug) << "ERROR in GainTable: " << message;
  errorMessage = message;
  errorMessage.write();
}
