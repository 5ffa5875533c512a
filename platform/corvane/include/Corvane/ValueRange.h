// The values that a consumer of a variable takes as they are, such as a device register's
// fixed-point or single-precision range. A writer asks its output for the ranges of its
// consumers (AccessorBase::consumerRanges()) before it writes, so that it can refuse a value
// that the consumer would otherwise hold saturated at the extreme of its range.
//
// A range of grid `step` > 0 holds the multiples of step from `lowest` to `highest` (both on the
// grid) and takes a value after rounding to the grid, halves away from zero, as the fixed-point
// conversion does: a value fits when it rounds onto [lowest, highest]. With step 0 a value fits
// when it lies in [lowest, highest] as it is. NaN never fits; infinities never do either.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <sstream>
#include <string>

namespace Corvane {

  class ValueRange {
   public:
    /// `what` names the consumer in messages ("register /X of device Y (18 bits, 15 fractional, signed)").
    ValueRange(double lowest, double highest, double step, std::string what)
    : _lowest(lowest), _highest(highest), _step(step), _what(std::move(what)) {}

    bool fits(double value) const {
      if(_step == 0) return value >= _lowest && value <= _highest;
      // rounding half away from zero: x rounds onto [lowest, highest] exactly when it lies strictly
      // within half a step of them (the bounds are exact in double for grids of up to 52 bits)
      const double half = _step / 2;
      return value > _lowest - half && value < _highest + half;
    }

    /// The entries of an array that do not fit: how many, and the one of largest magnitude (the first such).
    struct Excess {
      std::size_t count{0};
      double largest{0.0};
    };
    template<class T>
    Excess excessOf(std::span<const T> values) const {
      Excess excess;
      for(const T entry : values) {
        const auto value = static_cast<double>(entry);
        if(fits(value)) continue;
        if(excess.count++ == 0 || std::fabs(value) > std::fabs(excess.largest)) excess.largest = value;
      }
      return excess;
    }

    double lowest() const { return _lowest; }
    double highest() const { return _highest; }
    double step() const { return _step; }
    const std::string& what() const { return _what; }

    /// "<what>, which holds <lowest> .. <highest>" (12 significant digits), for messages that refuse a value.
    std::string describe() const {
      std::ostringstream text;
      text.precision(12);
      text << _what << ", which holds " << _lowest << " .. " << _highest;
      return text.str();
    }

   private:
    double _lowest;
    double _highest;
    double _step;
    std::string _what;
  };

} // namespace Corvane
