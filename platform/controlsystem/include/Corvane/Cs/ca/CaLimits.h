// The display and control limits of a Channel Access channel (GR and CTRL, and the fields HOPR, LOPR,
// DRVH and DRVL), from what the station knows of its variable: the ranges its writes must keep to
// (ControlSystemVariable::writeRanges(): device registers, AccessorBase::acceptOnly) and the ranges
// its modules state for it (ControlSystemVariable::statedRanges()), whose ends are numbers or the
// values of other variables (a limit setting). The limits are the narrowest range all of them give:
// the largest lower end and the smallest upper end, taken now. An end bound by a variable without a
// value yet bounds nothing; a side without any end is open (the largest number the DBR type holds).
// A variable with no range at all has no limits: GR and CTRL then carry 0 and 0, as EPICS records
// without limits do.
#pragma once

#include <Corvane/ControlSystem.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Corvane::Cs {

  class CaLimits {
   public:
    /// The limits of `variable`, or none where it has no range; `indexOf` gives the index (in the
    /// server's list) and variable of a bounding variable's path, or none where it is not served (that
    /// end is then left out).
    using Lookup = std::function<std::optional<std::pair<std::size_t, ControlSystemVariable*>>(const std::string&)>;
    static std::optional<CaLimits> of(const ControlSystemVariable& variable, const Lookup& indexOf);

    /// {lowest, highest} now.
    std::pair<double, double> now() const;
    /// The variables whose values bound the range (indices in the server's list): when one changes, so do
    /// the limits.
    const std::vector<std::size_t>& boundingVariables() const { return _boundingIndices; }
    /// The first variable that bounds the lower (upper) side, or none where that side is fixed.
    std::optional<std::size_t> lowerBound() const;
    std::optional<std::size_t> upperBound() const;

   private:
    struct End {
      double fixed{0};
      /// the bounding variable; null for a fixed end
      ControlSystemVariable* bound{nullptr};
      std::size_t boundIndex{0};
    };
    static std::optional<double> valueOf(const End& end);

    std::vector<End> _lower, _upper;
    std::vector<std::size_t> _boundingIndices;
  };

} // namespace Corvane::Cs
