// Ramp-up of the automation: from RF off to the operator's set point and gain, then continuous-wave operation.
// Every wait for a trigger or for traces acts on a switch-off request or an interlock at once, so RF never
// stays on while the traces the ramp watches have stopped.
#include "automation/Automation.h"
#include "automation/AutomationNumerics.h"
#include "automation/ControllerLimits.h"
#include "automation/RampUpCodes.h"
#include "automation/StepBounds.h"

#include <llrf/Phase.h>

#include <cmath>
#include <optional>
#include <string>

namespace {
  const std::string vectorSumTooLarge = "Vector sum amplitude too large, check calibration.";
  const std::string errorTooLarge = "Error amplitude too large, check gain setting.";

  /// The checks of the ramp: `value` above `limit` is too large, and so is a value that is not a number.
  bool exceeds(double value, double limit) { return !(value <= limit); }

  /// Vector-sum measurements of pulses after the switch to CW mode reached the board, taken before the interlock
  /// detection is armed. In CW mode the sampling position is the pulse's first sample: the first pulse that runs
  /// the CW tables starts from an empty cavity and shows no field there.
  constexpr int measurementsBeforeArming = 3;

  std::string unusableRamp(const std::string& stepName, const std::string& targetName) {
    return "Ramp needs a finite positive " + stepName + " and a finite " + targetName + ".";
  }

  /// The reason a ramp ends when the controller did not keep its last step.
  std::string stepNotTaken(const std::string& controllerValue, double written, double inForce) {
    return "Ramp stopped: the controller kept " + controllerValue + " at " + AutomationNumerics::shown(inForce) +
        " instead of the step to " + AutomationNumerics::shown(written) + ".";
  }
} // namespace

void Automation::Main::rampUp() {
  auto& rampup = _my.rampup;
  auto& cascade = controller.output.calibration.cascadeInputAutomation;
  auto& vectorSum = controller.vectorSum.daq;

  logger(Corvane::Logger::Severity::debug) << "Ramping up..." << std::endl;
  showMode(CURRENT_MODE::RAMPUP);
  if(waitForUpdatesOrAbort({server.triggerNumber.getId()})) return;
  // the controller's phase is the operator's angle, folded into one turn
  const auto phase = llrf::foldedPhaseTarget(_my.setPoint.phase);
  if(!phase) {
    errorState(llrf::phaseTargetRefusal("SetPoint/phase", _my.setPoint.phase) + ".");
    return;
  }
  interlockDetection.enable.setAndWrite(false);
  cascade.enable = 1;
  cascade.scale = 1.0;
  cascade.angle = 0.0;
  cascade.writeAll(false);
  controller.setPoint.amplitude = rampup.initialSetpoint;
  controller.setPoint.phase = *phase;
  controller.feedBack.gain.magnitude = 0.0;
  controller.pulseShape.cwMode = 0;
  controller.writeAll(false);
  if(waitTriggerOrAbort()) return;

  // the drive goes on; the interlock detection stays off until the vector sum has been seen
  interlockDetection.feedForward.enable.setAndWrite(true);
  for(int i = 0; i < RampUpCodes::triggersBeforeFirstCheck; ++i) {
    if(waitTriggerOrAbort()) return;
  }
  const auto driven = waitForPulsesAfterWrites();
  if(!driven || waitForUpdatesSinceOrAbort(*driven, {}, vectorSum.samples.amplitude)) return;
  if(exceeds(vectorSum.samples.amplitude, rampup.initialSetpoint + rampup.allowedAmplitudeExcess)) {
    errorState(vectorSumTooLarge);
    return;
  }
  controller.pulseShape.cwMode.setAndWrite(1);
  const auto cwTables = waitForPulsesAfterWrites();
  if(!cwTables) return;
  for(int i = 0; i < measurementsBeforeArming; ++i) {
    if(waitForUpdatesSinceOrAbort(*cwTables, {}, vectorSum.samples.amplitude)) return;
  }
  interlockDetection.enable.setAndWrite(true);

  const auto type = static_cast<RampUpCodes::Type>(rampup.type.value());
  if(RampUpCodes::rampsInClosedLoop(type)) {
    if(!outputVectorCorrection(false)) return;
    interlockDetection.feedBack.enable.setAndWrite(true);
    if(!rampGain([&] { return rampup.gain.value(); }, "Rampup/gain")) return;
  }

  rampup.pauseRamping.read();
  if(RampUpCodes::holdsRamp(static_cast<RampUpCodes::Pause>(rampup.pauseRamping.value()))) {
    errorState("Pause ramping is active before ramping started. Needs to be set OFF by the user!");
    return;
  }

  // the set point, one step per vector-sum measurement of the pulses after the last step; the last value is
  // measured once more. A target beyond the operational limit is ramped to the limit.
  bool reached = false;
  std::optional<double> written;
  _beyondLimitWarning.clear();
  while(true) {
    if(checkForAbort()) return;
    const auto settled = waitForPulsesAfterWrites();
    if(!settled || waitForUpdatesSinceOrAbort(*settled, {}, vectorSum.statistics.amplitudeAverage)) return;
    if(exceeds(vectorSum.statistics.amplitudeAverage, rampup.allowedAmplitudeExcess + controller.setPoint.amplitude)) {
      errorState(vectorSumTooLarge);
      return;
    }
    // a step that the controller set back would be sent again and again
    if(written && controller.setPoint.amplitude != *written) {
      errorState(stepNotTaken("/Controller/SetPoint/amplitude", *written, controller.setPoint.amplitude));
      return;
    }
    if(reached) break;
    // a pause holds the set point from the next step on; the vector sum is watched meanwhile
    rampup.pauseRamping.read();
    if(RampUpCodes::holdsRamp(static_cast<RampUpCodes::Pause>(rampup.pauseRamping.value()))) continue;
    const double target = amplitudeWithinLimit(_my.setPoint.amplitude);
    const auto step = AutomationNumerics::rampStep(controller.setPoint.amplitude, rampup.stepsizeSetpoint, target);
    if(!step) {
      errorState(unusableRamp("Rampup/stepsizeSetpoint", "SetPoint/amplitude"));
      return;
    }
    if(auto tooLong = StepBounds::moveRefusal(
           "Rampup/stepsizeSetpoint", rampup.stepsizeSetpoint, controller.setPoint.amplitude, target, "G.U.");
        !step->reached && !tooLong.empty()) {
      errorState(tooLong + ".");
      return;
    }
    controller.setPoint.amplitude.setAndWrite(step->value);
    written = step->value;
    reached = step->reached;
    const auto rerun = static_cast<RampUpCodes::Rerun>(rampup.ovc.rerunDuringRamping.value());
    if(RampUpCodes::rampsInClosedLoop(type) && RampUpCodes::rerunsAfterEachStep(rerun)) {
      if(!outputVectorCorrection(true)) return;
    }
  }
  if(waitTriggerOrAbort()) return;

  const auto rerun = static_cast<RampUpCodes::Rerun>(rampup.ovc.rerunDuringRamping.value());
  if(RampUpCodes::correctsOnceAfterRamp(type)) {
    if(!outputVectorCorrection(false)) return;
    interlockDetection.feedBack.enable.setAndWrite(true);
  }
  else {
    if(RampUpCodes::rerunsAfterRamp(rerun) && !outputVectorCorrection(true)) return;
  }
  if(!rampGain([&] { return _my.feedBack.gain.magnitude.value(); }, "FeedBack/Gain/magnitude")) return;
  if(waitTriggerOrAbort()) return;
  cwAuto();
}

bool Automation::Main::rampGain(const std::function<double()>& target, const std::string& targetName) {
  auto& rampup = _my.rampup;
  auto& gain = controller.feedBack.gain.magnitude;
  // a target that a settings file held from before its write check: the table would refuse the last steps
  if(auto beyond = ControllerLimits::gainTargetRefusal(targetName, target()); !beyond.empty()) {
    errorState(beyond + ".");
    return false;
  }
  bool reached = false;
  std::optional<double> written;
  while(true) {
    if(checkForAbort()) return false;
    const auto settled = waitForPulsesAfterWrites();
    if(!settled || waitForUpdatesSinceOrAbort(*settled, {}, controller.error.daq.statistics.amplitudeAverage)) {
      return false;
    }
    if(exceeds(controller.error.daq.statistics.amplitudeAverage, rampup.allowedError)) {
      errorState(errorTooLarge);
      return false;
    }
    // a gain that the controller's gain table refused would be sent again and again
    if(written && gain != *written) {
      errorState(stepNotTaken("/Controller/FeedBack/Gain/magnitude", *written, gain));
      return false;
    }
    if(reached) return true;
    const auto step = AutomationNumerics::rampStep(gain, rampup.stepsizeGain, target());
    if(!step) {
      errorState(unusableRamp("Rampup/stepsizeGain", targetName));
      return false;
    }
    if(auto tooLong = StepBounds::moveRefusal("Rampup/stepsizeGain", rampup.stepsizeGain, gain, target(), "");
        !step->reached && !tooLong.empty()) {
      errorState(tooLong + ".");
      return false;
    }
    gain.setAndWrite(step->value);
    written = step->value;
    reached = step->reached;
  }
}
