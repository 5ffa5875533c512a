/*
 * Constructors of the controller channel and its groups: the channel keeps its two options and
 * builds its computations module under ".", and the samples and statistics groups build their
 * amplitude and phase variables only when the channel computes them.
 */
#include "common/ControllerChannel.h"

ControllerChannel::ControllerChannel(Corvane::ModuleGroup* owner, const std::string& name,
    const std::string& description, Options options, const std::unordered_set<std::string>& tags)
: Corvane::ModuleGroup(owner, name, description, tags), computeAmplitudePhase(options.computeAmplitudePhase),
  applyBitShift(options.applyBitShift),
  computations(this, ".", "Computations for controller DAQ channel", options) {}

ControllerChannel::Computations::Samples::Samples(Corvane::VariableGroup* owner, const std::string& name,
    const std::string& description, bool computeAmplitudePhase)
: Corvane::VariableGroup(owner, name, description) {
  if(computeAmplitudePhase) amplitudePhase = AmplitudePhase<Corvane::ScalarOutput, float>(this, ".", "", {});
}

ControllerChannel::Computations::Statistics::Statistics(
    Corvane::Module* owner, const std::string& name, const std::string& description, bool computeAmplitudePhase)
: Corvane::VariableGroup(owner, name, description), computeAmplitudePhase(computeAmplitudePhase) {
  if(computeAmplitudePhase) ap = AP(this, ".", "", {});
}
