/*
 * Open-loop ratio step, measured against the scaling algorithm's average.
 */
#include "adaptive/ovc/OpenLoopRatioAlgo.h"

#include "adaptive/ovc/OVCMain.h"

namespace OutputVectorCorrection::OpenLoopAlgorithm {

  void RatioAlgo::compute() {
    if(!isEnabled()) return;
    const double s = ovc->openLoop.scaling.dAmplitude;
    const double r = dAmplitude;
    if(!usable(s, "Scaling dAmplitude") || !usable(r, "Ratio dAmplitude")) return;
    auto& ratio = ovc->controller.feedForward.flattopRatio;
    // With r 0.03, s 0.01 and gain 0.5 the ratio is multiplied by 0.99; equal errors leave it
    // unchanged.
    ratio = ratio * (1.0 - (r - s) * gain);
    ovc->applyLimitAndWriteRatio();
  }

} // namespace OutputVectorCorrection::OpenLoopAlgorithm
