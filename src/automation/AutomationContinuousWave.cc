// Continuous-wave operation of the automation: the controller's set point follows the operator's in limited steps,
// one per trigger. Every such move ends: the phase goes the short way within one turn, and a target that cannot be
// used, a step limit that gives no step or steps that the controller does not take hold the set point (not
// RAMPING) with one warning, until the target or the limit changes.
#include "automation/Automation.h"
#include "automation/AutomationNumerics.h"

#include <llrf/Phase.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

namespace {

  /// Below this distance a set point counts as at its target.
  constexpr double reachedWithin = 0.001;

  /// One controller set point that follows an operator's target, with what it keeps between triggers.
  struct Follower {
    std::string targetName;
    std::string limitName;
    bool phase;
    /// The distance to the target when the last step went out, and that target; the next trigger must see a
    /// smaller distance to it.
    std::optional<double> lastDistance{};
    double lastTarget{0.0};
    /// Why the set point is held, "" while it is not; with the target and limit in force when it was held.
    std::string held{};
    double heldTarget{0.0};
    double heldLimit{0.0};
  };

  std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
  }

} // namespace

void Automation::Main::cwAuto() {
  logger(Corvane::Logger::Severity::debug) << "CW auto mode activated." << std::endl;
  auto shown = CURRENT_MODE::CW_AUTO;
  showMode(shown);

  Follower amplitude{"SetPoint/amplitude", "Ramp/amplitudeStep", false};
  Follower phase{"SetPoint/phase", "Ramp/phaseStep", true};

  // holds the set point with one warning per reason; a hold of steps that did not get through lasts until the
  // target or the limit changes
  auto hold = [&](Follower& follower, const std::string& reason, double target, double limit) {
    if(follower.held != reason) {
      logger(Corvane::Logger::Severity::warning) << reason << std::endl;
      follower.held = reason;
    }
    follower.heldTarget = target;
    follower.heldLimit = limit;
    follower.lastDistance.reset();
  };

  // true when a step of `setPoint` towards `wanted` went out
  auto follow = [&](Follower& follower, Corvane::ScalarOutputPushRB<double>& setPoint, double wanted, double maxStep) {
    const auto target = follower.phase ? llrf::foldedPhaseTarget(wanted)
                                       : (std::isfinite(wanted) ? std::optional<double>(wanted) : std::nullopt);
    if(!target) {
      hold(follower, follower.targetName + " " + number(wanted) + " is no usable target: the set point is not stepped.",
          wanted, maxStep);
      return false;
    }
    const double distance = AutomationNumerics::distanceTo(setPoint, *target, follower.phase);
    if(!(std::abs(distance) > reachedWithin)) {
      follower.held.clear();
      follower.lastDistance.reset();
      return false;
    }
    if(!std::isfinite(maxStep) || maxStep == 0.0) {
      hold(follower, follower.limitName + " is not a finite number other than 0: the set point is not stepped.", wanted,
          maxStep);
      return false;
    }
    const bool stuck = !follower.held.empty() && follower.heldTarget == wanted && follower.heldLimit == maxStep;
    if(stuck) return false;
    if(follower.lastDistance && follower.lastTarget == wanted && !(std::abs(distance) < *follower.lastDistance)) {
      hold(follower,
          "The controller did not take the steps towards " + follower.targetName + " " + number(wanted) +
              " (the set point stays at " + number(setPoint) + "): the set point is not stepped until the target or " +
              follower.limitName + " changes.",
          wanted, maxStep);
      return false;
    }
    follower.held.clear();
    follower.lastDistance = std::abs(distance);
    follower.lastTarget = wanted;
    // the step starts from the set point in force: a rotation or correction that the table generation wrote back
    // meanwhile is stepped from, not overwritten
    setPoint.writeRebased([&](double inForce) {
      const double left = AutomationNumerics::distanceTo(inForce, *target, follower.phase);
      return std::optional<double>(AutomationNumerics::stepToward(inForce, left, maxStep, follower.phase));
    });
    return true;
  };

  while(true) {
    const auto updated = _group.readAny();
    if(updated == _my.feedBack.gain.magnitude.getId()) {
      controller.feedBack.gain.magnitude.setAndWrite(_my.feedBack.gain.magnitude);
    }
    if(interlockDetection.interlockDetected) {
      errorState(interlockMessage);
      return;
    }
    if(request() == MODE_REQUEST::SWITCH_OFF) return;
    if(updated != server.triggerNumber.getId()) continue;
    const bool amplitudeMoves =
        follow(amplitude, controller.setPoint.amplitude, _my.setPoint.amplitude, _my.ramp.amplitudeStep);
    const bool phaseMoves = follow(phase, controller.setPoint.phase, _my.setPoint.phase, _my.ramp.phaseStep);
    const auto mode = amplitudeMoves || phaseMoves ? CURRENT_MODE::RAMPING : CURRENT_MODE::CW_AUTO;
    if(mode != shown) {
      shown = mode;
      showMode(shown);
    }
  }
}
