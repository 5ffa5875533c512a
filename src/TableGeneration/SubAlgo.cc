/*
 * Base of the table generation's sub-algorithms. The main constructor reads the pulse length and
 * the per-bunch setpoint flag from the application configuration and records the owner. The
 * default constructor sets the flag to false and records no owner. safeAssert logs a failed
 * condition with its text, file and line, reports an error naming the line, and then runs the
 * optional action.
 */
#include "TableGeneration/SubAlgo.h"

#include "ConfigurationLimits.h"
#include "TableGeneration/TGenMain.h"

#include <Corvane/ConfigReader.h>

#include <string>

namespace TableGeneration {

  SubAlgo::SubAlgo(TGenMain* owner, const std::string& name, const std::string& description,
      const std::unordered_set<std::string>& tags)
  : Corvane::VariableGroup(owner, name, description, tags),
    _pulseLength(ConfigurationLimits::pulseLength(appConfig())),
    _enablePerBunchSetpoints(appConfig().get<Corvane::Boolean>(TGenMain::enablePerBunchSetpointsKey)),
    _m(owner) {}

  SubAlgo::SubAlgo()
  : _pulseLength(ConfigurationLimits::pulseLength(appConfig())),
    _enablePerBunchSetpoints(false),
    _m(nullptr) {}

  void SubAlgo::safeAssert(bool condition, const char* conditionText, const char* file, std::int32_t line,
      const std::function<void()>& onFailure) const {
    // A true condition returns at once, so the logging and the error report happen only when the
    // condition fails.
    if(condition) return;
    Corvane::ApplicationModule::logger(Corvane::Logger::Severity::error, TGenMain::logSource)
        << "safe_assert in " << file << " (" << line << ") failed: !(" << conditionText << ")";
    _m->setError("safe_assert " + std::to_string(line) + " failed, notify developer!");
    if(onFailure) onFailure();
  }

} // namespace TableGeneration
