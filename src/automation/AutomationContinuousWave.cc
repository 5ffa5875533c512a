// Continuous-wave operation of the automation: the controller's set point follows the operator's in limited steps,
// one per trigger. Every such move ends: the phase goes the short way within one turn, an amplitude beyond the
// operational limit goes to the limit (with one warning), and a target that cannot be used, a step limit that gives
// no step or would not arrive within StepBounds::longestMovePulses, or steps that the controller does not take hold
// the set point (not RAMPING) with one warning, until the target, the step limit or the amplitude limit changes.
#include "automation/Automation.h"
#include "automation/AutomationNumerics.h"
#include "automation/StepBounds.h"

#include <llrf/Phase.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

  /// Below this distance a set point counts as at its target.
  constexpr double reachedWithin = 0.001;

  /// What a held set point waits to change: the operator's target, the step limit and the amplitude limit.
  struct HoldKey {
    double target{0.0};
    double step{0.0};
    std::optional<double> limit{};
    bool operator==(const HoldKey&) const = default;
  };

  /// One controller set point that follows an operator's target, with what it keeps between triggers.
  struct Follower {
    std::string targetName;
    std::string limitName;
    std::string unit;
    bool phase;
    /// The distance to the target when the last step went out, that target and the value written; the next
    /// trigger must find the value written in force, or at least a smaller distance to the target.
    std::optional<double> lastDistance{};
    double lastTarget{0.0};
    double lastWritten{0.0};
    /// Why the set point is held, "" while it is not; with what was in force when it was held.
    std::string held{};
    HoldKey heldKey{};
  };

} // namespace

std::optional<double> Automation::Main::amplitudeLimit() const {
  const double limit = controller.amplitudeLimitOperational;
  if(!std::isfinite(limit) || !(limit > 0.0)) return std::nullopt;
  return limit;
}

double Automation::Main::amplitudeWithinLimit(double wanted) {
  const auto limit = amplitudeLimit();
  if(!limit || !(wanted > *limit)) {
    _beyondLimitWarning.clear();
    return wanted;
  }
  const std::string message = "SetPoint/amplitude " + AutomationNumerics::shown(wanted) +
      " is beyond the operational amplitude limit " + AutomationNumerics::shown(*limit) +
      " (/Controller/SetPoint/amplitudeLimitOperational): the set point goes to the limit and stays " +
      "there until the target or the limit changes.";
  if(message != _beyondLimitWarning) {
    logger(Corvane::Logger::Severity::warning) << message << std::endl;
    _beyondLimitWarning = message;
  }
  return *limit;
}

void Automation::Main::cwAuto() {
  logger(Corvane::Logger::Severity::debug) << "CW auto mode activated." << std::endl;
  auto shown = CURRENT_MODE::CW_AUTO;
  showMode(shown);

  Follower amplitude{"SetPoint/amplitude", "Ramp/amplitudeStep", "G.U.", false};
  Follower phase{"SetPoint/phase", "Ramp/phaseStep", "deg", true};

  // holds the set point with one warning per reason
  auto hold = [&](Follower& follower, const std::string& reason, const HoldKey& key) {
    if(follower.held != reason) {
      logger(Corvane::Logger::Severity::warning) << reason << std::endl;
      follower.held = reason;
    }
    follower.heldKey = key;
    follower.lastDistance.reset();
  };
  // what a held set point waits for
  auto until = [&](const Follower& follower) {
    return ": the set point is not stepped until the target, " + follower.limitName +
        (follower.phase ? std::string() : " or the amplitude limit") + " changes.";
  };

  // true when a step of `setPoint` towards `wanted` went out
  auto follow = [&](Follower& follower, Corvane::ScalarOutputPushRB<double>& setPoint, double wanted, double maxStep) {
    const HoldKey key{wanted, maxStep, follower.phase ? std::nullopt : amplitudeLimit()};
    auto target = follower.phase ? llrf::foldedPhaseTarget(wanted)
                                 : (std::isfinite(wanted) ? std::optional<double>(wanted) : std::nullopt);
    if(!target) {
      hold(follower,
          follower.targetName + " " + AutomationNumerics::shown(wanted) +
              " is no usable target: the set point is not stepped.",
          key);
      return false;
    }
    if(!follower.phase) target = amplitudeWithinLimit(*target);
    const double distance = AutomationNumerics::distanceTo(setPoint, *target, follower.phase);
    if(!(std::abs(distance) > reachedWithin)) {
      follower.held.clear();
      follower.lastDistance.reset();
      return false;
    }
    if(!std::isfinite(maxStep) || maxStep == 0.0) {
      hold(follower, follower.limitName + " is not a finite number other than 0: the set point is not stepped.", key);
      return false;
    }
    // a step limit that would not arrive in time (one restored at start, or an amplitude limit raised since)
    if(auto tooLong = StepBounds::moveRefusal(follower.limitName, maxStep, setPoint, *target, follower.unit);
        !tooLong.empty()) {
      hold(follower, tooLong + until(follower), key);
      return false;
    }
    const bool stuck = !follower.held.empty() && follower.heldKey == key;
    if(stuck) return false;
    // the last step was taken when its value is in force, or (rebased on a rotation) the distance shrank
    const bool taken = !follower.lastDistance || follower.lastTarget != *target || setPoint == follower.lastWritten ||
        std::abs(distance) < *follower.lastDistance;
    if(!taken) {
      hold(follower,
          "The controller did not take the steps towards " + follower.targetName + " " +
              AutomationNumerics::shown(wanted) + " (the set point stays at " + AutomationNumerics::shown(setPoint) +
              ")" + until(follower),
          key);
      return false;
    }
    follower.held.clear();
    follower.lastDistance = std::abs(distance);
    follower.lastTarget = *target;
    // the step starts from the set point in force: a rotation or correction that the table generation wrote back
    // meanwhile is stepped from, not overwritten
    setPoint.writeRebased([&](double inForce) {
      const double left = AutomationNumerics::distanceTo(inForce, *target, follower.phase);
      return std::optional<double>(AutomationNumerics::stepToward(inForce, left, maxStep, follower.phase));
    });
    follower.lastWritten = setPoint;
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
