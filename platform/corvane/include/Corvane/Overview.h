// The operator's overview of an application: sections of variables that together show its state at a
// glance, declared by the application (ControlSystem::setOverview) and shown by the control-system
// adapters first, before any variable is chosen. Each item names one variable by its path, with a label
// and, where the variable follows a set point, the path of that set point; a variable whose numbers stand
// for states (a mode) gives their names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Corvane {

  struct OverviewItem {
    std::string label;
    std::string path;
    /// The set point the value is compared with; empty for none.
    std::string reference{};
    /// The names of the values that stand for states, in the order to show them; empty for a plain value.
    std::vector<std::pair<std::int64_t, std::string>> valueNames{};
  };

  struct OverviewSection {
    std::string title;
    std::vector<OverviewItem> items;
  };

  using Overview = std::vector<OverviewSection>;

} // namespace Corvane
