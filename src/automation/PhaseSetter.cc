#include "automation/PhaseSetter.h"
#include "automation/AutomationNumerics.h"
#include "automation/StepBounds.h"

#include "common/ConfigurationKeys.h"

#include <llrf/Phase.h>

#include <Corvane/ConfigReader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

PhaseSetter::PhaseSetter(Corvane::Module* owner, const std::string& name, const std::string& description,
    const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags) {
  if(appConfig().get<std::int32_t>(ConfigurationKeys::enablePhaseSetter) == 0) disable();
  // before the application is initialised, so that a restored target phase meets the check too
  targetPhase.addWriteCheck([](const double& value) { return llrf::phaseTargetRefusal("targetPhase", value); });
  // a speed of 0 or below never moves, and a tiny one would not arrive in any time an operator waits for
  rampingSpeed.addWriteCheck([](const double& value) {
    if(!(value > 0.0)) {
      std::ostringstream text;
      text << "rampingSpeed must be a speed above 0 deg per pulse, not " << value;
      return text.str();
    }
    return StepBounds::stepRefusal(
        {"rampingSpeed", "deg", StepBounds::longestPhaseMove, "half a turn, the longest way the phase moves"}, value);
  });
}

void PhaseSetter::mainLoop() {
  isIdle = 1;
  writeAll(false);
  auto group = readAnyGroup();
  while(true) {
    const auto updated = group.readAny();
    if(updated == selectOnCrest.getId()) {
      targetPhase.setAndWrite(0.0);
      selectAntiCrest.setAndWrite(0);
    }
    else if(updated == selectAntiCrest.getId()) {
      targetPhase.setAndWrite(180.0);
      selectOnCrest.setAndWrite(0);
    }
    else if(updated == targetPhase.getId()) {
      selectOnCrest.setAndWrite(0);
      selectAntiCrest.setAndWrite(0);
    }
    else if(updated == performAdjustments.getId()) {
      const bool adjusting = performAdjustments != 0;
      isIdle = adjusting ? 0 : 1;
      isRamping = adjusting ? 1 : 0;
      isIdle.write();
      isRamping.write();
    }
    else if(updated == server.triggerNumber.getId() && performAdjustments != 0) {
      step();
    }
  }
}

void PhaseSetter::step() {
  const double speed = rampingSpeed;
  // both phases folded before the difference is taken: the move goes the short way and ends within one turn
  const auto target = llrf::foldedPhaseTarget(targetPhase);
  const double difference = target ? AutomationNumerics::distanceTo(controller.setPoint.phase, *target, true)
                                   : std::numeric_limits<double>::quiet_NaN();
  // a set point within tolerance of the target is done, whatever the speed; so is one at the target, whatever the
  // tolerance (with a tolerance of 0 or below nothing else would end the move)
  if(difference == 0.0 || tolerance > std::abs(difference)) {
    _warned = false;
    performAdjustments.setAndWrite(0);
    becomeIdle();
    return;
  }
  // a speed that is not a positive number would never shrink the difference or would send NaN, and a target that
  // names no angle has no difference to shrink
  if(!std::isfinite(speed) || !(speed > 0.0) || !std::isfinite(difference)) {
    if(!_warned) {
      logger(Corvane::Logger::Severity::warning)
          << "No phase step: the ramping speed must be a finite number above 0, the target an angle (finite, of "
             "magnitude below "
          << llrf::largestPhaseTarget << " deg) and the set-point phase finite (rampingSpeed " << speed
          << ", targetPhase " << targetPhase.value() << ", set-point phase " << controller.setPoint.phase.value()
          << ")." << std::endl;
      _warned = true;
    }
    return;
  }
  _warned = false;
  const double rotation = std::clamp(difference, -speed, speed);
  controller.setPoint.performPhaseRotation.setAndWrite(rotation);
  controller.vectorSum.calibration.performPhaseRotation.setAndWrite(rotation);
  controller.output.calibration.performPhaseRotation.setAndWrite(-rotation);
}

void PhaseSetter::becomeIdle() {
  isIdle.setAndWrite(1);
  isRamping.setAndWrite(0);
}
