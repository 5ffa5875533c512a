/*
 * Accumulates complex sums over the window of the controller's output (feed-forward plus feedback)
 * and of its feed-forward table; averageSums() turns them into the means that the derived
 * algorithms read.
 */
#include "adaptive/ovc/ScalingRotationAlgoBase.h"

#include "adaptive/ovc/OVCMain.h"

namespace OutputVectorCorrection::ClosedLoopAlgorithm {

  bool ScalingRotationAlgoBase::needAverage() {
    const auto& loop = ovc->closedLoop;
    // Gated on the closed-loop scaling, rotation or ratio enable, not on this algorithm's own, so
    // the averages exist even while this one is off.
    return ovc->enable && ovc->closedLoopActive && (loop.scaling.enable || loop.rotation.enable || loop.ratio.enable);
  }

  void ScalingRotationAlgoBase::integrate() {
    if(!needAverage()) return;
    if(sampleCount == 0) {
      totalFeedSum = 0.0;
      tableSum = 0.0;
    }
    const std::uint32_t start = averagingWindow.startIndex;
    const std::uint32_t end = averagingWindow.endIndex;
    if(start > end) return;
    const auto& c = ovc->controller;
    const auto& ff = c.feedForward.daq;
    const auto& fb = c.feedBackOutput;
    const auto& table = c.feedForward.table;
    for(std::uint32_t k = start; k <= end; ++k) {
      // feed-forward and feedback add in single precision, as the firmware's output does
      const float i = ff.I[k] + fb.I[k];
      const float q = ff.Q[k] + fb.Q[k];
      totalFeedSum += std::complex<double>{i, q};
      tableSum += std::complex<double>{table.I[k], table.Q[k]};
    }
    // Counted once per window in 64 bits: start 10 and end 19 add 10 samples.
    sampleCount += std::uint64_t{end} - start + 1;
  }

  void ScalingRotationAlgoBase::averageSums() {
    // A zero count gives NaN averages.
    const auto n = static_cast<double>(sampleCount);
    totalFeedSum /= n;
    tableSum /= n;
    sampleCount = 0;
  }

} // namespace OutputVectorCorrection::ClosedLoopAlgorithm
