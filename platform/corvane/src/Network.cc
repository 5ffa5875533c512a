/*
 * Builds the application's variable network. collect walks the enabled entity tree, gives each
 * application module a runtime and inbox, and groups accessors and external endpoints by resolved
 * path. build then adds constant endpoints for paths that have no endpoint. For each path,
 * connectPath builds a NetworkVariable whose participants are ordered feeder, inputs, consuming
 * endpoints, then control system, and wires each participant back to its accessor, endpoint or
 * control-system entry. Afterwards every endpoint learns the network is complete, and
 * sendEndpointInitialValues, inputsOf and outputsOf query the result.
 */
#include "Corvane/detail/Network.h"

#include "Corvane/detail/VariableTree.h"

#include "Corvane/Application.h"
#include "Corvane/ControlSystem.h"
#include "Corvane/Exception.h"
#include "Corvane/Module.h"
#include "Corvane/Utilities.h"

#include <algorithm>
#include <sstream>

namespace Corvane {
  // connectPath uses this to give the control-system participant a receive channel of the
  // variable's type and element count.
  std::shared_ptr<detail::ReceiveChannel> makeControlSystemChannel(
      detail::Scheduler* scheduler, DataType type, std::size_t n);
}

namespace Corvane::detail {

  namespace {
    // A constant path is this prefix, a data type name, a slash and the escaped value, where "_"
    // stands for empty text.
    const std::string constantPrefix = "/Corvane/Constants/";

    // Boolean is true only for exactly "1". Numeric types go through std::stold, std::stoll or
    // std::stoull, which throw std::invalid_argument or std::out_of_range on text they cannot
    // read.
    template<class T>
    T parseConstant(const std::string& text) {
      if constexpr(std::is_same_v<T, std::string>) return text;
      else if constexpr(std::is_same_v<T, Void>) return Void{};
      else if constexpr(std::is_same_v<T, Boolean>) return Boolean(text == "1");
      else if constexpr(std::is_floating_point_v<T>) return static_cast<T>(std::stold(text));
      else if constexpr(std::is_signed_v<T>) return static_cast<T>(std::stoll(text));
      else return static_cast<T>(std::stoull(text));
    }

  } // namespace

  std::shared_ptr<ExternalEndpoint> makeConstantEndpoint(const std::string& path) {
    // rfind at position 0 is a starts-with test, so only paths under the constant prefix qualify.
    if(path.rfind(constantPrefix, 0) != 0) return nullptr;
    auto rest = path.substr(constantPrefix.size());
    auto slash = rest.find('/');
    // A type name with no value segment after it is not a constant.
    if(slash == std::string::npos) return nullptr;
    auto typeName = rest.substr(0, slash);
    auto raw = rest.substr(slash + 1);
    auto text = raw == "_" ? std::string() : Utilities::unescapeName(raw);
    // Every DataType up to and including nodata is tried by name; an unknown type name falls
    // through to nullptr below.
    for(int t = 0; t <= static_cast<int>(DataType::nodata); ++t) {
      auto type = static_cast<DataType>(t);
      if(dataTypeName(type) != typeName) continue;
      return callForType(type, [&](auto sample) -> std::shared_ptr<ExternalEndpoint> {
        using T = decltype(sample);
        auto endpoint = std::make_shared<ValueEndpoint<T>>(std::vector<T>{parseConstant<T>(text)});
        endpoint->path = path;
        endpoint->feederRank = 3;
        endpoint->what = "constant " + text;
        return endpoint;
      });
    }
    return nullptr;
  }

  // Only a push-mode accessor that does not feed gets a queue of queueLength. Feeders and poll
  // accessors keep just the latest value.
  std::shared_ptr<ReceiveChannel> makeModuleChannel(AccessorNode& accessor, std::size_t queueLength) {
    auto kind = accessor.mode == UpdateMode::push && !accessor.isFeeding() ? ReceiveChannel::Kind::pushQueue
                                                                            : ReceiveChannel::Kind::latest;
    return callForType(accessor.type, [&](auto sample) -> std::shared_ptr<ReceiveChannel> {
      using T = decltype(sample);
      auto channel = std::make_shared<TypedChannel<T>>(
          kind, queueLength, accessor.module->inbox, accessor.type, accessor.nElements);
      if(accessor.sharesReceivedValues) channel->acceptSnapshots();
      return channel;
    });
  }

  // The walk is pre-order, and a disabled node skips its whole subtree. The application node
  // itself is not listed as an entity.
  void Network::collect(EntityNode* node, std::map<std::string, PathGroup>& paths) {
    if(node->disabled) return;
    if(node->kind != EntityKind::application) _entities.push_back(node);
    if(node->kind == EntityKind::applicationModule) {
      // The runtime exists before accessors are visited. An accessor's owning module is this node
      // or an ancestor visited earlier, so module->runtime.get() below is set.
      node->runtime = std::make_unique<ModuleRuntime>();
      node->runtime->inbox = _app.scheduler().makeInbox(node->qualifiedName());
      _modules.push_back(node);
    }
    for(auto* accessor : node->accessors) {
      std::string error;
      // Names resolve relative to the node's directory; an empty result means the name was
      // invalid, with the reason in error.
      auto path = Utilities::resolvePath(node->directory(), accessor->name, error);
      if(path.empty()) {
        throw logic_error("Invalid variable name '" + accessor->name + "' in " + node->qualifiedName() + ": " + error);
      }
      auto* module = node->owningModule();
      if(!module) {
        throw logic_error("Variable " + path + " of " + node->qualifiedName() + " is not inside an application module");
      }
      accessor->module = module->runtime.get();
      _accessorsOfModule[module].push_back(accessor);
      paths[path].accessors.push_back(accessor);
    }
    // Only entities whose object is a Module contribute external endpoints, each grouped under its
    // own path.
    if(auto* module = dynamic_cast<Module*>(node->object)) {
      std::vector<std::shared_ptr<ExternalEndpoint>> endpoints;
      module->addExternalEndpoints(endpoints);
      for(auto& endpoint : endpoints) {
        paths[endpoint->path].endpoints.push_back(endpoint);
        _endpoints.push_back(endpoint);
      }
    }
    auto children = node->children; // a copy: the list is not changed here, but stay safe
    for(auto* child : children) collect(child, paths);
  }

  void Network::build() {
    std::map<std::string, PathGroup> paths;
    collect(_app.entityNode(), paths);
    for(auto& [path, group] : paths) {
      // A constant is added only where nobody else provides an endpoint, and only if the path
      // parses as a constant.
      if(group.endpoints.empty()) {
        if(auto constant = makeConstantEndpoint(path)) {
          group.endpoints.push_back(constant);
          _endpoints.push_back(constant);
        }
      }
    }
    for(auto& [path, group] : paths) connectPath(path, group);
    // This runs after every path is connected, so endpoints see all variables.
    for(auto& endpoint : _endpoints) endpoint->networkComplete();
  }

  void Network::connectPath(const std::string& path, PathGroup& group) {
    auto var = std::make_shared<NetworkVariable>();
    var->path = path;

    // the feeder and the published metadata follow the same rules as the variable model
    TreeVariable tree{path, group.accessors, {}};
    for(auto& e : group.endpoints) tree.endpoints.push_back({e, nullptr});
    // A non-empty conflict text aborts the whole build via throwConflict.
    auto choice = chooseFeeder(tree);
    if(!choice.conflict.empty()) throwConflict(tree, choice.conflict);
    auto meta = mergeMetadata(tree, choice);
    var->type = meta.type;
    var->nElements = meta.nElements;
    var->unit = meta.unit;
    var->description = meta.description;
    var->tags = meta.tags;
    var->bidirectional = choice.bidirectional;
    var->controlSystemWritesReachFeederOnly = choice.controlSystemWritesReachFeederOnly;
    bool fedByControlSystem = choice.kind == FeederChoice::Kind::controlSystem;

    // Element counts are compared only when both types are real. Every participant must accept the
    // variable's type, and senders must also convert back to it.
    auto checkParticipant = [&](DataType type, std::size_t n, bool sends) {
      if(type != DataType::nodata && var->type != DataType::nodata && n != var->nElements) {
        throwConflict(tree, "the participants have different numbers of elements");
      }
      if(!isConvertible(var->type, type)) {
        throwConflict(tree, "a participant's type cannot be converted from the variable's type");
      }
      if(sends && !isConvertible(type, var->type)) {
        throwConflict(tree, "a participant's type cannot be converted to the variable's type");
      }
    };
    for(auto* a : group.accessors) checkParticipant(a->type, a->nElements, a->direction.withReturn);
    // Endpoints are checked as receivers only, with sends false.
    for(auto& e : group.endpoints) checkParticipant(e->type, e->nElements, false);

    Participant feeder;
    feeder.accessor = choice.output;
    if(choice.endpoint) feeder.endpoint = choice.endpoint->endpoint;
    std::vector<AccessorNode*> inputs;
    // The feeding accessor is excluded, so it never appears twice among participants.
    for(auto* a : group.accessors)
      if(!a->isFeeding()) inputs.push_back(a);
    std::vector<std::shared_ptr<ExternalEndpoint>> consumers;
    for(auto* e : choice.consumingEndpoints) consumers.push_back(e->endpoint);

    // participants: feeder, inputs, consuming endpoints, control system
    auto queueLength = _app.queueLength();
    // The feeder, when there is one, is pushed first and can always send. It gets a receiver only
    // if it has a return direction.
    if(feeder.accessor || feeder.endpoint) {
      feeder.canSend = true;
      if(feeder.accessor && feeder.accessor->direction.withReturn) {
        feeder.receiver = makeModuleChannel(*feeder.accessor, queueLength);
      }
      var->participants.push_back(feeder);
    }
    for(auto* a : inputs) {
      Participant p;
      p.accessor = a;
      p.receiver = makeModuleChannel(*a, queueLength);
      // An input may send back only if it has a return direction and the variable is
      // bidirectional.
      p.canSend = a->direction.withReturn && var->bidirectional;
      var->participants.push_back(p);
    }
    for(auto& e : consumers) {
      Participant p;
      p.endpoint = e;
      p.receiver = e->makeReceiver(_app);
      var->participants.push_back(p);
    }
    // The control system joins when it feeds or when the application publishes, and its index is
    // recorded for later lookups.
    if(fedByControlSystem || _app.controlSystemPublishing()) {
      Participant p;
      p.isControlSystem = true;
      p.canSend = choice.writableByControlSystem;
      p.receiver = makeControlSystemChannel(&_app.scheduler(), var->type, var->nElements);
      var->controlSystem = var->participants.size();
      var->participants.push_back(p);
    }
    // When the control system feeds, the feeder index points at its participant.
    if(fedByControlSystem) var->feeder = *var->controlSystem;

    // Each participant is wired back using its index i, which is how accessors and endpoints
    // address the variable later.
    for(std::size_t i = 0; i < var->participants.size(); ++i) {
      auto& p = var->participants[i];
      if(p.accessor) {
        p.accessor->variable = var;
        p.accessor->participant = i;
        p.accessor->channel = p.receiver;
        p.accessor->canSend = p.canSend;
      }
      if(p.endpoint) p.endpoint->connected(var.get(), i);
      if(p.isControlSystem) {
        _app.getControlSystem().add(
            path, std::make_unique<ControlSystemVariable>(var, i, p.receiver, choice.readOnlyReason));
      }
    }
    // Paths come from map keys, so each path gets exactly one variable.
    _variables[path] = var;
  }

  void Network::sendEndpointInitialValues() {
    // Only endpoints chosen as their variable's feeder send a start value.
    for(auto& endpoint : _endpoints)
      if(endpoint->isFeeder()) endpoint->sendInitialValue();
  }

  // These are non-feeding accessors that got a channel and still need an initial value. A module
  // without accessors gets an empty list.
  std::vector<AccessorNode*> Network::inputsOf(EntityNode* module) const {
    std::vector<AccessorNode*> result;
    auto it = _accessorsOfModule.find(module);
    if(it == _accessorsOfModule.end()) return result;
    for(auto* a : it->second)
      if(!a->isFeeding() && a->channel && a->needsInitialValue) result.push_back(a);
    return result;
  }

  // These are all feeding accessors of the module, in collection order.
  std::vector<AccessorNode*> Network::outputsOf(EntityNode* module) const {
    std::vector<AccessorNode*> result;
    auto it = _accessorsOfModule.find(module);
    if(it == _accessorsOfModule.end()) return result;
    for(auto* a : it->second)
      if(a->isFeeding()) result.push_back(a);
    return result;
  }

} // namespace Corvane::detail
