/*
 * Open-loop algorithms are enabled only while closedLoopActive is false.
 */
#include "adaptive/ovc/OpenLoopSubAlgo.h"

namespace OutputVectorCorrection::OpenLoopAlgorithm {

  bool OpenLoopSubAlgo::isEnabled() { return loopRuleHolds(false); }

} // namespace OutputVectorCorrection::OpenLoopAlgorithm
