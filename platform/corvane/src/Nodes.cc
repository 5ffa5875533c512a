/*
 * Keeps a tree of entity nodes linked by raw parent and child pointers, with accessor nodes
 * hanging off an owning entity, and hands out process-wide transfer element IDs. Attaching always
 * detaches first and then links both sides, and destructors unlink in both directions, so no node
 * is left pointing at a freed one. Queries walk up the parent chain: to the root for registration
 * and the application, to the nearest module, to the first non-empty execution group, or gathering
 * tags on the way. Accessor paths resolve their name against the owner's directory, and startWith
 * stores a start value on the connected network variable.
 */
#include "Corvane/detail/Nodes.h"

#include "Corvane/Application.h"
#include "Corvane/Exception.h"
#include "Corvane/Utilities.h"
#include "Corvane/detail/NetworkVariable.h"

#include <algorithm>
#include <atomic>

namespace Corvane {

  TransferElementID TransferElementID::makeNew() {
    // The counter starts at 1, so the first call yields ID 1 and the second ID 2; relaxed ordering
    // suffices because fetch_add alone makes each value distinct.
    static std::atomic<std::uint64_t> next{1};
    return TransferElementID(next.fetch_add(1, std::memory_order_relaxed));
  }

} // namespace Corvane

namespace Corvane::detail {

  EntityNode::~EntityNode() {
    detach();
    // Children are not deleted; each becomes a root of its own tree.
    for(auto* child : children) child->parent = nullptr;
    // Accessors outlive their owner but lose it, so their path() falls back to the bare name.
    for(auto* accessor : accessors) accessor->owner = nullptr;
  }

  void EntityNode::attachTo(EntityNode* newParent) {
    // Detaching first keeps a node in at most one children list; re-attaching to the same parent
    // moves it to the end.
    detach();
    parent = newParent;
    if(parent) parent->children.push_back(this);
  }

  void EntityNode::detach() {
    if(!parent) return;
    auto& list = parent->children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    parent = nullptr;
  }

  std::string EntityNode::directory() const {
    // The application and any root both count as "/".
    if(kind == EntityKind::application || !parent) return "/";
    std::string error;
    auto result = Utilities::resolvePath(parent->directory(), name, error);
    // When the name does not resolve (empty result), the node adds nothing and shares its parent's
    // directory.
    return result.empty() ? parent->directory() : result;
  }

  std::string EntityNode::qualifiedName() const {
    // A root named "app" with a child "m" gives "/app/m".
    if(!parent) return "/" + name;
    return parent->qualifiedName() + "/" + name;
  }

  bool EntityNode::isRegistered() const {
    const EntityNode* node = this;
    while(node->parent) node = node->parent;
    // Only a tree whose topmost node is the application counts as registered.
    return node->kind == EntityKind::application;
  }

  bool EntityNode::isDisabled() const {
    for(const EntityNode* node = this; node; node = node->parent)
      if(node->disabled) return true;
    return false;
  }

  Application* EntityNode::application() const {
    const EntityNode* node = this;
    while(node->parent) node = node->parent;
    if(node->kind != EntityKind::application) return nullptr;
    // The static_cast relies on the kind check above: only an application root's object is an
    // Application.
    return static_cast<Application*>(node->object);
  }

  EntityNode* EntityNode::owningModule() {
    for(EntityNode* node = this; node; node = node->parent)
      if(node->kind == EntityKind::applicationModule) return node;
    return nullptr;
  }

  std::string EntityNode::effectiveExecutionGroup() const {
    for(const EntityNode* node = this; node; node = node->parent)
      if(!node->executionGroup.empty()) return node->executionGroup;
    return {};
  }

  std::unordered_set<std::string> EntityNode::inheritedTags() const {
    std::unordered_set<std::string> all;
    for(const EntityNode* node = this; node; node = node->parent) all.insert(node->tags.begin(), node->tags.end());
    return all;
  }

  AccessorNode::~AccessorNode() { detach(); }

  void AccessorNode::attachTo(EntityNode* newOwner) {
    detach();
    owner = newOwner;
    if(owner) owner->accessors.push_back(this);
  }

  void AccessorNode::detach() {
    if(!owner) return;
    auto& list = owner->accessors;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    owner = nullptr;
  }

  std::string AccessorNode::path() const {
    if(!owner) return name;
    std::string error;
    // The error text is dropped; a name that does not resolve yields whatever resolvePath returns.
    return Utilities::resolvePath(owner->directory(), name, error);
  }

  std::unordered_set<std::string> AccessorNode::allTags() const {
    auto all = tags;
    if(owner) {
      auto inherited = owner->inheritedTags();
      all.insert(inherited.begin(), inherited.end());
    }
    return all;
  }

  std::string AccessorNode::describe() const {
    std::string what = isFeeding() ? (direction.withReturn ? "output with read-back" : "output")
                                   : (direction.withReturn ? "input with write-back" : "input");
    // A feeding accessor without return in push mode with one element reads "output (push, <type
    // name>[1]) of <qualified owner name>".
    what += mode == UpdateMode::push ? " (push" : " (poll";
    what += ", " + std::string(dataTypeName(type)) + "[" + std::to_string(nElements) + "])";
    return what + " of " + (owner ? owner->qualifiedName() : std::string("<no owner>"));
  }

  void AccessorNode::startWith(SharedValue value) {
    // Before connection there is no network variable to hold the value.
    if(!variable) throw logic_error("The start value of " + describe() + " is set before the network is connected");
    // Only an accessor that feeds the variable, or any accessor of a variable fed by the control
    // system, may set its start value.
    if(!isFeeding() && !variable->isFedByControlSystem()) {
      throw logic_error("The start value of " + variable->path + " is set by " + describe() +
          ", which neither feeds it nor reads it from the control system");
    }
    variable->startValue = std::move(value);
  }

} // namespace Corvane::detail
