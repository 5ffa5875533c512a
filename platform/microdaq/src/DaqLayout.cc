/*
 * Derives the HDF5 group tree of a recording from its variables. Each stored name is normalised,
 * and a duplicate is rejected. Every proper prefix becomes a group, created in first-use order
 * with each parent before its children. Each variable is then given its group index and dataset
 * name, and the optional sample-spacing variable is located and checked. Hdf5RecordFile::write
 * creates _groups in this order, so a parent index always names an earlier group, and it writes
 * variable v into _groupOf[v] under _datasetName[v].
 */
#include "Corvane/DaqLayout.h"

#include "Corvane/Exception.h"
#include "Corvane/Utilities.h"

#include <map>
#include <set>

namespace Corvane {

  DaqLayout::DaqLayout(std::vector<DaqVariable> variables, std::optional<DaqSampleSpacing> spacing)
  : _variables(std::move(variables)) {
    std::map<std::string, std::string> pathOfStoredName;
    std::set<std::string> directories;
    std::vector<std::vector<std::string>> components;
    for(auto& variable : _variables) {
      auto parts = Utilities::splitPath(variable.storedName);
      if(parts.empty()) throw logic_error("MicroDAQ: variable " + variable.path + " has an empty stored name");
      std::string normalised;
      // Rejoining the split parts with single slashes gives the key for the duplicate check, so
      // two spellings that split into the same parts collide.
      for(auto& part : parts) normalised += (normalised.empty() ? "" : "/") + part;
      auto [it, inserted] = pathOfStoredName.emplace(normalised, variable.path);
      if(!inserted) {
        throw logic_error("MicroDAQ: variables " + it->second + " and " + variable.path +
            " would both be stored as '" + normalised + "'");
      }
      variable.storedName = normalised;
      std::string prefix;
      // Records every proper prefix as a directory: "a/b/c" adds "a" and "a/b".
      for(std::size_t i = 0; i + 1 < parts.size(); ++i) {
        prefix += (prefix.empty() ? "" : "/") + parts[i];
        directories.insert(prefix);
      }
      components.push_back(std::move(parts));
    }

    // groups in first-use order, each parent before its children
    std::map<std::string, int> groupIndex;
    // Walks the first depth parts and creates each missing group under the group before it. It
    // returns the index of the deepest one, or -1 when depth is 0, which means the trigger group
    // itself.
    auto groupFor = [&](const std::vector<std::string>& parts, std::size_t depth) {
      int parent = -1;
      std::string prefix;
      for(std::size_t i = 0; i < depth; ++i) {
        prefix += (prefix.empty() ? "" : "/") + parts[i];
        auto it = groupIndex.find(prefix);
        if(it == groupIndex.end()) {
          _groups.push_back(Group{parent, parts[i]});
          it = groupIndex.emplace(prefix, static_cast<int>(_groups.size() - 1)).first;
        }
        parent = it->second;
      }
      return parent;
    };

    for(std::size_t v = 0; v < _variables.size(); ++v) {
      auto& parts = components[v];
      // The directory set was filled in the first pass over all variables, so declaration order
      // does not matter here. When both "a/b" and "a/b/c" are stored, "a/b" must be a group, so
      // its own value becomes a dataset named valueInGroupName inside it.
      if(directories.count(_variables[v].storedName)) {
        _groupOf.push_back(groupFor(parts, parts.size()));
        _datasetName.emplace_back(valueInGroupName);
      }
      else {
        _groupOf.push_back(groupFor(parts, parts.size() - 1));
        _datasetName.push_back(parts.back());
      }
    }

    if(!spacing) return;
    // The first variable with the spacing path is used. It must be a single numeric element, and a
    // path that matches no variable also throws.
    for(std::size_t v = 0; v < _variables.size(); ++v) {
      if(_variables[v].path != spacing->path) continue;
      const auto type = _variables[v].type;
      if(_variables[v].nElements != 1 || type == DataType::string || type == DataType::boolean ||
          type == DataType::nodata) {
        throw logic_error("MicroDAQ: the sample spacing " + spacing->path + " is not a numeric scalar");
      }
      _spacingVariable = v;
      _sampledLength = spacing->sampledLength;
      return;
    }
    throw logic_error("MicroDAQ: the sample spacing " + spacing->path + " is not recorded");
  }

} // namespace Corvane
