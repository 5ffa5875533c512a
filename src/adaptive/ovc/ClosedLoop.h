// The group "ClosedLoop": the algorithms used while feedback or learning feed-forward is on.
#pragma once

#include "adaptive/ovc/ClosedLoopRatioAlgo.h"
#include "adaptive/ovc/ClosedLoopRotationAlgo.h"
#include "adaptive/ovc/ClosedLoopScalingAlgo.h"
#include "adaptive/ovc/ForwardAlgo.h"

namespace OutputVectorCorrection {

  // Holds the four closed-loop algorithms. The ratio and scaling algorithms read the rotation's
  // dPhase and the scaling's currentScaling through ovc->closedLoop, so they depend on this
  // group's members.
  class ClosedLoop : public Corvane::VariableGroup {
   public:
    using ScalingAlgo = ClosedLoopAlgorithm::ScalingAlgo;
    using RotationAlgo = ClosedLoopAlgorithm::RotationAlgo;
    using RatioAlgo = ClosedLoopAlgorithm::RatioAlgo;
    using ForwardAlgo = ClosedLoopAlgorithm::ForwardAlgo;

    ClosedLoop(Corvane::Module* owner, OVCMain& ovc, const std::string& name, const std::string& description);

    ScalingAlgo scaling;
    RotationAlgo rotation;
    RatioAlgo ratio;
    ForwardAlgo forward;
  };

} // namespace OutputVectorCorrection
