/*
 * Builds the beam loading compensation group and its modules from the application configuration.
 * The group disables itself for every instance type other than master or 0. The user-table module
 * sizes its table inputs and outputs from the configured pulse length. The pulse-shape module
 * keeps the IQ detection length and the clock frequency, which its loop turns into a sample rate.
 * The limiter restricts both phase limits to the angle range.
 */
#include "adaptive/BeamLoadingCompensation.h"

#include "common/ConfigurationKeys.h"
#include "common/ConfigurationLimits.h"
#include "common/InstanceType.h"
#include "common/TableNumerics.h"

#include <Corvane/ConfigReader.h>

BeamLoadingCompensation::BeamLoadingCompensation(Corvane::Module* owner, const std::string& name,
    const std::string& description, const std::unordered_set<std::string>& tags)
: Corvane::ModuleGroup(owner, name, description, tags) {
  // kept by a master and by 0, which names no instance type; every other number takes it out
  auto number = configuredInstanceTypeNumber(appConfig());
  if(instanceTypeOf(number) != InstanceType::master && number != 0) disable();
}

BeamLoadingCompensation::~BeamLoadingCompensation() = default;

// `pulseLength` is declared before `userTable` and `output`, so it is already set when `output`'s
// initializer passes it on as the array length; moving that declaration below them would size the
// output arrays from an unset value.
BeamLoadingCompensation::UserTables::UserTables(
    Corvane::ModuleGroup* owner, const std::string& name, const std::string& description)
: Corvane::ApplicationModule(owner, name, description, {}),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())) {
  // an operator's table is in force only once the board's register can hold it
  userTable.I.decideRequests();
  userTable.Q.decideRequests();
}

BeamLoadingCompensation::UserTables::~UserTables() = default;

BeamLoadingCompensation::UserTables::UserTable::UserTable(
    Corvane::Module* owner, const std::string& name, const std::string& description)
: Corvane::VariableGroup(owner, name, description, {}),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())) {}

// `length` is the same configured pulse length the input arrays get, so the buffer exchange in
// `forward` meets arrays of equal size.
BeamLoadingCompensation::UserTables::Output::Output(
    Corvane::Module* owner, const std::string& name, const std::string& description, std::uint32_t length)
: Corvane::VariableGroup(owner, name, description, {}),
  userTableI(this, "userTableI", "digits", length, "I component of user table"),
  userTableQ(this, "userTableQ", "digits", length, "Q component of user table") {}

// Both values are read once; `mainLoop` divides `clockFrequency` by `iqDetectionLength`. For
// example, 100 over 4 gives 25 samples per microsecond, so 10 us becomes sample 250. A length of 0
// makes that rate infinite or NaN, and then `absoluteSample` gives no sample number.
BeamLoadingCompensation::PulseShape::PulseShape(
    Corvane::ModuleGroup* owner, const std::string& name, const std::string& description)
: Corvane::ApplicationModule(owner, name, description, {}),
  iqDetectionLength(appConfig().get<std::uint32_t>(ConfigurationKeys::iqDetectionLength)),
  clockFrequency(appConfig().get<double>(ConfigurationKeys::clockFrequency)) {}

BeamLoadingCompensation::PulseShape::~PulseShape() = default;

BeamLoadingCompensation::Limiter::Limiter(
    Corvane::Module* owner, const std::string& name, const std::string& description)
: Corvane::ApplicationModule(owner, name, description) {
  // The range check applies only to writes through the control system, so `convert` still tests
  // its cosine and sine for finiteness.
  phase.max.acceptOnly(TableNumerics::angleRange("the upper phase limit of the beam loading compensation"));
  phase.min.acceptOnly(TableNumerics::angleRange("the lower phase limit of the beam loading compensation"));
}

BeamLoadingCompensation::Limiter::~Limiter() = default;
