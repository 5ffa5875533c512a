/*
 * Builds a sub-algorithm group that reads the pulse length and the per-bunch switch from the
 * application configuration once, at construction, and sends each failed invariant check to the
 * owning module's error message.
 */
#include "tables/SubAlgo.h"

#include "common/ConfigurationLimits.h"
#include "common/InvariantReport.h"
#include "tables/TGenMain.h"

#include <Corvane/ConfigReader.h>

#include <string>

namespace TableGeneration {

  SubAlgo::SubAlgo(TGenMain* owner, const std::string& name, const std::string& description,
      const std::unordered_set<std::string>& tags)
  : Corvane::VariableGroup(owner, name, description, tags),
    _pulseLength(ConfigurationLimits::pulseLength(appConfig())),
    _enablePerBunchSetpoints(appConfig().get<Corvane::Boolean>(TGenMain::enablePerBunchSetpointsKey)),
    _m(owner) {}

  // Still reads the pulse length from the configuration; only the owner and the per-bunch switch
  // differ from the named constructor.
  SubAlgo::SubAlgo()
  : _pulseLength(ConfigurationLimits::pulseLength(appConfig())),
    _enablePerBunchSetpoints(false),
    _m(nullptr) {}

  void SubAlgo::safeAssert(bool condition, const char* conditionText, const char* file, std::int32_t line,
      const std::function<void()>& onFailure) const {
    // The lambda reports through the owning module's setError, so a group's failure shows on the
    // module's one error message.
    InvariantReport::safeAssert(condition, conditionText, file, line, TGenMain::logSource,
        [this](const std::string& message) { _m->setError(message); }, onFailure);
  }

} // namespace TableGeneration
