/*
 * Builds the feed-forward amplitude table piece by piece over the sample ranges in TableIndices: a
 * shaped rise from 0 to A, a plateau at A, a step from A to A times the flat-top ratio, a linear
 * ramp across the flat-top, and a shaped fall to 0. Each piece goes through forEachOfRange, which
 * clips its range to the table and passes each sample's position within the range, so an index
 * outside the table is skipped rather than written. The per-bunch variant overwrites the set-point
 * flat-top range with amplitude and phase when enabled; where its range overlaps another piece's,
 * whichever runs last wins.
 */
#include "tables/FeedForwardAmplitude.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace TableGeneration {

  namespace {

    /// Calls `f(i, x)` for i in [begin, end) inside the table, x = (i - begin) / (end - begin).
    template<class F>
    void forEachOfRange(std::size_t length, std::int64_t begin, std::int64_t end, F&& f) {
      // An empty or reversed range writes nothing, which also keeps n positive for the division
      // below.
      if(end <= begin) return;
      // x is measured against the unclipped range, so a range that starts before the table still
      // gives its in-table samples their true positions; for example, with begin -2 and end 8,
      // sample 0 gets x = 0.2.
      const double n = static_cast<double>(end - begin);
      const std::int64_t last = std::min<std::int64_t>(end, static_cast<std::int64_t>(length));
      for(std::int64_t i = std::max<std::int64_t>(begin, 0); i < last; ++i) {
        f(static_cast<std::size_t>(i), static_cast<double>(i - begin) / n);
      }
    }

  } // namespace

  // Selector 1 gives w = sin(pi x / 2), which rises quickly and then flattens, and -1 gives an
  // S-curve with w = 0.5 at x = 0.5; any other selector, 0 and 2 included, is linear. For example,
  // from 0 to 10 at x = 0.5 with selector 1 gives about 7.07.
  double smoothFunction(std::int32_t selector, double from, double to, double x) {
    constexpr double pi = std::numbers::pi;
    double w = x;
    if(selector == 1)
      w = std::sin(0.5 * (pi * x));
    else if(selector == -1)
      w = 0.5 * (std::sin(pi * (x - 0.5)) + 1);
    return (to - from) * w + from;
  }

  void feedForwardFillingAmplitude(
      std::span<double> amplitude, const TableIndices& ix, const FeedForwardAmplitudeInputs& in) {
    const double a = in.amplitude;
    // When riseSamples is 0 this range is empty and the plateau starts at the filling begin.
    forEachOfRange(amplitude.size(), ix.ffFillingBegin, ix.ffRiseEnd,
        [&](std::size_t i, double x) { amplitude[i] = smoothFunction(in.riseFunction, 0, a, x); });
    forEachOfRange(amplitude.size(), ix.ffRiseEnd, ix.ffStepBegin, [&](std::size_t i, double) { amplitude[i] = a; });
    // the step's sine selection is the S-shaped half wave
    forEachOfRange(amplitude.size(), ix.ffStepBegin, ix.ffStepEnd,
        [&](std::size_t i, double x) { amplitude[i] = smoothFunction(-in.stepFunction, a, a * in.flattopRatio, x); });
  }

  void feedForwardFlattopAmplitude(
      std::span<double> amplitude, const TableIndices& ix, const FeedForwardAmplitudeInputs& in) {
    // Ramps from A times the ratio toward (A + S) times the ratio; for example, A 100, S 10, ratio
    // 2 and x 0.5 give 210.
    forEachOfRange(amplitude.size(), ix.ffStepEnd, ix.ffDecayBegin,
        [&](std::size_t i, double x) { amplitude[i] = (x * in.amplitudeSlope + in.amplitude) * in.flattopRatio; });
    if(static_cast<std::size_t>(ix.ffDecayBegin) >= amplitude.size()) return;
    // This is the ramp's limit at x = 1, so the fall starts from where the flat-top is heading.
    const double end = (in.amplitude + in.amplitudeSlope) * in.flattopRatio;
    // the first fall sample carries the full end-of-flat-top value
    forEachOfRange(amplitude.size(), ix.ffDecayBegin, ix.ffFallEnd,
        [&](std::size_t i, double x) { amplitude[i] = smoothFunction(in.fallFunction, 0, end, 1 - x); });
  }

  void feedForwardFlattopFromPerBunchTable(std::span<double> amplitude, std::span<double> phase,
      std::span<const double> setPointAmplitude, std::span<const double> setPointPhase, const TableIndices& ix,
      double flattopRatio, const PerBunchFlattop& perBunch) {
    if(!perBunch.enabled) return;
    // Using the shortest of the four spans keeps every index valid in all of them.
    const std::size_t length =
        std::min({amplitude.size(), phase.size(), setPointAmplitude.size(), setPointPhase.size()});
    forEachOfRange(length, ix.spFlattopBegin, ix.spDecayBegin, [&](std::size_t i, double) {
      amplitude[i] = setPointAmplitude[i] * flattopRatio;
      phase[i] = setPointPhase[i];
    });
  }

} // namespace TableGeneration
