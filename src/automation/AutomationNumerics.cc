/*
 * Plain functions for the automation's ramp and correction arithmetic; each returns its result and
 * keeps no state. The ramp-up takes rampStep for every set-point and gain step, the output
 * correction turns a measured ratio into a clamped factor and angle step, and the offset
 * calibration derives from one offset step the scale and rotation it applies to every later
 * leakage measurement.
 */
#include "automation/AutomationNumerics.h"

#include <llrf/Phase.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

namespace AutomationNumerics {

  std::string shown(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
  }

  std::optional<RampStep> rampStep(double current, double stepSize, double target) {
    if(!std::isfinite(target)) return std::nullopt;
    // a ramp that needs no step ends at once, whatever its step size
    if(current >= target) return RampStep{target, true};
    if(!std::isfinite(stepSize) || !(stepSize > 0.0)) return std::nullopt;
    const double next = current + stepSize;
    // Example: current 0.9, step 0.25, target 1.0 gives next 1.15, which passes the target, so the
    // step is 1.0 and marked reached.
    if(next >= target) return RampStep{target, true};
    return RampStep{next, false};
  }

  double limitedStep(double difference, double maxStep) {
    const double limit = std::abs(maxStep);
    // Example: difference -7 with maxStep 3 gives -3; a NaN difference fails the comparison and
    // comes back unchanged.
    if(std::abs(difference) > limit) return std::copysign(limit, difference);
    return difference;
  }

  double distanceTo(double current, double target, bool phase) {
    return phase ? llrf::rotatedPhase(target, -current) : target - current;
  }

  double stepToward(double current, double difference, double maxStep, bool phase) {
    const double step = limitedStep(difference, maxStep);
    return phase ? llrf::rotatedPhase(current, step) : current + step;
  }

  std::complex<double> openLoopRatio(std::complex<double> error, std::complex<double> vectorSum) {
    return 1.0 + error / vectorSum;
  }

  std::complex<double> closedLoopRatio(std::complex<double> correction, std::complex<double> vectorSum) {
    return vectorSum / (vectorSum - correction);
  }

  OutputCorrection outputCorrection(std::complex<double> ratio, double rateScale, double ratePhase) {
    const double magnitude = std::abs(ratio);
    // Both parts are clamped: a ratio of magnitude 1.2 at 10 degrees, with rateScale 0.05 and
    // ratePhase 2, gives factor 1.05 and angleStep 2.
    const double angle = std::arg(ratio) * 180.0 / std::numbers::pi;
    return {std::max(1.0 - rateScale, std::min(1.0 + rateScale, magnitude)),
        std::max(-ratePhase, std::min(ratePhase, angle))};
  }

  OffsetTransform offsetTransform(std::complex<double> measuredDelta, double maxIandQ) {
    OffsetTransform t{};
    t.measuredAmplitude = std::sqrt(std::norm(measuredDelta));
    t.measuredPhase = std::arg(measuredDelta);
    t.offsetAmplitude = std::sqrt(maxIandQ * maxIandQ + maxIandQ * maxIandQ);
    t.offsetPhase = std::atan2(maxIandQ, maxIandQ);
    // A measuredDelta of 0 makes the scale infinite or NaN; the calibration refuses a non-finite
    // scale or angle.
    t.scale = t.offsetAmplitude / t.measuredAmplitude;
    t.angle = std::numbers::pi + (t.offsetPhase - t.measuredPhase);
    return t;
  }

} // namespace AutomationNumerics
