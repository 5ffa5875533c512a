/*
 * Both constructors set pulseLength from the configuration first; the arrays, declared after it,
 * take their size from it.
 */
#include "common/TableAP.h"

#include "common/ConfigurationLimits.h"

#include <Corvane/ConfigReader.h>

TableAP::TableAP() : pulseLength(ConfigurationLimits::pulseLength(appConfig())) {}

TableAP::TableAP(Corvane::Module* owner, const std::string& name, const std::string& description,
    const std::unordered_set<std::string>& tags)
: Corvane::VariableGroup(owner, name, description, tags),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())) {}
