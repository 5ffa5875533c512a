/*
 * Configures a MicroDAQ module group that owns one record queue shared by its recorder and its
 * writer. At construction it records every variable tagged with the input tag, except the trigger,
 * and installs a check on operator writes of the output directory. addSource resolves paths
 * against the module's directory and, when no type is given, takes type and length from the
 * accessors declared so far. It also validates stored names and hands a DaqVariable to the
 * recorder. Configuration calls throw on a placeholder without owner and once the application has
 * left its constructed state.
 */
#include "Corvane/MicroDAQBase.h"

#include "DaqDirectoryGuard.h"

#include "Corvane/Application.h"
#include "Corvane/Exception.h"
#include "Corvane/Logger.h"
#include "Corvane/Utilities.h"
#include "Corvane/detail/Nodes.h"

#include <map>

namespace Corvane {

  namespace {

    // One variable as seen across its accessors. fromFeeder marks that type and length already
    // come from the feeding accessor, so that a later feeder does not change them again.
    struct Declared {
      DataType type{DataType::nodata};
      std::size_t nElements{0};
      std::string unit;
      std::string description;
      bool fromFeeder{false};
      bool tagged{false};
    };

    // Also true when node is ancestor itself, so the MicroDAQ's own accessors are skipped as well
    // as those below it.
    bool isBelow(const detail::EntityNode* node, const detail::EntityNode* ancestor) {
      for(; node; node = node->parent)
        if(node == ancestor) return true;
      return false;
    }

    /// Every variable declared so far, by path in order of first declaration, outside `own`.
    /// Type and length are the feeding accessor's when there is one, else the first accessor's;
    /// the variable is tagged when any of its accessors carries `tag`.
    std::vector<std::pair<std::string, Declared>> declaredVariables(
        const Application& app, const detail::EntityNode* own, const std::string& tag) {
      std::vector<std::pair<std::string, Declared>> result;
      std::map<std::string, std::size_t> index;
      for(auto& node : app.getAccessorListRecursive()) {
        auto* accessor = node.accessorNode();
        // Accessors without owner, those inside the MicroDAQ and those of disabled owners do not
        // count as declarations.
        if(!accessor->owner || isBelow(accessor->owner, own) || accessor->owner->isDisabled()) continue;
        auto path = accessor->path();
        auto [it, inserted] = index.emplace(path, result.size());
        if(inserted) {
          result.emplace_back(
              path, Declared{accessor->type, accessor->nElements, accessor->unit, accessor->description});
        }
        auto& declared = result[it->second].second;
        // The first feeding accessor wins. A consumer declared as int32 with 10 elements, fed
        // later by a float with 10 elements, becomes float with 10 elements.
        if(accessor->isFeeding() && !declared.fromFeeder) {
          declared.type = accessor->type;
          declared.nElements = accessor->nElements;
          // the feeder's unit and description, where it gives them
          if(!accessor->unit.empty()) declared.unit = accessor->unit;
          if(!accessor->description.empty()) declared.description = accessor->description;
          declared.fromFeeder = true;
        }
        // Any accessor fills a unit or description that is still empty.
        if(declared.unit.empty()) declared.unit = accessor->unit;
        if(declared.description.empty()) declared.description = accessor->description;
        if(!tag.empty() && node.getTags().count(tag)) declared.tagged = true;
      }
      return result;
    }

    Application* applicationOf(const EntityOwner& entity) {
      if(entity.entityNode()) {
        if(auto* app = entity.entityNode()->application()) return app;
      }
      // Falls back to the global application instance, and gives null when there is none.
      return Application::hasInstance() ? &Application::getInstance() : nullptr;
    }

    std::string directoryOf(const EntityOwner& entity) {
      return entity.entityNode() ? entity.entityNode()->directory() : std::string("/");
    }

    /// File names start with the last component of the MicroDAQ's directory.
    std::string fileStemOf(const EntityOwner& entity) {
      auto stem = Utilities::getUnqualifiedName(directoryOf(entity));
      // An empty last component, for the root directory, gives the stem "MicroDAQ".
      return stem.empty() ? std::string("MicroDAQ") : stem;
    }

    std::string absolutePath(const EntityOwner& entity, const std::string& name) {
      std::string error;
      // resolvePath signals failure with an empty result and sets error to the reason.
      auto path = Utilities::resolvePath(directoryOf(entity), name, error);
      if(path.empty()) {
        throw logic_error("MicroDAQ " + entity.getQualifiedName() + ": invalid path '" + name + "': " + error);
      }
      return path;
    }

  } // namespace

  MicroDAQBase::MicroDAQBase(Module* owner, const std::string& name, const std::string& description,
      const std::string& inputTag, const std::string& triggerPath, DataType triggerType,
      const std::unordered_set<std::string>& tags)
  : ModuleGroup(owner, name, description, tags),
    _queue(std::make_shared<DaqRecordQueue>(defaultQueueCapacity, defaultFileChangeAllowance)),
    _recorder(this, triggerPath, triggerType, _queue),
    _writer(this, _queue, fileStemOf(*this), directoryOf(*this), absolutePath(*this, triggerPath)) {
    // The queue, recorder and writer are already built when this check throws.
    if(triggerType == DataType::string) {
      throw logic_error("MicroDAQ " + getQualifiedName() + ": the trigger " + triggerPath + " cannot be a string");
    }
    // A placeholder without owner records no tagged variables and gets no directory check.
    if(!hasOwner()) return;
    recordTagged(inputTag, absolutePath(*this, triggerPath));
    checkDirectoryWrites();
  }

  void MicroDAQBase::checkDirectoryWrites() {
    // The root string is shared between the check and setDirectoryRoot(), so a root set later also
    // applies to operator writes checked afterwards.
    _directoryRoot = std::make_shared<std::string>();
    // the rules of the writer's guard, asked when an operator writes the directory: a refusal then
    // says why at once and changes nothing, where the writer would only keep its last directory
    _recorder.directory.addWriteCheck([root = _directoryRoot](const std::string& directory) -> std::string {
      if(directory.empty()) return {}; // the default directory, in the working directory
      auto refusal = DaqDirectoryGuard(*root).refusal(directory);
      return refusal ? *refusal : std::string();
    });
  }

  void MicroDAQBase::recordTagged(const std::string& inputTag, const std::string& triggerPath) {
    auto* app = applicationOf(*this);
    if(!app || inputTag.empty()) return;
    for(auto& [path, declared] : declaredVariables(*app, entityNode(), inputTag)) {
      // the trigger number is stored with every trigger anyway
      if(!declared.tagged || path == triggerPath || _recorder.isRecorded(path)) continue;
      if(declared.type == DataType::nodata) {
        logger(Logger::Severity::warning, getQualifiedName())
            << path << " is tagged " << inputTag << " but carries no data; it is not recorded";
        continue;
      }
      // The stored name is the absolute path without its leading slash: "/adc/ch0" is stored as
      // "adc/ch0".
      _recorder.addSource(
          DaqVariable{path, path.substr(1), declared.type, declared.nElements, declared.unit, declared.description});
    }
  }

  void MicroDAQBase::checkConfigurable(const std::string& what) const {
    if(!hasOwner()) throw logic_error("MicroDAQ placeholder (built without owner) cannot " + what);
    auto* app = applicationOf(*this);
    if(app && app->getState() != Application::State::constructed) {
      throw logic_error("MicroDAQ " + getQualifiedName() + " cannot " + what +
          ": sources must be added before the application is initialised");
    }
  }

  void MicroDAQBase::addSource(const std::string& path, const std::string& storedName) {
    checkConfigurable("record " + path);
    auto absolute = absolutePath(*this, path);
    // Recording a path twice is silently ignored, and the first stored name is kept.
    if(_recorder.isRecorded(absolute)) return;
    auto* app = applicationOf(*this);
    if(app) {
      // An empty tag means every declared variable is considered, tagged or not.
      for(auto& [declaredPath, declared] : declaredVariables(*app, entityNode(), "")) {
        if(declaredPath == absolute) {
          addSource(absolute, declared.type, declared.nElements, storedName, declared.unit, declared.description);
          return;
        }
      }
    }
    throw logic_error("MicroDAQ " + getQualifiedName() + " cannot record " + absolute +
        ": no variable is declared there so far (give its type and length)");
  }

  void MicroDAQBase::addSource(const std::string& path, DataType type, std::size_t nElements,
      const std::string& storedName, const std::string& unit, const std::string& description) {
    checkConfigurable("record " + path);
    auto absolute = absolutePath(*this, path);
    if(_recorder.isRecorded(absolute)) return;
    if(type == DataType::nodata) {
      throw logic_error("MicroDAQ " + getQualifiedName() + " cannot record " + absolute + ": it carries no data");
    }
    if(nElements == 0) {
      throw logic_error("MicroDAQ " + getQualifiedName() + " cannot record " + absolute + " with 0 elements");
    }
    std::string error;
    // An empty stored name means the variable's own absolute path is used. A result of size 0 or 1
    // is either a failure or "/", which names no dataset.
    auto stored = Utilities::resolvePath("/", storedName.empty() ? absolute : storedName, error);
    if(stored.size() <= 1) {
      throw logic_error("MicroDAQ " + getQualifiedName() + ": invalid stored name '" + storedName + "' for " +
          absolute + (error.empty() ? std::string(": names the root") : ": " + error));
    }
    stored = stored.substr(1);
    // Compares against the stored names added so far; DaqLayout checks again after splitting and
    // rejoining the names.
    for(auto& variable : _recorder.variables()) {
      if(variable.storedName == stored) {
        throw logic_error("MicroDAQ " + getQualifiedName() + ": " + absolute + " and " + variable.path +
            " would both be stored as '" + stored + "'");
      }
    }
    _recorder.addSource(DaqVariable{absolute, stored, type, nElements, unit, description});
  }

  void MicroDAQBase::setSampleSpacing(const std::string& path, std::size_t sampledLength) {
    checkConfigurable("take its sample spacing from " + path);
    // Adds the variable first, which throws when it is not declared, so that the loop below finds
    // it among the recorded variables.
    addSource(path);
    const auto absolute = absolutePath(*this, path);
    for(auto& variable : _recorder.variables()) {
      if(variable.path != absolute) continue;
      const bool numeric =
          variable.type != DataType::string && variable.type != DataType::boolean && variable.type != DataType::nodata;
      if(variable.nElements != 1 || !numeric) {
        throw logic_error("MicroDAQ " + getQualifiedName() + ": the sample spacing " + absolute +
            " is not a numeric scalar");
      }
    }
    _recorder.setSampleSpacing(DaqSampleSpacing{absolute, sampledLength});
  }

  void MicroDAQBase::recordPaths(const std::vector<std::string>& paths) {
    for(auto& path : paths) addSource(path);
  }

  std::vector<std::string> MicroDAQBase::recordedPaths() const {
    std::vector<std::string> paths;
    for(auto& variable : _recorder.variables()) paths.push_back(variable.path);
    return paths;
  }

  void MicroDAQBase::setQueueCapacity(std::size_t records) {
    checkConfigurable("change its queue");
    _queue->setCapacity(records);
  }

  void MicroDAQBase::setFileChangeAllowance(std::size_t records) {
    checkConfigurable("change its queue");
    _queue->setFileChangeAllowance(records);
  }

  void MicroDAQBase::setDirectoryRoot(const std::string& root) {
    checkConfigurable("change its directory root");
    // The writer's root and the root seen by the directory check are updated together.
    _writer.setDirectoryRoot(root);
    *_directoryRoot = root;
  }

  void MicroDAQBase::holdWriter(bool held) {
    // The queue may be missing, and holding is then ignored.
    if(_queue) _queue->hold(held);
  }

  void MicroDAQBase::holdFileChanges(bool held) {
    if(_queue) _queue->holdFileChanges(held);
  }

} // namespace Corvane

#include "Corvane/DeviceModule.h"

namespace Corvane {

  // Records every readable register with data under the given subtree. Each is stored as
  // namePrefix/relativeName, for example "adc/ch0", with an empty unit and the description
  // "register <path>". Registers already recorded are skipped by addSource.
  void MicroDAQBase::addDeviceModule(
      DeviceModule& module, const std::string& namePrefix, const std::string& registerSubtree) {
    for(auto& variable : module.getRegisterVariables(registerSubtree)) {
      if(!variable.info->isReadable() || !variable.info->hasData()) continue;
      addSource(variable.path, variable.info->naturalType(), variable.info->nElements,
          namePrefix + "/" + variable.relativeName, "", "register " + variable.info->path);
    }
  }

} // namespace Corvane
