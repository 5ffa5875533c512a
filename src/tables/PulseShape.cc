/*
 * Turns the operator's pulse timing into sample indices. prepare() registers the timing rules with
 * the module's validator, and setStartValues() sets their fallbacks. Each parameter update copies
 * the current inputs into one PulseTiming and passes it to computePulseIndices. The result then
 * goes to three places: the published outputs, the plain derived indices, and the modulation
 * windows of the feed-forward and set-point objects.
 */
#include "tables/PulseShape.h"

#include "common/PulseStartTiming.h"
#include "common/TableNumerics.h"
#include "tables/TGenMain.h"

namespace TableGeneration {

  namespace {
    // Source name under which failed consistency checks of the index computation are reported.
    constexpr const char* pulseShapeSource = "src/TableGeneration/PulseShape";
  }

  void PulseShape::prepare() {
    using TableNumerics::finiteAbove;
    using TableNumerics::finiteAtLeast;
    auto& validator = _m->validator;
    auto& fs = _m->config.samplingFrequency;
    // Samples divided by MHz gives microseconds. For example, 16384 samples at 81.25 MHz hold
    // about 201.6 us, and delay, filling and flat-top together must stay strictly below that.
    validator.add(
        "Pulse shape parameters violate maximum pulse length.",
        [this, &fs] { return static_cast<double>(_m->pulseLength) / fs > delay + fillingDuration + flattopDuration; },
        delay, fillingDuration, flattopDuration, fs);
    validator.add(
        "Delay must not be negative.", [this] { return finiteAtLeast(delay, 0.0); }, delay);
    validator.add(
        "Filling duration must not be negative.", [this] { return finiteAtLeast(fillingDuration, 0.0); },
        fillingDuration);
    validator.add(
        "Flattop duration must be positive.", [this] { return finiteAbove(flattopDuration, 0.0); }, flattopDuration);
  }

  void PulseShape::setStartValues() {
    // a pulse value that the pulse cannot hold gives way before the delay does, the longest part first
    auto& validator = _m->validator;
    validator.setFallback(flattopDuration, PulseStartTiming::flattopDuration);
    validator.setFallback(fillingDuration, PulseStartTiming::fillingDuration);
    validator.setFallback(delay, PulseStartTiming::delay);
  }

  void PulseShape::updateParameters(const Corvane::TransferElementID&) { computePulseShapeIndices(); }

  std::int32_t PulseShape::addIndexOffset(std::int32_t index, std::int64_t offset) const {
    return TableNumerics::clampedIndexSum(index, offset, _pulseLength);
  }

  // Also copies the feed-forward table's delay, edge smoothing and modulation times, and the
  // set-point table's delay, smoothing switch and modulation times, so the computation reads
  // nothing beyond this struct.
  PulseTiming PulseShape::timing() const {
    const auto& ff = _m->feedForward;
    const auto& sp = _m->setPoint;
    PulseTiming t;
    t.samplingFrequency = _m->config.samplingFrequency;
    t.cwMode = cwMode;
    t.delay = delay;
    t.fillingDuration = fillingDuration;
    t.flattopDuration = flattopDuration;
    t.feedForwardDelay = ff.delay;
    t.setPointDelay = sp.delay;
    t.riseFunction = ff.smooth.riseFunction;
    t.stepFunction = ff.smooth.stepFunction;
    t.fallFunction = ff.smooth.fallFunction;
    t.riseTime = ff.smooth.riseTime;
    t.stepTime = ff.smooth.stepTime;
    t.fallTime = ff.smooth.fallTime;
    t.setPointSmoothEnable = sp.smoothEnable;
    t.feedForwardModulationStart = ff.modulationParams.startTime;
    t.feedForwardModulationStop = ff.modulationParams.stopTime;
    t.setPointModulationStart = sp.modulationParams.startTime;
    t.setPointModulationStop = sp.modulationParams.stopTime;
    return t;
  }

  void PulseShape::computePulseShapeIndices() {
    // A failed check is only reported, through safeAssert(false), at the line the computation
    // names. The repair argument is empty because computePulseIndices repairs the index itself and
    // goes on.
    const auto result = computePulseIndices(timing(), _pulseLength,
        [this](const char* conditionText, int line) { safeAssert(false, conditionText, pulseShapeSource, line, {}); });
    indices.fillingStart.writeIfDifferent(result.fillingStart);
    indices.flattopStart.writeIfDifferent(result.flattopStart);
    indices.decayStart.writeIfDifferent(result.decayStart);
    // Assigns only the TableIndices base, which copies every derived index at once and leaves the
    // VariableGroup part and the three outputs untouched.
    static_cast<TableIndices&>(indices) = result.table;
    _m->feedForward.modulationStart = result.feedForwardModulation.start;
    _m->feedForward.modulationStop = result.feedForwardModulation.stop;
    _m->setPoint.modulationStart = result.setPointModulation.start;
    _m->setPoint.modulationStop = result.setPointModulation.stop;
  }

} // namespace TableGeneration
