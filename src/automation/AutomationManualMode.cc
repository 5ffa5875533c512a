// Manual mode of the automation: the operators' settings pass through to the controller and, for the two
// enables, to the interlock detection, which still gates them.
#include "automation/Automation.h"

#include <llrf/Phase.h>

#include <functional>
#include <map>

void Automation::Main::manualMode() {
  logger(Corvane::Logger::Severity::debug) << "Manual mode activated." << std::endl;
  showMode(CURRENT_MODE::MANUAL);
  controller.output.calibration.cascadeInputAutomation.enable.setAndWrite(0);
  // RF stays off until an operator writes an enable again; the control system keeps showing its values
  _my.feedForward.enable = false;
  _my.feedBack.enable = false;

  auto& interlock = interlockDetection;
  const std::map<Corvane::TransferElementID, std::function<void()>> passThrough{
      {_my.feedForward.enable.getId(),
          [&] { interlock.feedForward.enable.setAndWrite(_my.feedForward.enable.value()); }},
      {_my.feedBack.enable.getId(), [&] { interlock.feedBack.enable.setAndWrite(_my.feedBack.enable.value()); }},
      {_my.pulseShape.cwMode.getId(), [&] { controller.pulseShape.cwMode.setAndWrite(_my.pulseShape.cwMode.value()); }},
      {_my.setPoint.amplitude.getId(),
          [&] { controller.setPoint.amplitude.setAndWrite(_my.setPoint.amplitude.value()); }},
      {_my.setPoint.phase.getId(), [&] { passThroughPhase(); }},
      {_my.feedBack.gain.magnitude.getId(),
          [&] { controller.feedBack.gain.magnitude.setAndWrite(_my.feedBack.gain.magnitude.value()); }},
      {_my.vectorModulator.dacOffset.I.getId(), [&] { passThroughVMoffset(); }},
      {_my.vectorModulator.dacOffset.Q.getId(), [&] { passThroughVMoffset(); }}};
  for(const auto& [input, action] : passThrough) action();

  while(true) {
    const auto updated = _group.readAny();
    if(updated == _my.requestMode.getId() && request() == MODE_REQUEST::SWITCH_OFF) {
      if(!_my.feedForward.enable && !_my.feedBack.enable) return;
      logger(Corvane::Logger::Severity::debug)
          << "*** Cannot switch off manual mode, since RF is still on." << std::endl;
    }
    if(auto action = passThrough.find(updated); action != passThrough.end()) action->second();
  }
}

void Automation::Main::passThroughPhase() {
  // the operator's angle, folded into one turn; a value that names none is not passed on
  if(const auto phase = llrf::foldedPhaseTarget(_my.setPoint.phase)) {
    controller.setPoint.phase.setAndWrite(*phase);
    return;
  }
  logger(Corvane::Logger::Severity::warning)
      << llrf::phaseTargetRefusal("SetPoint/phase", _my.setPoint.phase) << ": the controller keeps its phase."
      << std::endl;
}
