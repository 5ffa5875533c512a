// The automation's dispatcher, its off and error states, and the waits that every state uses.
#include "automation/Automation.h"
#include "automation/AutomationNumerics.h"
#include "automation/ControllerLimits.h"
#include "automation/StepBounds.h"

#include <llrf/Phase.h>

#include <cmath>
#include <set>
#include <string>

namespace {

  /// The DAC offset calibration measures maxIterations + 2 times, each measurement two pulses of settling and
  /// nTriggersAverage measured ones: each count is bounded with the other at its smallest (one iteration, one
  /// measured pulse); the calibration checks both together when it starts.
  constexpr double largestVMIterations = StepBounds::longestMovePulses / StepBounds::pulsesPerMeasurement - 2.0;
  constexpr double fewestVMMeasurements = 3.0;
  constexpr double largestVMAverage = StepBounds::longestMovePulses / fewestVMMeasurements - 2.0;
  constexpr char vmCalibrationWhat[] =
      "the DAC offset calibration (maxIterations + 2 measurements of 2 + nTriggersAverage pulses each)";
  /// The output correction measures before each of its steps and after the last.
  constexpr double largestCorrectionSteps = StepBounds::longestMovePulses / StepBounds::pulsesPerMeasurement - 1.0;

  /// What an amplitude step is measured against: the absolute amplitude limit in force (no set point goes beyond
  /// it). Before it is known (while the settings are restored at start) a step only has to move: the ramp checks
  /// its moves again when they start.
  StepBounds::Range amplitudeRange(const std::string& name) {
    const auto largest = ControllerLimits::largestAmplitude();
    if(!largest) return {name, "G.U.", 0.0, ""};
    return {name, "G.U.", *largest,
        "the absolute amplitude limit " + std::string(ControllerLimits::amplitudeLimitAbsolute)};
  }

} // namespace

void Automation::Main::prepare() {
  controller.pulseShape.cwMode.write();
  interlockDetection.writeAll(false);
}

void Automation::Main::refuseUnusableSettingsAtTheWrite() {
  // the calibration refuses these whatever else holds, when a run starts
  auto& calibration = _my.vectorModulator.dacOffset.calibration;
  calibration.maxIandQ.addWriteCheck([](const double& value) {
    return std::isfinite(value) && value > 0.0 ? std::string()
                                               : std::string("VM offset calibration needs a finite positive maxIandQ");
  });
  calibration.nTriggersAverage.addWriteCheck([](const std::uint32_t& value) {
    if(value < 1) return std::string("VM offset calibration needs nTriggersAverage of at least 1");
    return StepBounds::countRefusal("nTriggersAverage", value, largestVMAverage, vmCalibrationWhat);
  });
  calibration.maxIterations.addWriteCheck([](const std::uint32_t& value) {
    return StepBounds::countRefusal("maxIterations", value, largestVMIterations, vmCalibrationWhat);
  });
  // what these checks hold them to, for the control system's display and control limits
  calibration.nTriggersAverage.stateRange(Corvane::StatedRange::between(1.0, largestVMAverage));
  calibration.maxIterations.stateRange(Corvane::StatedRange::between(0.0, largestVMIterations));
  // no amplitude is below 0: such a target is never reached
  calibration.maxAmplitudeAfterCalibration.addWriteCheck([](const double& value) {
    return value > 0.0 ? std::string()
                       : std::string("VM offset calibration needs a maxAmplitudeAfterCalibration above 0");
  });
  _my.rampup.ovc.maxIterations.addWriteCheck([](const std::uint32_t& value) {
    return StepBounds::countRefusal("Rampup/OVC/maxIterations", value, largestCorrectionSteps,
        "the output vector correction (a measurement of at least 3 pulses before each step and after the last)");
  });
  // the controller's set point moves to the angle of this phase (the control system refuses non-finite numbers),
  // and to an amplitude the set point's rules allow
  _my.setPoint.phase.addWriteCheck(
      [](const double& value) { return llrf::phaseTargetRefusal("SetPoint/phase", value); });
  _my.setPoint.amplitude.addWriteCheck([](const double& value) {
    return value >= 0.0 ? std::string()
                        : "SetPoint/amplitude must not be negative, not " + AutomationNumerics::shown(value);
  });
  // gains that the controller's gain table cannot hold would be refused by it on every step of a ramp
  _my.feedBack.gain.magnitude.addWriteCheck(
      [](const double& value) { return ControllerLimits::gainTargetRefusal("FeedBack/Gain/magnitude", value); });
  _my.rampup.gain.addWriteCheck(
      [](const double& value) { return ControllerLimits::gainTargetRefusal("Rampup/gain", value); });
  refuseStepsThatNeverArrive();
}

void Automation::Main::refuseStepsThatNeverArrive() {
  // CW steps: 0 would never move; a negative limit counts by its magnitude
  _my.ramp.phaseStep.addWriteCheck([](const double& value) {
    return StepBounds::stepRefusal(
        {"Ramp/phaseStep", "deg", StepBounds::longestPhaseMove, "half a turn, the longest way a phase moves"}, value);
  });
  _my.ramp.amplitudeStep.addWriteCheck(
      [](const double& value) { return StepBounds::stepRefusal(amplitudeRange("Ramp/amplitudeStep"), value); });
  // ramp-up steps of 0 or below are taken: a ramp that needs no step ends at once, one that needs a step ends in
  // the error state; a positive step must arrive in time
  _my.rampup.stepsizeSetpoint.addWriteCheck([](const double& value) {
    return value > 0.0 ? StepBounds::stepRefusal(amplitudeRange("Rampup/stepsizeSetpoint"), value) : std::string();
  });
  _my.rampup.stepsizeGain.addWriteCheck([](const double& value) {
    if(!(value > 0.0)) return std::string();
    const auto largest = ControllerLimits::largestGain();
    if(!largest) return StepBounds::stepRefusal({"Rampup/stepsizeGain", "", 0.0, ""}, value);
    return StepBounds::stepRefusal(
        {"Rampup/stepsizeGain", "", *largest, "the largest gain that the controller's gain table holds"}, value);
  });
}

void Automation::Main::mainLoop() {
  startStateMachine();
  while(true) dispatch();
}

void Automation::Main::startStateMachine() {
  setRequest(MODE_REQUEST::SWITCH_OFF);
  _group = readAnyGroup();
}

void Automation::Main::dispatch() {
  switch(request()) {
    case MODE_REQUEST::SWITCH_OFF:
      rFoff();
      break;
    case MODE_REQUEST::MANUAL:
      manualMode();
      break;
    case MODE_REQUEST::RAMPUP:
      rampUp();
      break;
    case MODE_REQUEST::CALIBRATE_VM_OFFSET:
      calibrateVMoffset();
      break;
    default:
      errorState("Unknown mode requested: " + std::to_string(_my.requestMode.value()));
  }
}

void Automation::Main::switchRFoff() {
  logger(Corvane::Logger::Severity::debug) << "Switching RF off..." << std::endl;
  interlockDetection.feedForward.enable = false;
  interlockDetection.feedBack.enable = false;
  // the group write also sends the reset request
  interlockDetection.writeAll(false);
  auto& cascade = controller.output.calibration.cascadeInputAutomation;
  cascade.scale = 1.0;
  cascade.angle = 0.0;
  cascade.enable = 0;
  controller.pulseShape.cwMode = 0;
  controller.setPoint.amplitude = 0.0;
  showMode(CURRENT_MODE::OFF);
  controller.writeAll(false);
}

void Automation::Main::rFoff() {
  switchRFoff();
  disableInterlockDetection();
  logger(Corvane::Logger::Severity::debug) << "RF switched off." << std::endl;
  while(true) {
    const auto updated = _group.readAny();
    passThroughVMoffset();
    if(updated == _my.requestMode.getId()) return;
  }
}

void Automation::Main::errorState(const std::string& message) {
  switchRFoff();
  logger(Corvane::Logger::Severity::error) << "Entering error state: " << message;
  _my.errorMessage.setAndWrite(message);
  showMode(CURRENT_MODE::ERROR);
  do {
    _group.readAny();
  } while(request() != MODE_REQUEST::CLEAR_ERROR);
  logger(Corvane::Logger::Severity::error) << "Error state cleared";
  _my.errorMessage.setAndWrite("");
  disableInterlockDetection();
  setRequest(MODE_REQUEST::SWITCH_OFF);
}

void Automation::Main::disableInterlockDetection() {
  interlockDetection.enable.setAndWrite(false);
  if(interlockDetection.interlockDetected) interlockDetection.reset.write();
}

bool Automation::Main::abortsOn(
    const Corvane::TransferElementID& updated, const std::function<void()>& beforeLeaving) {
  if(updated == interlockDetection.interlockDetected.getId() && interlockDetection.interlockDetected) {
    if(beforeLeaving) beforeLeaving();
    errorState(interlockMessage);
    return true;
  }
  if(updated == _my.requestMode.getId() && request() == MODE_REQUEST::SWITCH_OFF) {
    if(beforeLeaving) beforeLeaving();
    rFoff();
    return true;
  }
  return false;
}

bool Automation::Main::waitTriggerOrAbort() {
  while(true) {
    const auto updated = _group.readAny();
    if(updated == server.triggerNumber.getId()) return false;
    if(abortsOn(updated)) return true;
  }
}

bool Automation::Main::checkForAbort() {
  if(interlockDetection.interlockDetected) {
    errorState(interlockMessage);
    return true;
  }
  if(request() == MODE_REQUEST::SWITCH_OFF) {
    rFoff();
    return true;
  }
  return false;
}

bool Automation::Main::waitForUpdatesOrAbort(
    const std::vector<Corvane::TransferElementID>& inputs, const std::function<void()>& beforeLeaving) {
  std::set<Corvane::TransferElementID> pending(inputs.begin(), inputs.end());
  while(!pending.empty()) {
    const auto updated = _group.readAny();
    if(abortsOn(updated, beforeLeaving)) return true;
    pending.erase(updated);
  }
  return false;
}

std::optional<Corvane::VersionNumber> Automation::Main::waitForPulsesAfterWrites(
    const std::function<void()>& beforeLeaving) {
  const Corvane::VersionNumber written;
  for(int passed = 0; passed < 2;) {
    if(waitForUpdatesOrAbort({server.triggerNumber.getId()}, beforeLeaving)) return std::nullopt;
    if(server.triggerNumber.getVersionNumber() > written) ++passed;
  }
  return server.triggerNumber.getVersionNumber();
}
