// The set of variables a MicroDAQ records and where each one goes inside a trigger's group of
// the HDF5 file: the stored name "A/B/x" becomes the groups "A" and "A/B" and the dataset "x".
// A stored name that is also the directory of another one ("A/B" beside "A/B/x") keeps its
// value in the dataset "#value" inside that group; '#' never occurs in variable names.
// Optionally one recorded scalar is the time base: the spacing of the samples of every array
// of the sampled length (the pulse's traces), stored with each such array.
#pragma once

#include "Corvane/Types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Corvane {

  struct DaqVariable {
    /// Absolute path of the process variable.
    std::string path;
    /// Name in the file, relative to the trigger's group ("A/B/x").
    std::string storedName;
    DataType type{DataType::int32};
    std::size_t nElements{1};
    /// Engineering unit and description of the process variable (may be empty).
    std::string unit;
    std::string description;
  };

  /// Which recorded variable gives the spacing of the samples, and which arrays are sampled.
  struct DaqSampleSpacing {
    /// Absolute path of a recorded numeric scalar.
    std::string path;
    /// Arrays of this many elements (as declared) are sampled at that spacing.
    std::size_t sampledLength{0};
  };

  class DaqLayout {
   public:
    struct Group {
      /// Index of the parent group in groups(), or -1 for the trigger's group.
      int parent{-1};
      std::string name;
    };

    /// Throws logic_error for an empty stored name or one used twice, and for a spacing whose
    /// path is not a recorded numeric scalar.
    explicit DaqLayout(std::vector<DaqVariable> variables, std::optional<DaqSampleSpacing> spacing = {});

    const std::vector<DaqVariable>& variables() const { return _variables; }
    /// Every group below a trigger's group, each after its parent.
    const std::vector<Group>& groups() const { return _groups; }
    /// Group that holds variable i's dataset (index into groups(), -1: the trigger's group).
    int groupOf(std::size_t i) const { return _groupOf[i]; }
    const std::string& datasetName(std::size_t i) const { return _datasetName[i]; }
    /// Index of the variable that gives the sample spacing, if any.
    std::optional<std::size_t> spacingVariable() const { return _spacingVariable; }
    /// Whether variable i is an array sampled at that spacing.
    bool isSampled(std::size_t i) const {
      return _spacingVariable && _variables[i].nElements > 1 && _variables[i].nElements == _sampledLength;
    }

    /// Name of the dataset of a variable whose stored name is also a group.
    static constexpr const char* valueInGroupName = "#value";

   private:
    std::vector<DaqVariable> _variables;
    std::vector<Group> _groups;
    std::vector<int> _groupOf;
    std::vector<std::string> _datasetName;
    std::optional<std::size_t> _spacingVariable;
    std::size_t _sampledLength{0};
  };

} // namespace Corvane
