/*
 * Derives the pulse's sample indices from its timing, tests them against the table's rules and
 * fills one pulse's table. fillPulsed() writes at the indices without bounds checks, so they must
 * lie in the table before it is called.
 */
#include "common/GainSchedule.h"

#include "common/TableNumerics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace GainSchedule {

  namespace {

    // The int32 arguments sum in 64 bits without overflow, and the clamp keeps the result in int32
    // instead of wrapping. For example, INT32_MIN plus a small gain delay stays negative.
    std::int32_t saturatingSum(std::int64_t a, std::int64_t b, std::int64_t c = 0) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(
          a + b + c, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }

    /// Sets `table`[k] = `value` for `from` <= k < `to`; nothing when the range is empty.
    void fill(std::span<double> table, std::int64_t from, std::int64_t to, double value) {
      for(auto k = from; k < to; ++k) table[static_cast<std::size_t>(k)] = value;
    }

  } // namespace

  std::int32_t samples(double time, double samplingFrequency) {
    // 2.5 us at 9 MHz gives 22.5, truncated to 22; a product of -1.7 gives -1.
    const double product = time * samplingFrequency;
    if(std::isnan(product)) return std::numeric_limits<std::int32_t>::min();
    return TableNumerics::saturatingTruncation<std::int32_t>(product);
  }

  Indices indices(const Timing& timing) {
    const double fs = timing.samplingFrequency;
    const std::int32_t g = samples(timing.gainDelay, fs);
    const std::int32_t d = samples(timing.pulseDelay, fs);
    // The end is truncated from the summed time, so it can differ by one from d plus separately
    // sampled durations. For example, fs 10 MHz, pulse delay 5 us, gain delay 1 us, filling 10 us
    // and flattop 20 us give delay 60 and flattopEnd 360.
    const std::int32_t end = samples(timing.pulseDelay + timing.fillingDuration + timing.flattopDuration, fs);
    return {saturatingSum(d, g), saturatingSum(end, g), saturatingSum(samples(timing.startTime, fs), d, g),
        saturatingSum(samples(timing.stopTime, fs), d, g)};
  }

  const char* message(PulseRule rule) {
    switch(rule) {
      case PulseRule::gainDelay:
        return "Gain table delay out of range: the pulse delay plus the gain's delay must not lie before the first "
               "sample.";
      case PulseRule::pulseDelay: return "Pulse delay out of range: the pulse must start inside the table.";
      case PulseRule::flattopEnd: return "Flattop end (incl. table delay) out of range";
      case PulseRule::flattopOrder: return "Flattop end before filling start not allowed";
    }
    return "";
  }

  bool holds(PulseRule rule, const Indices& indices, std::int32_t pulseLength) {
    switch(rule) {
      case PulseRule::gainDelay: return indices.delay >= 0;
      case PulseRule::pulseDelay: return indices.delay >= 0 && indices.delay < pulseLength;
      case PulseRule::flattopEnd: return indices.flattopEnd >= 0 && indices.flattopEnd < pulseLength;
      case PulseRule::flattopOrder: return indices.flattopEnd >= indices.delay;
    }
    return false;
  }

  void fillPulsed(std::span<double> table, const Indices& indices, std::int32_t function, double magnitude) {
    std::fill(table.begin(), table.end(), 0.0);
    if(function == static_cast<std::int32_t>(Function::none)) {
      fill(table, indices.delay, indices.flattopEnd, magnitude);
      return;
    }
    // n is counted in 64 bits; when n <= 0 the loop draws no ramp.
    const std::int64_t n = std::int64_t{indices.stop} - indices.start;
    for(std::int64_t i = 0; i < n; ++i) {
      auto& entry = table[static_cast<std::size_t>(indices.start + i)];
      if(function == static_cast<std::int32_t>(Function::sine)) {
        // The quarter sine rises from 0 at start toward magnitude, which the flat part from stop
        // takes on. Linear with n = 4 and magnitude 1 gives 0, 0.25, 0.5 and 0.75.
        const double x = ((static_cast<double>(i) * 3.141592653589793) * 0.5) / static_cast<double>(n);
        entry = std::sin(x) * magnitude;
      }
      else if(function == static_cast<std::int32_t>(Function::linear)) {
        entry = (static_cast<double>(i) * magnitude) / static_cast<double>(n);
      }
    }
    // The flat part starts at stop, not at delay, so entries between delay and start stay 0.
    fill(table, indices.stop, indices.flattopEnd, magnitude);
  }

} // namespace GainSchedule
