/*
 * Computes one sample's phase by adding terms to the set-point phase in a fixed order: the
 * frequency ramp, the filling delta or flat-top slope chosen by position, and the exponential
 * modulation. The result is then repaired if non-finite, and wrapped.
 */
#include "tables/PhaseRule.h"

#include "common/TableNumerics.h"

#include <cmath>

namespace TableGeneration {

  double exponentialModulation(double x, double n, double tau) {
    // (exp(-x/tau) - exp(-n/tau)) / (1 - exp(-n/tau)), written with expm1 to keep
    // its precision
    const double denominator = -std::expm1(-n / tau);
    if(denominator == 0.0) return (n - x) / n; // the limit of an infinitely long time constant
    // The -1 terms of the two expm1 calls cancel, so this equals exp(-x/tau) - exp(-n/tau); x = 0
    // gives 1 and x = n gives 0.
    return (std::expm1(-x / tau) - std::expm1(-n / tau)) / denominator;
  }

  double phaseOfSample(const PhaseRuleInputs& in, std::int32_t i, const ConsistencyReport& report) {
    double p = in.phase;
    if(in.cwMode != 0) return p;

    if(in.frequencyModulation) {
      // For example, a 100 kHz offset at 100 MHz gives 0.36 degrees per sample.
      const double degreesPerSample = (360.0 * in.frequencyOffset / 1000.0) / in.samplingFrequency;
      p += degreesPerSample * static_cast<double>(std::int64_t{i} - in.ffFillingBegin);
    }

    // filling delta before the flat-top, the slope across it, the full slope
    // after it
    const std::int64_t a = in.flattopBegin, b = in.flattopEnd;
    if(i < a) {
      p += in.phaseFillingDelta;
      // A sample before an empty or inverted flat-top (b <= a) gets both the filling delta and the
      // full slope.
      if(i >= b) p += in.phaseSlope;
    } else if(i < b) {
      // For example, a sample halfway through the flat-top gets half of the slope.
      p += static_cast<double>(i - a) / static_cast<double>(b - a) * in.phaseSlope;
    } else {
      p += in.phaseSlope;
    }

    if(in.functionSelect == 1) {
      const double m = in.maximumPhaseOffset;
      // Before the window the full offset is subtracted, and after it nothing is.
      if(i < in.window.start) {
        p -= m;
      } else if(i <= in.window.stop) {
        const double x = static_cast<double>(std::int64_t{i} - in.window.start);
        const std::int64_t width = std::int64_t{in.window.stop} - in.window.start;
        // A window of zero width uses n = 1, so no division by zero occurs.
        const double n = width == 0 ? 1.0 : static_cast<double>(width);
        double tau = in.timeConstant * in.samplingFrequency;
        const double ratio = n / tau;
        // A negative tau is limited so that n / |tau| is at most 500, which keeps the exponentials
        // finite.
        if(ratio < -500.0) tau = -n / 500.0;
        // A zero or tiny tau (ratio infinite or huge) and a NaN ratio both set the ratio to 1e12.
        if(std::isnan(ratio) || ratio > 1e12) tau = n / 1e12;
        double fn = exponentialModulation(x, n, tau);
        if(!std::isfinite(fn)) {
          report("std::isfinite(fn)", 69);
          fn = 0.0;
        }
        p -= m * fn;
      }
    }

    if(!std::isfinite(p)) {
      report("std::isfinite(phase)", 74);
      p = 0.0;
    }
    return TableNumerics::wrapPhase(p);
  }

} // namespace TableGeneration
