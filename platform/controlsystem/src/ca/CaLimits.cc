/*
 * Builds the limit ends that a Channel Access channel reports for one variable and works out their
 * current values. of() gathers fixed ends from the variable's write ranges and stated ranges, plus
 * ends tied to another variable through the lookup, and records each bounding index once. now()
 * narrows both sides to the tightest ends that currently have a value. lowerBound() and
 * upperBound() give the index of the first bound end on each side.
 */
#include "Corvane/Cs/ca/CaLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Corvane::Cs {

  // Returns nothing when neither side gets an end, for example when there are no write ranges and
  // every stated end is unset or names a path the lookup cannot resolve.
  std::optional<CaLimits> CaLimits::of(const ControlSystemVariable& variable, const Lookup& indexOf) {
    CaLimits limits;
    for(const auto& range : variable.writeRanges()) {
      limits._lower.push_back(End{range.lowest()});
      limits._upper.push_back(End{range.highest()});
    }
    auto add = [&](const std::optional<StatedRange::End>& end, std::vector<End>& side) {
      if(!end) return;
      if(end->isFixed()) {
        side.push_back(End{end->number()});
        return;
      }
      auto bound = indexOf(end->path());
      if(!bound) return;
      // A bound end has a fixed part of zero, points to the bounding variable in bound->second and
      // keeps its index from bound->first.
      side.push_back(End{0, bound->second, bound->first});
      // Several ends may name the same variable, so its index is added to _boundingIndices only
      // once.
      if(std::find(limits._boundingIndices.begin(), limits._boundingIndices.end(), bound->first) ==
          limits._boundingIndices.end()) {
        limits._boundingIndices.push_back(bound->first);
      }
    };
    for(const auto& range : variable.statedRanges()) {
      add(range.lowest(), limits._lower);
      add(range.highest(), limits._upper);
    }
    if(limits._lower.empty() && limits._upper.empty()) return std::nullopt;
    return limits;
  }

  std::optional<double> CaLimits::valueOf(const End& end) {
    // A fixed end returns its number directly.
    if(!end.bound) return end.fixed;
    auto value = end.bound->latestValue();
    if(!value) return std::nullopt;
    // Only arithmetic element types give a limit, namely the first element as a double; empty
    // data, NaN, and strings or other non-arithmetic types count as no value.
    return value.visit([](auto& v) -> std::optional<double> {
      using T = typename std::decay_t<decltype(v.data)>::value_type;
      if constexpr(std::is_arithmetic_v<T>) {
        if(v.data.empty() || std::isnan(static_cast<double>(v.data.front()))) return std::nullopt;
        return static_cast<double>(v.data.front());
      }
      else {
        return std::nullopt;
      }
    });
  }

  std::pair<double, double> CaLimits::now() const {
    constexpr double open = std::numeric_limits<double>::max();
    // Both sides start open at plus or minus max double, so std::max and std::min let any end
    // narrow them; lower ends 0 and 5 with upper end 10 give {5, 10}.
    double lowest = -open, highest = open;
    bool any = false;
    for(const auto& end : _lower) {
      if(auto value = valueOf(end)) {
        lowest = std::max(lowest, *value);
        any = true;
      }
    }
    for(const auto& end : _upper) {
      if(auto value = valueOf(end)) {
        highest = std::min(highest, *value);
        any = true;
      }
    }
    // When no end has a value, {0, 0} is returned instead of the open range.
    if(!any) return {0, 0};
    return {lowest, highest};
  }

  // Only the first bound end on this side is reported, even when the side has more.
  std::optional<std::size_t> CaLimits::lowerBound() const {
    for(const auto& end : _lower)
      if(end.bound) return end.boundIndex;
    return std::nullopt;
  }

  std::optional<std::size_t> CaLimits::upperBound() const {
    for(const auto& end : _upper)
      if(end.bound) return end.boundIndex;
    return std::nullopt;
  }

} // namespace Corvane::Cs
