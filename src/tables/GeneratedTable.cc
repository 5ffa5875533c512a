/*
 * Both output arrays are sized from pulseLength in their default member initializers, which works
 * only because pulseLength is declared before them and so is set first.
 */
#include "tables/GeneratedTable.h"

#include "common/ConfigurationLimits.h"

#include <Corvane/ConfigReader.h>

#include <algorithm>

namespace TableGeneration {

  GeneratedTable::GeneratedTable(Corvane::Module* owner, const std::string& name, const std::string& description)
  : Corvane::VariableGroup(owner, name, description),
    pulseLength(ConfigurationLimits::pulseLength(appConfig())) {}

  void GeneratedTable::clear() {
    std::ranges::fill(amplitude, 0.0);
    std::ranges::fill(phase, 0.0);
  }

  void GeneratedTable::write() {
    amplitude.writeDestructively();
    phase.writeDestructively();
  }

} // namespace TableGeneration
