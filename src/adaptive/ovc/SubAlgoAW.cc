/*
 * Gives every windowed algorithm a child group "AveragingWindow" that is bound to the same module
 * as the algorithm.
 */
#include "adaptive/ovc/SubAlgoAW.h"

namespace OutputVectorCorrection {

  SubAlgoAW::SubAlgoAW(Corvane::Module* owner, OVCMain& ovcModule, const std::string& name,
      const std::string& description, const std::unordered_set<std::string>& tags)
  : SubAlgo(owner, ovcModule, name, description, tags),
    averagingWindow(this, ovcModule, "AveragingWindow", "Window for averageing input values") {}

} // namespace OutputVectorCorrection
