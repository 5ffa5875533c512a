/*
 * Gathers the stated ranges of every participant of a control-system variable that has an
 * accessor, in participant order; a range end gives its bound accessor's path, or an empty string
 * when unbound.
 */
#include "Corvane/StatedRange.h"

#include "Corvane/ControlSystem.h"
#include "Corvane/detail/NetworkVariable.h"
#include "Corvane/detail/Nodes.h"

namespace Corvane {

  std::string StatedRange::End::path() const { return _bound ? _bound->path() : std::string(); }

  std::vector<StatedRange> ControlSystemVariable::statedRanges() const {
    std::vector<StatedRange> ranges;
    for(const auto& participant : _variable->participants) {
      if(!participant.accessor) continue;
      const auto& stated = participant.accessor->statedRanges;
      ranges.insert(ranges.end(), stated.begin(), stated.end());
    }
    return ranges;
  }

} // namespace Corvane
