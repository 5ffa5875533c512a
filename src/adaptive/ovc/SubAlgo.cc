/*
 * Holds the enable rule and the finite-value check that the correction algorithms share; both read
 * the owning module's state.
 */
#include "adaptive/ovc/SubAlgo.h"

#include "adaptive/ovc/OVCMain.h"

#include <cmath>

namespace OutputVectorCorrection {

  SubAlgo::SubAlgo(Corvane::Module* owner, OVCMain& ovcModule, const std::string& name, const std::string& description,
      const std::unordered_set<std::string>& tags)
  : Corvane::VariableGroup(owner, name, description, tags), ovc(&ovcModule) {}

  bool SubAlgo::loopRuleHolds(bool closed) const {
    // The module's enable and the algorithm's enable must both be set, and the loop state must
    // match the algorithm's family.
    return ovc->enable && enable && ovc->closedLoopActive == closed;
  }

  bool SubAlgo::usable(double value, const std::string& what) {
    if(std::isfinite(value)) return true;
    // Reported through the module, so the algorithm status names the value that failed.
    ovc->setError(what + (std::isnan(value) ? " is NaN" : " is infinite"), Corvane::StatusOutput::WARNING);
    return false;
  }

} // namespace OutputVectorCorrection
