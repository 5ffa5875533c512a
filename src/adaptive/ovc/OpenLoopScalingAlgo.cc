/*
 * Open-loop scale step: with dAmplitude 0.02 and gain 0.5 the scale shrinks by 1 %; the main loop
 * writes it.
 */
#include "adaptive/ovc/OpenLoopScalingAlgo.h"

#include "adaptive/ovc/OVCMain.h"

namespace OutputVectorCorrection::OpenLoopAlgorithm {

  void ScalingAlgo::compute() {
    if(!isEnabled() || !usable(dAmplitude, "Scaling dAmplitude")) return;
    auto& scale = ovc->controller.output.calibration.scale;
    scale = scale * (1.0 - dAmplitude * gain);
  }

} // namespace OutputVectorCorrection::OpenLoopAlgorithm
