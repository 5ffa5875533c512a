/*
 * Turns the bound on move length into refusal messages: each check returns an empty string when
 * the move fits within longestMovePulses, and otherwise a sentence naming the setting and the
 * bound. pulsesToCover is the shared arithmetic. stepRefusal measures a step against its range's
 * longest way, moveRefusal against a concrete distance from one value to another, and countRefusal
 * compares a count directly. boundText is the common tail of every message.
 */
#include "automation/StepBounds.h"

#include <cmath>
#include <sstream>

namespace StepBounds {

  namespace {
    std::string withUnit(double value, const std::string& unit) {
      std::ostringstream text;
      text << value;
      if(!unit.empty()) text << " " << unit;
      return text.str();
    }
  } // namespace

  // Rounds up, since a shorter last step still costs a pulse: 100 deg at 30 deg takes 4 pulses.
  double pulsesToCover(double distance, double step) { return std::ceil(std::abs(distance) / std::abs(step)); }

  std::string boundText() {
    std::ostringstream text;
    text << longestMovePulses << " pulses (" << longestMoveSeconds / 60.0 << " minutes at " << pulsesPerSecond
         << " pulses per second)";
    return text.str();
  }

  std::string stepRefusal(const Range& range, double step) {
    // The smallest step that still arrives in time: for a phase, 180 / 3000 = 0.06 deg, so a step
    // of 0.05 deg is refused and 0.1 deg passes.
    const double smallest = range.longest / longestMovePulses;
    const bool moves = std::isfinite(step) && step != 0.0;
    if(moves && std::abs(step) >= smallest) return {};
    std::ostringstream text;
    if(!(range.longest > 0.0)) {
      // the way is not known: the step only has to move
      text << range.name << " must be a finite step other than 0, not " << withUnit(step, range.unit);
      return text.str();
    }
    text << range.name << " must be a step of at least " << withUnit(smallest, range.unit) << ", not "
         << withUnit(step, range.unit) << ": " << range.what << ", " << withUnit(range.longest, range.unit);
    if(moves) {
      text << ", would take " << pulsesToCover(range.longest, step) << " pulses, more than " << boundText();
    }
    else {
      text << ", must be covered within " << boundText();
    }
    return text.str();
  }

  std::string countRefusal(const std::string& name, double count, double largest, const std::string& what) {
    if(count <= largest) return {};
    std::ostringstream text;
    text << name << " must be at most " << largest << ", not " << count << ": " << what << " must end within "
         << boundText();
    return text.str();
  }

  std::string moveRefusal(const std::string& stepName, double step, double from, double to, const std::string& unit) {
    const double pulses = pulsesToCover(to - from, step);
    if(pulses <= longestMovePulses) return {};
    std::ostringstream text;
    text << stepName << " " << withUnit(step, unit) << " would take " << pulses << " pulses to move from "
         << withUnit(from, unit) << " to " << withUnit(to, unit) << ", more than " << boundText();
    return text.str();
  }

} // namespace StepBounds
