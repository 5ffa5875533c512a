/*
 * Averages the phases of the vector sum and of the set point (vector sum plus error) over the
 * window as circular means, with the mean error magnitude, and turns the calibration angle by
 * their difference times the gain.
 */
#include "adaptive/ovc/OpenLoopRotationAlgo.h"

#include "adaptive/ovc/OVCMain.h"

#include <llrf/Phase.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace OutputVectorCorrection::OpenLoopAlgorithm {

  void RotationAlgo::integrate() {
    if(!needAverage()) return;
    // The first macro-pulse of an averaging cycle clears the sums left over from the previous
    // cycle.
    if(sampleCount == 0) {
      _vectorSumPhases.reset();
      _setPointPhases.reset();
      _errorSum = 0.0;
    }
    const std::uint32_t start = averagingWindow.startIndex;
    const std::uint32_t end = averagingWindow.endIndex;
    // A window with its start past its end adds no samples.
    if(start > end) return;
    constexpr double toDegrees = 180.0 / std::numbers::pi;
    const auto& vs = ovc->controller.vectorSum.daq;
    const auto& error = ovc->controller.error.daq;
    for(std::uint32_t k = start; k <= end; ++k) {
      const std::complex<double> v{vs.I[k], vs.Q[k]};
      const std::complex<double> e{error.I[k], error.Q[k]};
      _vectorSumPhases.add(std::arg(v) * toDegrees);
      _setPointPhases.add(std::arg(v + e) * toDegrees);
      _errorSum += std::abs(e);
      ++sampleCount;
    }
  }

  void RotationAlgo::computeAverage() {
    if(!needAverage()) return;
    vectorSum = _vectorSumPhases.mean();
    setPoint = _setPointPhases.mean();
    // With no sample integrated, this and both means are NaN, and compute() then reports dPhase as
    // unusable instead of turning the angle.
    errorAmplitude = _errorSum / static_cast<double>(sampleCount);
    sampleCount = 0;
    dPhase = llrf::canonicalPhaseDefinition(setPoint - vectorSum);
    vectorSum.write();
    setPoint.write();
    errorAmplitude.write();
    dPhase.write();
  }

  void RotationAlgo::compute() {
    // The angle is changed in place only; the main loop writes it.
    if(!isEnabled() || !usable(dPhase, "Rotation dPhase")) return;
    auto& angle = ovc->controller.output.calibration.angle;
    angle = llrf::rotatedPhase(angle, dPhase * gain);
  }

} // namespace OutputVectorCorrection::OpenLoopAlgorithm
