/*
 * Answers what the controller can hold by looking two variables up by path in the running
 * application's control system: the gain table's write ranges and the absolute amplitude limit.
 * Every lookup goes through variableAt, and a missing application, variable or usable value gives
 * nullopt, so callers skip the rule. largestGain and gainTargetRefusal both build on
 * gainTableRange.
 */
#include "automation/ControllerLimits.h"

#include <Corvane/Application.h>
#include <Corvane/ControlSystem.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace ControllerLimits {

  namespace {
    /// The control system's variable at `path`, if the running application has one.
    const Corvane::ControlSystemVariable* variableAt(const std::string& path) {
      // Without an instance there is no control system to ask; null makes every caller answer
      // nullopt.
      if(!Corvane::Application::hasInstance()) return nullptr;
      auto& controlSystem = Corvane::Application::getInstance().getControlSystem();
      return controlSystem.has(path) ? &controlSystem.variable(path) : nullptr;
    }
  } // namespace

  std::optional<Corvane::ValueRange> gainTableRange() {
    const auto* table = variableAt(gainTable);
    if(!table) return std::nullopt;
    const auto ranges = table->writeRanges();
    if(ranges.empty()) return std::nullopt;
    // the narrowest of them, should several consumers take the table
    return *std::min_element(ranges.begin(), ranges.end(),
        [](const Corvane::ValueRange& a, const Corvane::ValueRange& b) { return a.highest() < b.highest(); });
  }

  std::optional<double> largestGain() {
    const auto range = gainTableRange();
    if(!range) return std::nullopt;
    return range->highest();
  }

  std::optional<double> largestAmplitude() {
    const auto* limit = variableAt(amplitudeLimitAbsolute);
    if(!limit) return std::nullopt;
    const auto value = limit->get<double>();
    // A NaN, infinite, zero or negative limit counts as no limit: a stored 0 gives nullopt, not a
    // limit of 0.
    if(value.empty() || !std::isfinite(value.front()) || !(value.front() > 0.0)) return std::nullopt;
    return value.front();
  }

  std::string gainTargetRefusal(const std::string& name, double gain) {
    std::ostringstream text;
    if(!std::isfinite(gain) || gain < 0.0) {
      text << name << " must be a finite gain of 0 or more, not " << gain;
      return text.str();
    }
    const auto range = gainTableRange();
    if(!range || range->fits(gain)) return {};
    text.precision(12);
    text << name << " " << gain << " is beyond the largest gain the controller's gain table holds, " << range->highest()
         << " (" << range->what() << ")";
    return text.str();
  }

} // namespace ControllerLimits
