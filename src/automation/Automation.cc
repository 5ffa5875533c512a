/*
 * Checks the configuration while the automation group is built. A disabled automation disables the
 * group. Otherwise each setting that contradicts it ends start-up through refuse(). Main's
 * constructor adds the write checks on the operator's settings.
 */
#include "automation/Automation.h"

#include "common/ConfigurationKeys.h"
#include "common/InstanceType.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/StartUpRefusal.h>

#include <cstdint>
#include <iostream>
#include <string>

namespace {

  /// A configuration that contradicts the automation: nothing can run, so the process ends. The
  /// line for the operator goes to stdout; stderr says which key of which file contradicts it.
  [[noreturn]] void refuse(const Corvane::ConfigReader& config, const std::string& key, std::string_view line) {
    // The file and key go to stderr here, because the refusal itself carries only the operator's
    // line.
    std::cerr << config.file().describe(key) << " contradicts the enabled automation ("
              << config.file().describe(ConfigurationKeys::enableAutomation) << ")" << std::endl;
    // The refusal holds the single operator line, printed to standard output, and exit status 1.
    throw Corvane::StartUpRefusal({std::string(line)}, Corvane::StartUpRefusal::Stream::standardOutput, 1);
  }

} // namespace

Automation::Automation(Corvane::Module* owner, const std::string& name, const std::string& description,
    const std::unordered_set<std::string>& tags)
: Corvane::ModuleGroup(owner, name, description, tags) {
  auto& config = appConfig();
  // Only 0 disables: 1 or any other value, such as 2, counts as enabled and goes on to the checks
  // below.
  if(config.get<std::int32_t>(ConfigurationKeys::enableAutomation) == 0) {
    disable();
    return;
  }
  // The checks run in order and the first contradiction ends start-up. A slave instance that also
  // enables the phase setter is therefore reported only for its instance type.
  auto instanceType = configuredInstanceType(config);
  if(instanceType == InstanceType::slave) {
    refuse(config, ConfigurationKeys::instanceType, "!!! InstanceType must not be slave if Automation is enabled!");
  }
  if(instanceType == InstanceType::monitoringOnly) {
    refuse(config, ConfigurationKeys::instanceType,
        "!!! InstanceType must not be monitoring-only if Automation is enabled!");
  }
  // Any nonzero value counts as an enabled phase setter.
  if(config.get<std::int32_t>(ConfigurationKeys::enablePhaseSetter) != 0) {
    refuse(config, ConfigurationKeys::enablePhaseSetter,
        "!!! Cannot enable Automation and PhaseSetter modules at the same time!");
  }
  // Read as a Boolean, unlike the integer keys above.
  if(!config.get<Corvane::Boolean>(ConfigurationKeys::enableControllerChannelStatistics)) {
    refuse(config, ConfigurationKeys::enableControllerChannelStatistics,
        "!!! Cannot enable Automation without enabling controller channel statistics!");
  }
}

Automation::Main::Main(Corvane::Module* owner, const std::string& name, const std::string& description,
    const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags) {
  refuseUnusableSettingsAtTheWrite();
}
