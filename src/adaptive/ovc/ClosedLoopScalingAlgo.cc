/*
 * Measures loop gain as averaged total-output amplitude over table amplitude, and moves the
 * calibration scale by it, scaled by the gain.
 */
#include "adaptive/ovc/ClosedLoopScalingAlgo.h"

#include "adaptive/ovc/OVCMain.h"

#include <cmath>

namespace OutputVectorCorrection::ClosedLoopAlgorithm {

  bool ScalingAlgo::isEnabled() {
    auto& rotation = ovc->closedLoop.rotation;
    if(std::abs(rotation.dPhase) > maxLoopPhaseError) {
      // The warning appears only when rotation is disabled, since then nothing corrects the phase
      // error being waited on.
      if(!rotation.isEnabled()) {
        ovc->setError("ScalingAlgo waiting for disabled RotationAlgo.", Corvane::StatusOutput::WARNING);
      }
      return false;
    }
    return ClosedLoopSubAlgo<SubAlgoAW>::isEnabled();
  }

  void ScalingAlgo::computeAverage() {
    if(!needAverage()) return;
    averageSums();
    totalFeed = std::abs(totalFeedSum);
    feedForward = std::abs(tableSum);
    currentScaling = totalFeed / feedForward;
    totalFeed.write();
    feedForward.write();
    currentScaling.write();
  }

  void ScalingAlgo::compute() {
    if(!isEnabled() || !usable(currentScaling, "ClosedLoop::ScalingAlgo::currentScaling")) return;
    auto& scale = ovc->controller.output.calibration.scale;
    // Example: currentScaling 1.2, gain 0.5 and scale 2.0 give (0.2·0.5+1)·2.0 = 2.2. A gain of 0
    // leaves the scale unchanged.
    scale = ((currentScaling - 1.0) * gain + 1.0) * scale;
  }

} // namespace OutputVectorCorrection::ClosedLoopAlgorithm
