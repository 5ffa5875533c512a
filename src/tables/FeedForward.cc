/*
 * Implements the feed-forward drive tables. prepare registers fallbacks and checks on the ratio,
 * the delay and the smoothing against the pulse shape. computeIndependent fills the amplitude for
 * filling and flat-top from the scalar set-point and the phase of every sample.
 * computeAfterSetpoint then overwrites the flat-top from the per-bunch set-point table, so it must
 * follow both computeIndependent and the set-point table's computation. writeTables publishes the
 * arrays.
 */
#include "tables/FeedForward.h"

#include "common/TableNumerics.h"
#include "tables/FeedForwardAmplitude.h"
#include "tables/TGenMain.h"

namespace TableGeneration {

  void FeedForward::prepare() {
    using TableNumerics::finiteAtLeast;
    auto& validator = _m->validator;
    auto& shape = _m->pulseShape;
    auto& fs = _m->config.samplingFrequency;
    // the time left after the pulse, in us
    auto timeAfterPulse = [this, &shape, &fs] {
      // Samples divided by MHz give microseconds, e.g. 16384 samples at 9 MHz leave 1820.4 us
      // minus delay, filling and flat-top.
      return static_cast<double>(_m->pulseLength) / fs - (shape.delay + shape.fillingDuration + shape.flattopDuration);
    };
    // Only the selectors 0 (off), 1 and 2 are valid.
    auto functionInRange = [](std::int32_t selector) { return selector >= 0 && selector <= 2; };

    validator.setFallback(flattopRatio, 0.5);
    // no smoothing and no delay at start: the pulse shape's start values hold them; a time gives way, a
    // function only to its own rule
    for(auto* time : {&smooth.riseTime, &smooth.stepTime, &smooth.fallTime}) validator.setFallback(*time, 0.0);
    for(auto* function : {&smooth.riseFunction, &smooth.stepFunction, &smooth.fallFunction}) {
      validator.setLimitFallback(*function, 0);
    }
    validator.setFallback(delay, 0.0);
    validator.add(
        "Flattop ratio must not be negative.", [this] { return finiteAtLeast(flattopRatio, 0.0); }, flattopRatio);
    validator.add(
        "Feed-forward table delay conflicts with pulse shape settings.",
        [this, &shape, timeAfterPulse] { return delay >= -shape.delay && timeAfterPulse() > delay; }, delay,
        shape.delay, shape.fillingDuration, shape.flattopDuration);
    validator.add(
        "Feed forward smooth rise function out of range.",
        [this, functionInRange] { return functionInRange(smooth.riseFunction); }, smooth.riseFunction);
    validator.add(
        "Feed forward smooth step function out of range.",
        [this, functionInRange] { return functionInRange(smooth.stepFunction); }, smooth.stepFunction);
    validator.add(
        "Feed forward smooth fall function out of range.",
        [this, functionInRange] { return functionInRange(smooth.fallFunction); }, smooth.fallFunction);
    validator.add(
        "Feed forward smooth timing out of range.",
        [this, &shape, timeAfterPulse] {
          const auto& s = smooth;
          // Written negated so that NaN times also fail.
          if(!(s.riseTime >= 0 && s.stepTime >= 0 && s.fallTime >= 0)) return false;
          // A time counts only when its function is on; a switched-off edge takes no time.
          const double rise = s.riseFunction != 0 ? double(s.riseTime) : 0.0;
          const double step = s.stepFunction != 0 ? double(s.stepTime) : 0.0;
          const double fall = s.fallFunction != 0 ? double(s.fallTime) : 0.0;
          // Example: filling 500, rise 100, step 50 and flat-top 300 pass, provided the fall time
          // is shorter than the time left after the pulse.
          return shape.fillingDuration - rise >= step && shape.flattopDuration >= step &&
              shape.fillingDuration - step >= rise && timeAfterPulse() > fall;
        },
        smooth.riseFunction, smooth.stepFunction, smooth.fallFunction, smooth.riseTime, smooth.stepTime,
        smooth.fallTime, shape.delay, shape.fillingDuration, shape.flattopDuration);
    validator.add(
        "Pulse delay must not be negative.", [&shape] { return shape.delay >= 0; }, shape.delay);
    addModulationRules("Feed-forward");
  }

  void FeedForward::clearTables() { table.clear(); }

  void FeedForward::computeIndependent() {
    computeFeedForwardFillingAmplitude();
    computeFeedForwardFlattopAmplitude();
    // Every sample index gets its phase, including samples outside filling and flat-top.
    for(std::size_t i = 0; i < table.phase.size(); ++i) table.phase[i] = modulatePhase(static_cast<std::int32_t>(i));
  }

  void FeedForward::computeAfterSetpoint(const PerBunchFlattop& perBunch) {
    // Without per-bunch mode the scalar flat-top from computeIndependent stays.
    if(!_enablePerBunchSetpoints || !perBunch.enabled) return;
    computeFeedForwardFlattopFromPerBunchTable(perBunch);
  }

  void FeedForward::writeTables() { table.write(); }

  namespace {
    FeedForwardAmplitudeInputs amplitudeInputs(const FeedForward& ff, const SetPoint& sp) {
      // Only the selectors are passed; the smoothing times are not.
      return {sp.amplitude, sp.amplitudeSlope, ff.flattopRatio, ff.smooth.riseFunction, ff.smooth.stepFunction,
          ff.smooth.fallFunction};
    }
  } // namespace

  void FeedForward::computeFeedForwardFillingAmplitude() {
    feedForwardFillingAmplitude(table.amplitude, _m->pulseShape.indices, amplitudeInputs(*this, _m->setPoint));
  }

  void FeedForward::computeFeedForwardFlattopAmplitude() {
    feedForwardFlattopAmplitude(table.amplitude, _m->pulseShape.indices, amplitudeInputs(*this, _m->setPoint));
  }

  void FeedForward::computeFeedForwardFlattopFromPerBunchTable(const PerBunchFlattop& perBunch) {
    // Reads the set-point table's arrays, so these must already hold the current per-bunch
    // flat-top.
    const auto& sp = _m->setPoint.table;
    feedForwardFlattopFromPerBunchTable(table.amplitude, table.phase, sp.amplitude.value(), sp.phase.value(),
        _m->pulseShape.indices, flattopRatio, perBunch);
  }

} // namespace TableGeneration
