#include "acquisition/WindowLengthSetter.h"

#include "common/PulseStartTiming.h"

#include <Corvane/ReadAnyGroup.h>
#include <Corvane/StartUpRefusal.h>
#include <Corvane/UserInputValidator.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

WindowLengthSetter::~WindowLengthSetter() = default;

WindowLengthSetter::Scheme WindowLengthSetter::computeScheme(
    std::uint32_t decimation, std::uint32_t iqDetectionLength, double clockFrequency, std::uint64_t pulseLength) {
  // the product is formed wide: callers keep it within 32 bits, but a wrap must never happen here
  const std::uint64_t clocksPerSample = std::uint64_t{decimation} * iqDetectionLength;
  Scheme scheme{};
  scheme.samplingFrequency = clockFrequency / static_cast<double>(clocksPerSample);
  scheme.timingDivider = static_cast<std::uint32_t>(clocksPerSample - 1);
  scheme.samplingTime = 1.0 / scheme.samplingFrequency;
  scheme.windowLength = static_cast<double>(pulseLength) * scheme.samplingTime / 1000.0;
  return scheme;
}

bool WindowLengthSetter::productFits(std::uint32_t decimation, std::uint32_t iqDetectionLength) {
  return std::uint64_t{decimation} * iqDetectionLength <= std::numeric_limits<std::uint32_t>::max();
}

std::vector<std::string> WindowLengthSetter::configurationReport(
    std::uint32_t iqDetectionLength, double clockFrequency, double rfFrequency) {
  // written as "not at least" so that NaN counts as out of range too
  const bool clockInvalid = !(clockFrequency >= 1.0) || !std::isfinite(clockFrequency);
  const bool stopsStartUp = iqDetectionLength == 0 || iqDetectionLength > 1000 || clockInvalid ||
      !ConfigurationLimits::usableRfFrequency(rfFrequency);
  if(!stopsStartUp) return {};

  const std::string frame(95, '*');
  std::vector<std::string> lines{frame, " Configuration parameters out of range:"};
  if(iqDetectionLength == 0) lines.emplace_back(" iQdetectionLength must be non-zero");
  if(iqDetectionLength > 1000) lines.emplace_back(" iQdetectionLength out of range.");
  if(clockInvalid) {
    std::ostringstream line;
    line << " clockFrequency = " << clockFrequency << " MHz seems not to be valid.";
    lines.push_back(line.str());
  }
  // listed below 10 MHz, although only values below 1 MHz stop start-up by themselves
  if(!(rfFrequency >= 10.0) || !std::isfinite(rfFrequency)) {
    std::ostringstream line;
    line << " rfFrequency = " << rfFrequency << " MHz seems not to be valid.";
    lines.push_back(line.str());
  }
  lines.push_back(frame);
  return lines;
}

Corvane::ConfigFile::Options WindowLengthSetter::configurationChecked() {
  return {.nonFiniteAllowed = {ConfigurationKeys::clockFrequency, ConfigurationKeys::rfFrequency}};
}

void WindowLengthSetter::checkStartUp() {
  auto report = configurationReport(_iqDetectionLength, _clockFrequency, _rfFrequency);
  if(report.empty()) return;
  report.push_back(" (Configuration/IQdetectionLength, Configuration/clockFrequency and Configuration/rfFrequency of " +
      appConfig().file().fileName() + ")");
  throw Corvane::StartUpRefusal(std::move(report), Corvane::StartUpRefusal::Stream::standardError, 1);
}

std::vector<std::string> WindowLengthSetter::pulseFitReport(
    const StartPulse& start, std::uint32_t iqDetectionLength, double clockFrequency, std::uint64_t pulseLength) {
  const std::uint32_t used = start.decimation == 0 ? 1 : start.decimation;
  if(!productFits(used, iqDetectionLength)) return {}; // the decimation's own rules replace it
  const auto scheme = computeScheme(used, iqDetectionLength, clockFrequency, pulseLength);
  const double window = static_cast<double>(pulseLength) / scheme.samplingFrequency;
  const double shape = start.delay + start.fillingDuration + start.flattopDuration;
  std::ostringstream what, why, timing;
  what << " Configuration/samplingDecimation " << start.decimation << " (" << start.source
       << (start.decimation == 0 ? ", which counts as 1)" : ")") << " cannot be used:";
  const std::string frame(95, '*');
  // written as "not longer" so that NaN refuses as well, like the table generation's rule
  if(!(window > shape)) {
    why << " its IQ sampling frequency of " << scheme.samplingFrequency << " MHz makes the pulse of " << pulseLength
        << " samples " << window << " us long,";
    timing << " not longer than delay + filling + flat-top of the pulse shape in force (" << start.delay << " + "
           << start.fillingDuration << " + " << start.flattopDuration << " = " << shape << " us).";
    return {frame, what.str(), why.str(), timing.str(),
        " Set a larger samplingDecimation, or shorten the pulse shape in the saved settings.", frame};
  }
  const auto broken = gainTableRuleBroken(start, scheme.samplingFrequency, pulseLength);
  if(!broken) return {};
  why << " at its IQ sampling frequency of " << scheme.samplingFrequency << " MHz the gain table refuses the pulse (\""
      << GainSchedule::message(*broken) << "\"):";
  timing << " delay " << start.delay << " + filling " << start.fillingDuration << " + flat-top "
         << start.flattopDuration << " + the gain's delay " << start.gainDelay << " us in a table of " << pulseLength
         << " samples.";
  return {frame, what.str(), why.str(), timing.str(),
      " Set a larger samplingDecimation, or shorten the pulse shape or the gain's delay in the saved settings.",
      frame};
}

std::optional<GainSchedule::PulseRule> WindowLengthSetter::gainTableRuleBroken(
    const StartPulse& start, double samplingFrequency, std::uint64_t pulseLength) {
  using GainSchedule::PulseRule;
  const auto indices = GainSchedule::indices(
      {samplingFrequency, start.delay, start.fillingDuration, start.flattopDuration, start.gainDelay, 0.0, 0.0});
  const auto length = static_cast<std::int32_t>(pulseLength);
  // a gain's delay before the first sample is the gain table's own refusal, whatever the decimation
  if(!GainSchedule::holds(PulseRule::gainDelay, indices, length)) return std::nullopt;
  for(const auto rule : {PulseRule::pulseDelay, PulseRule::flattopEnd}) {
    if(!GainSchedule::holds(rule, indices, length)) return rule;
  }
  return std::nullopt;
}

std::optional<WindowLengthSetter::StartPulse> WindowLengthSetter::startPulse() const {
  const auto decimation = samplingDecimation.startValue();
  const auto delay = pulseTiming.delay.startValue();
  const auto filling = pulseTiming.fillingDuration.startValue();
  const auto flattop = pulseTiming.flattopDuration.startValue();
  const auto gain = gainDelay.startValue();
  // a value that a module or a device gives is judged by the tables' rules at run time
  if(!decimation || !delay || !filling || !flattop || !gain) return std::nullopt;
  const auto key = appConfig().getOptional<std::uint32_t>(ConfigurationKeys::samplingDecimation);
  const std::string saved = "the saved setting /Configuration/samplingDecimation";
  std::string source = key ? (*key == *decimation ? "the configuration key" : saved)
                           : (*decimation == 0 ? "the configuration has no such key" : saved);
  return StartPulse{*decimation, std::move(source), *delay, *filling, *flattop, *gain};
}

void WindowLengthSetter::checkStartValues() {
  if(!_gainTableCopy) return;
  const auto start = startPulse();
  if(!start) return;
  auto report = pulseFitReport(*start, _iqDetectionLength, _clockFrequency, _pulseLength);
  if(report.empty()) return;
  // With the configuration key's decimation in force, the restored pulse timing is what the table generation and
  // the gain table refuse (their values give way to their start values): only a decimation that not even their
  // start pulse fits stops the start. A decimation from elsewhere (no key, or a saved one) is the doubtful value.
  const auto key = appConfig().getOptional<std::uint32_t>(ConfigurationKeys::samplingDecimation);
  const bool decimationFromTheKey = key && *key == start->decimation;
  const StartPulse startValues{start->decimation, start->source, PulseStartTiming::delay,
      PulseStartTiming::fillingDuration, PulseStartTiming::flattopDuration, PulseStartTiming::gainDelay};
  if(decimationFromTheKey && pulseFitReport(startValues, _iqDetectionLength, _clockFrequency, _pulseLength).empty()) {
    logger(Corvane::Logger::Severity::warning)
        << "WindowLengthSetter: the restored pulse (delay " << start->delay << " + filling " << start->fillingDuration
        << " + flat-top " << start->flattopDuration << " us, the gain's delay " << start->gainDelay
        << " us) does not fit the pulse of Configuration/samplingDecimation " << start->decimation
        << ": the table generation and the gain table refuse the values that break their rules";
    return;
  }
  report.push_back(" (Configuration/samplingDecimation, Configuration/IQdetectionLength and "
      "Configuration/clockFrequency of " + appConfig().file().fileName() +
      "; the pulse timing and the gain's delay as the station starts with them)");
  // nothing has run, listened or been saved yet: the process ends with the report
  throw Corvane::StartUpRefusal(std::move(report), Corvane::StartUpRefusal::Stream::standardError, 1);
}

void WindowLengthSetter::announceStartValues() {
  const auto decimation = samplingDecimation.startValue();
  if(!decimation) return;
  // the decimation's own rules at the first check: 0, or a product beyond the divider, gives way to 1
  const std::uint32_t used = *decimation == 0 || !productFits(*decimation, _iqDetectionLength) ? 1 : *decimation;
  const double frequency = computeScheme(used, _iqDetectionLength, _clockFrequency, _pulseLength).samplingFrequency;
  samplingFrequency.startWith(frequency);
  if(_gainTableCopy) samplingFrequencyForGainTable.startWith(frequency);
}

void WindowLengthSetter::prepare() {
  samplingDecimation.decideRequests(); // its rules are set up when the module runs
  errorMessage.setAndWrite("");
}

void WindowLengthSetter::mainLoop() {
  Corvane::UserInputValidator validator;
  validator.holdVerdicts();
  validator.setErrorFunction([this](const std::string& message) { report(message); });
  validator.setFallback(samplingDecimation, 1);
  validator.add(
      "Sampling decimation factor must not be zero.", [this] { return samplingDecimation != 0u; }, samplingDecimation);
  // Guards changes only: a decimation restored at start-up is kept whatever the RF state (at the
  // first check nothing has been accepted yet), and rewriting the accepted value is no change.
  validator.add(
      "Sampling decimation factor cannot be changed with RF on in pulsed mode.",
      [this, &validator] {
        if(cwMode != 0 || (!feedForwardEnable && !feedBackEnable)) return true;
        auto accepted = validator.lastAcceptedValue(samplingDecimation);
        return !accepted || *accepted == samplingDecimation;
      },
      samplingDecimation);
  validator.add(
      "Sampling decimation factor times IQ detection length must not exceed 4294967295.",
      [this] { return productFits(samplingDecimation, _iqDetectionLength); }, samplingDecimation);

  // The four push inputs and the read-backs of the two frequencies: a reader that cannot use a
  // frequency writes its own value back, which refuses the decimation (see takeReadBack).
  Corvane::ReadAnyGroup group{samplingDecimation, feedForwardEnable, feedBackEnable, cwMode, samplingFrequency};
  if(_gainTableCopy) group.add(samplingFrequencyForGainTable);
  validator.validate({});
  publish();
  validator.accept({});
  // From now on a decimation is in force only once the table generation and the gain table took its frequency. The
  // first one is what they start with, judged by their first checks (they wait for it, and for modules that wait for
  // it in force).
  samplingFrequency.askVerdicts();
  if(_gainTableCopy) samplingFrequencyForGainTable.askVerdicts();
  _frequency.awaited = _frequencyForGainTable.awaited = false;
  while(true) {
    const auto change = group.readAny();
    if(change == samplingFrequency.getId() || (_gainTableCopy && change == samplingFrequencyForGainTable.getId())) {
      takeReadBack(change, validator);
      continue;
    }
    validator.validate(change);
    publish();
    acceptWhenAnswered(validator);
  }
}

void WindowLengthSetter::acceptWhenAnswered(Corvane::UserInputValidator& validator) {
  if(_frequency.awaited || (_gainTableCopy && _frequencyForGainTable.awaited)) return;
  validator.accept(samplingDecimation.getId());
}

void WindowLengthSetter::publish() {
  // a version of its own for each publication: the readers' answer to it tells it from an answer to an earlier one
  setCurrentVersionNumber(Corvane::VersionNumber{});
  auto scheme = computeScheme(samplingDecimation, _iqDetectionLength, _clockFrequency, _pulseLength);
  publishFrequency(samplingFrequency, _frequency, scheme.samplingFrequency);
  if(_gainTableCopy) publishFrequency(samplingFrequencyForGainTable, _frequencyForGainTable, scheme.samplingFrequency);
  timingDividerController.writeIfDifferent(scheme.timingDivider);
  timingDividerTables.writeIfDifferent(timingDividerController.value());
  samplingTime.writeIfDifferent(scheme.samplingTime);
  windowLength.writeIfDifferent(scheme.windowLength);
}

void WindowLengthSetter::publishFrequency(
    Corvane::ScalarOutputPushRB<double>& output, Publication& published, double wanted) {
  const bool written = output.value() != wanted;
  output.writeIfDifferent(wanted);
  if(published.value == wanted && published.version != Corvane::VersionNumber{nullptr}) return;
  published = {wanted, output.getVersionNumber(), written};
}

void WindowLengthSetter::takeReadBack(
    const Corvane::TransferElementID& change, Corvane::UserInputValidator& validator) {
  const bool copy = change != samplingFrequency.getId();
  auto& output = copy ? samplingFrequencyForGainTable : samplingFrequency;
  auto& published = copy ? _frequencyForGainTable : _frequency;
  if(output.getVersionNumber() < published.version) return;
  if(output.value() == published.value) {
    published.awaited = false;
    acceptWhenAnswered(validator);
    return;
  }
  published.awaited = false;
  const std::uint32_t refused = samplingDecimation;
  std::ostringstream message;
  message << "Sampling decimation factor " << refused
          << " refused: " << (copy ? "the gain table" : "the table generation")
          << " cannot use its sampling frequency of " << published.value
          << " MHz with the pulse shape in force (see its error message)";
  if(!validator.refuse(samplingDecimation.getId(), message.str())) {
    // nothing accepted before it (the decimation of the start): kept, since a rewrite would get the same answer
    message << "; no earlier decimation to return to.";
    report(message.str());
    return;
  }
  message << "; back to " << samplingDecimation.value() << ".";
  report(message.str());
  publish();
}

void WindowLengthSetter::report(const std::string& message) {
  logger(Corvane::Logger::Severity::warning) << "WindowLengthSetter: " << message;
  errorMessage.setAndWrite(message);
}
