/*
 * Takes the phases of the base's summed total-output and table vectors and publishes their
 * difference, wrapped by llrf. compute() then rotates the calibration angle against that
 * difference, scaled by the gain.
 */
#include "adaptive/ovc/ClosedLoopRotationAlgo.h"

#include "adaptive/ovc/OVCMain.h"

#include <llrf/Phase.h>

#include <numbers>

namespace OutputVectorCorrection::ClosedLoopAlgorithm {

  void RotationAlgo::computeAverage() {
    if(!needAverage()) return;
    averageSums();
    constexpr double toDegrees = 180.0 / std::numbers::pi;
    totalFeed = std::arg(totalFeedSum) * toDegrees;
    feedForward = std::arg(tableSum) * toDegrees;
    dPhase = llrf::canonicalPhaseDefinition(feedForward - totalFeed);
    totalFeed.write();
    feedForward.write();
    dPhase.write();
  }

  void RotationAlgo::compute() {
    if(!isEnabled() || !usable(dPhase, "ClosedLoop::RotationAlgo::delta")) return;
    auto& angle = ovc->controller.output.calibration.angle;
    angle = llrf::rotatedPhase(angle, -dPhase * gain);
  }

} // namespace OutputVectorCorrection::ClosedLoopAlgorithm
