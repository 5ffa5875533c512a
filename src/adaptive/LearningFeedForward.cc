/*
 * Builds the learning feed-forward module and its variable groups, whose arrays follow the
 * configured pulse length. Each group with a `pulseLength` member reads that length in its own
 * initializer list before its arrays are built. The module disables itself unless its configured
 * instance type runs its own controller.
 */
#include "adaptive/LearningFeedForward.h"

#include "common/ConfigurationLimits.h"
#include "common/InstanceType.h"

#include <Corvane/ConfigReader.h>

LearningFeedForward::ConfigurationAndStatus::ConfigurationAndStatus(
    Corvane::Module* owner, const std::string& name, const std::string& description)
: Corvane::VariableGroup(owner, name, description, {}),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())) {}

LearningFeedForward::Controller::FeedForward::Correction::LFF::LFF(
    Corvane::Module* owner, const std::string& name, const std::string& description)
: Corvane::VariableGroup(owner, name, description, {}),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())) {}

LearningFeedForward::Controller::Error::DAQ::DAQ(
    Corvane::Module* owner, const std::string& name, const std::string& description)
: Corvane::VariableGroup(owner, name, description, {}),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())) {}

// The private `pulseLength` is declared before the five zeroed work vectors, so it is set when
// they are sized from it.
LearningFeedForward::LearningFeedForward(Corvane::Module* owner, const std::string& name,
    const std::string& description, const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())),
  scratchTable(pulseLength, 0.F),
  averagedErrorI(pulseLength, 0.F),
  averagedErrorQ(pulseLength, 0.F),
  _incrementI(pulseLength, 0.F),
  _incrementQ(pulseLength, 0.F) {
  if(!runsOwnController(configuredInstanceType(appConfig()))) disable();
}

LearningFeedForward::~LearningFeedForward() = default;
