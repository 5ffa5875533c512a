/*
 * Builds the tree of network variables from the module tree. walk() visits each enabled entity,
 * resolving accessor names against its directory and collecting endpoints from the provider, and
 * collect() files both under their paths, creating directories on the way. For each variable,
 * chooseFeeder() picks the one feeder, records conflicts and decides whether the control system
 * may write it. mergeMetadata() merges type, size, unit, description and tags, and throwConflict()
 * reports a conflict with every participant.
 */
#include "Corvane/detail/VariableTree.h"

#include "Corvane/Exception.h"
#include "Corvane/Utilities.h"
#include "Corvane/VariableTags.h"
#include "Corvane/detail/Network.h"

#include <algorithm>
#include <sstream>

namespace Corvane::detail {

  namespace {
    // Depth-first: a node's accessors come before its provided endpoints, and both come before its
    // children, so each TreeVariable lists participants in that order.
    void walk(EntityNode* node, const VariableTree::EndpointProvider& provider,
        const std::function<void(AccessorNode*, const std::string&)>& onAccessor,
        const std::function<void(const ProvidedEndpoint&)>& onEndpoint) {
      // A disabled node hides its whole subtree, because the return comes before the recursion.
      if(node->disabled) return;
      auto directory = node->directory();
      for(auto* accessor : node->accessors) {
        std::string error;
        auto path = Utilities::resolvePath(directory, accessor->name, error);
        // resolvePath signals failure with an empty path and puts its reason in error; one bad
        // name aborts the whole collection.
        if(path.empty()) {
          throw logic_error(
              "Invalid variable name '" + accessor->name + "' in " + node->qualifiedName() + ": " + error);
        }
        onAccessor(accessor, path);
      }
      if(provider) {
        std::vector<std::shared_ptr<ExternalEndpoint>> endpoints;
        provider(*node, endpoints);
        for(auto& endpoint : endpoints) {
          // Endpoint paths are taken as absolute, unlike accessor names, so they must begin with
          // '/'.
          if(endpoint->path.empty() || endpoint->path.front() != '/') {
            throw logic_error("The " + endpoint->what + " provided by " + node->qualifiedName() +
                " has no valid path ('" + endpoint->path + "')");
          }
          onEndpoint(ProvidedEndpoint{endpoint, node});
        }
      }
      // Iterates over a copy of the child list, so the loop does not depend on node->children
      // staying unchanged while the provider and callbacks of deeper nodes run.
      auto children = node->children;
      for(auto* child : children) walk(child, provider, onAccessor, onEndpoint);
    }

    // True only for a feeding accessor with a return channel; null gives false.
    bool feedsWithReadBack(const AccessorNode* a) { return a && a->isFeeding() && a->direction.withReturn; }

    bool applicationWritesOnly(const TreeVariable& variable) {
      for(auto* a : variable.accessors)
        if(a->allTags().count(Tags::applicationWritesOnly)) return true;
      for(auto& e : variable.endpoints)
        if(e.endpoint->tags.count(Tags::applicationWritesOnly)) return true;
      return false;
    }

    /// A configuration key is an operator setting only where every module input that acts on it
    /// can refuse a value (takes it with write-back): a plain input would take a written value
    /// around the rules of the modules that check it. Recorders only keep what they receive.
    bool configurationKeyIsSetting(const TreeVariable& variable) {
      bool anyWriteBack = false;
      for(auto* a : variable.accessors) {
        // Outputs and recorders cannot refuse, so they neither block nor count. For example, one
        // write-back input plus one recorder gives true, adding a plain input gives false, and
        // recorders alone give false.
        if(a->isFeeding() || a->onlyRecords) continue;
        if(!a->direction.withReturn) return false;
        anyWriteBack = true;
      }
      return anyWriteBack;
    }

    /// The feeding output and, where its owners' names do not say it, the nearest owner's description
    /// from its module up ("... of /app/./Controller/SetPoint (Automation)").
    std::string describeFeeder(const AccessorNode* output) {
      auto text = output->describe();
      auto* module = output->owner ? output->owner->owningModule() : nullptr;
      // Stops at the first node upwards with a description; that description is appended only when
      // the node is named '.'.
      for(auto* node = module; node; node = node->parent) {
        if(node->description.empty()) continue;
        if(node->name == ".") text += " (" + node->description + ")";
        break;
      }
      return text;
    }

    /// Why the control system may not write the variable; empty when it may. A write to a variable
    /// that a module feeds may only reach that module (on the read-back of its output), never go
    /// around it to the other consumers.
    std::string readOnlyReason(const TreeVariable& variable, const FeederChoice& choice) {
      switch(choice.kind) {
        case FeederChoice::Kind::controlSystem:
          if(applicationWritesOnly(variable)) return "only the application writes it (a record it keeps)";
          return {};
        case FeederChoice::Kind::output:
          // An output without read-back cannot receive control-system writes at all.
          if(!feedsWithReadBack(choice.output)) return "it is fed by the " + describeFeeder(choice.output);
          if(!applicationWritesOnly(variable)) return {};
          return "it is fed by the " + describeFeeder(choice.output) + ", which takes no value from the control system";
        case FeederChoice::Kind::configuration:
          if(configurationKeyIsSetting(variable)) return {};
          return "it is the " + choice.endpoint->endpoint->what +
              " (configuration keys are read-only: change the file and restart)";
        case FeederChoice::Kind::device:
          return "it is fed by the " + choice.endpoint->endpoint->what;
        case FeederChoice::Kind::constant:
          return "it is the " + choice.endpoint->endpoint->what;
      }
      // Reached only for a kind that the switch does not list.
      return "the application feeds it";
    }

    // Rank 1 gives device, 2 gives configuration, and 3 or more gives constant. chooseFeeder()
    // only passes ranks above 0.
    FeederChoice::Kind kindOfRank(int rank) {
      if(rank <= 1) return FeederChoice::Kind::device;
      if(rank == 2) return FeederChoice::Kind::configuration;
      return FeederChoice::Kind::constant;
    }
  } // namespace

  // A null node gives null.
  EntityNode* treeRoot(EntityNode* node) {
    while(node && node->parent) node = node->parent;
    return node;
  }

  VariableTree VariableTree::collect(EntityNode* root, const EndpointProvider& provider) {
    VariableTree tree;
    // The root directory exists even when root is null, so findDirectory("/") always finds it.
    tree._directories["/"].path = "/";
    if(!root) return tree;
    walk(
        root, provider, [&](AccessorNode* a, const std::string& path) { tree.variableAt(path).accessors.push_back(a); },
        [&](const ProvidedEndpoint& e) { tree.variableAt(e.endpoint->path).endpoints.push_back(e); });
    // Variables with no endpoint may get a constant one, which has no owner node;
    // makeConstantEndpoint() declines by returning null.
    if(provider) {
      for(auto& variable : tree._variables) {
        if(!variable.endpoints.empty()) continue;
        if(auto constant = makeConstantEndpoint(variable.path)) variable.endpoints.push_back({constant, nullptr});
      }
    }
    return tree;
  }

  // The index map stores positions rather than references because _variables grows, so callers use
  // the returned reference at once.
  TreeVariable& VariableTree::variableAt(const std::string& path) {
    auto it = _variableIndex.find(path);
    if(it != _variableIndex.end()) return _variables[it->second];
    auto index = _variables.size();
    _variableIndex.emplace(path, index);
    _variables.push_back(TreeVariable{path, {}, {}});
    addDirectories(path, index);
    return _variables.back();
  }

  // Registers each ancestor directory once and files the variable in its parent. For example, if
  // splitPath gives a, b, x for /a/b/x, it creates /a under / and /a/b under /a, then adds the
  // index to /a/b. The last part is the variable's own name, so the loop stops before it.
  void VariableTree::addDirectories(const std::string& variablePath, std::size_t index) {
    auto parts = Utilities::splitPath(variablePath);
    std::string directory = "/";
    for(std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto child = (directory == "/" ? "" : directory) + "/" + parts[i];
      auto [it, inserted] = _directories.try_emplace(child);
      // A subdirectory is linked to its parent only when first created, so the lists hold no
      // duplicates.
      if(inserted) {
        it->second.path = child;
        _directories[directory].subdirectories.push_back(child);
      }
      directory = child;
    }
    _directories[directory].variables.push_back(index);
  }

  const TreeVariable* VariableTree::findVariable(const std::string& path) const {
    auto it = _variableIndex.find(path);
    return it == _variableIndex.end() ? nullptr : &_variables[it->second];
  }

  const TreeDirectory* VariableTree::findDirectory(const std::string& path) const {
    auto it = _directories.find(path);
    return it == _directories.end() ? nullptr : &it->second;
  }

  // A feeding accessor always wins over endpoints; among endpoints the lowest positive rank wins,
  // and rank 0 endpoints only consume.
  FeederChoice chooseFeeder(const TreeVariable& variable) {
    FeederChoice choice;
    std::vector<AccessorNode*> outputs;
    bool hasWriteBack = false;
    for(auto* a : variable.accessors) {
      if(a->isFeeding()) outputs.push_back(a);
      else if(a->direction.withReturn) hasWriteBack = true;
    }
    std::vector<const ProvidedEndpoint*> feeders;
    for(auto& e : variable.endpoints) {
      if(e.endpoint->feederRank > 0) feeders.push_back(&e);
      else choice.consumingEndpoints.push_back(&e);
    }
    // stable_sort keeps collection order among equal ranks, so the first-collected endpoint of the
    // lowest rank feeds.
    std::stable_sort(feeders.begin(), feeders.end(),
        [](auto* a, auto* b) { return a->endpoint->feederRank < b->endpoint->feederRank; });

    if(outputs.size() > 1) choice.conflict = "more than one feeder";
    if(!outputs.empty()) {
      choice.kind = FeederChoice::Kind::output;
      choice.output = outputs.front();
    }
    else if(!feeders.empty()) {
      choice.endpoint = feeders.front();
      choice.kind = kindOfRank(choice.endpoint->endpoint->feederRank);
      feeders.erase(feeders.begin());
    }
    // further feeding endpoints can only take part as consumers
    for(auto* e : feeders) {
      // A leftover feeder endpoint that cannot also consume counts as a second feeder; the first
      // conflict found is kept.
      if(!e->endpoint->consumes && choice.conflict.empty()) choice.conflict = "more than one feeder";
      choice.consumingEndpoints.push_back(e);
    }

    bool fedByControlSystem = choice.kind == FeederChoice::Kind::controlSystem;
    bool configurationFed = choice.kind == FeederChoice::Kind::configuration;
    // An input with write-back needs a feeder that hears it back: the control system, an output
    // with read-back, or a configuration key. An earlier conflict is not overwritten.
    if(hasWriteBack && !fedByControlSystem && !feedsWithReadBack(choice.output) && !configurationFed &&
        choice.conflict.empty()) {
      choice.conflict =
          "an input with write-back needs a variable fed by the control system or by an output with read-back";
    }
    // The same feeders make the variable bidirectional, except that a configuration feed counts
    // only when some input has write-back.
    choice.bidirectional =
        fedByControlSystem || feedsWithReadBack(choice.output) || (configurationFed && hasWriteBack);
    choice.readOnlyReason = readOnlyReason(variable, choice);
    choice.writableByControlSystem = choice.readOnlyReason.empty();
    // When the control system may write and the feeder is an output with read-back, its writes go
    // only to that output.
    choice.controlSystemWritesReachFeederOnly = choice.writableByControlSystem && feedsWithReadBack(choice.output);
    return choice;
  }

  // Type and size come from the feeder. Unit and description each come from the first participant
  // that has one, in the order feeder, accessors, endpoints. Tags are the union over every
  // accessor and endpoint.
  MergedMetadata mergeMetadata(const TreeVariable& variable, const FeederChoice& feeder) {
    MergedMetadata meta;
    if(feeder.output) {
      meta.type = feeder.output->type;
      meta.nElements = feeder.output->nElements;
    }
    else if(feeder.endpoint) {
      meta.type = feeder.endpoint->endpoint->type;
      meta.nElements = feeder.endpoint->endpoint->nElements;
    }
    else {
      // Without a feeder, the first non-feeding input with write-back sets type and size.
      // Otherwise the first non-feeding accessor does, and failing that the first endpoint.
      const AccessorNode* first = nullptr;
      for(auto* a : variable.accessors) {
        if(a->isFeeding()) continue;
        if(a->direction.withReturn) {
          first = a;
          break;
        }
        if(!first) first = a;
      }
      if(first) {
        meta.type = first->type;
        meta.nElements = first->nElements;
      }
      else if(!variable.endpoints.empty()) {
        meta.type = variable.endpoints.front().endpoint->type;
        meta.nElements = variable.endpoints.front().endpoint->nElements;
      }
    }
    // Each field is filled only while empty, so earlier sources win field by field. For example, a
    // feeder with a unit but no description takes the description from the next participant that
    // has one.
    auto take = [&](const std::string& unit, const std::string& description) {
      if(meta.unit.empty()) meta.unit = unit;
      if(meta.description.empty()) meta.description = description;
    };
    if(feeder.output) take(feeder.output->unit, feeder.output->description);
    if(feeder.endpoint) take(feeder.endpoint->endpoint->unit, feeder.endpoint->endpoint->description);
    for(auto* a : variable.accessors) {
      take(a->unit, a->description);
      auto tags = a->allTags();
      meta.tags.insert(tags.begin(), tags.end());
    }
    for(auto& e : variable.endpoints) {
      take(e.endpoint->unit, e.endpoint->description);
      meta.tags.insert(e.endpoint->tags.begin(), e.endpoint->tags.end());
    }
    return meta;
  }

  // Always throws; the message names the variable, the conflict and every accessor and endpoint,
  // one per line.
  void throwConflict(const TreeVariable& variable, const std::string& conflict) {
    std::ostringstream msg;
    msg << "Variable " << variable.path << ": " << conflict << ". Participants:";
    for(auto* a : variable.accessors) msg << "\n  - " << a->describe();
    for(auto& e : variable.endpoints) msg << "\n  - " << e.endpoint->what;
    throw logic_error(msg.str());
  }

} // namespace Corvane::detail
