/*
 * Loops forever: each complete read of the inputs computes both errors, writes them, and lets
 * FaultState decide whether fault is written.
 */
#include "controller/AmplitudePhaseError.h"

void AmplitudePhaseError::mainLoop() {
  // A restart of mainLoop begins from no fault.
  _state = {};
  fault.writeIfDifferent(_state.fault());
  while(true) {
    readAll();
    amplitude = AmplitudePhaseErrorGrading::amplitudeError(setPointSamples.amplitude, vectorSumSamples.amplitude);
    phase = AmplitudePhaseErrorGrading::phaseError(setPointSamples.phase, vectorSumSamples.phase);
    amplitude.write();
    phase.write();
    const bool within = AmplitudePhaseErrorGrading::withinLimits(amplitude, phase, amplitudeLimit, phaseLimit);
    if(_state.update(within, faultCountSet, faultCountClear)) fault.setAndWrite(_state.fault());
  }
}
