// Transfers of one accessor: reads from its channel, writes into its variable.
#include "Corvane/Assert.h"
#include "Corvane/Exception.h"
#include "Corvane/detail/NetworkVariable.h"
#include "Corvane/detail/Nodes.h"

namespace Corvane::detail {

  bool AccessorNode::receivesPush() const {
    if(isFeeding()) return direction.withReturn;
    return mode == UpdateMode::push;
  }

  void AccessorNode::noteTaken(const VersionNumber& newVersion, DataValidity newValidity) {
    if(module) {
      if(receivesPush() && newVersion > module->currentVersion) module->currentVersion = newVersion;
      if(newValidity != validity) module->faultyInputs += newValidity == DataValidity::faulty ? 1 : -1;
    }
    version = newVersion;
    validity = newValidity;
    hasValue = true;
  }

  void AccessorNode::read() {
    if(!channel) return;
    if(!receivesPush()) {
      readLatest();
      return;
    }
    auto& inbox = channel->inbox();
    std::unique_lock lock(inbox.mutex);
    inbox.wait(lock, [&] { return channel->size() > 0; });
    takeLocked();
  }

  bool AccessorNode::readNonBlocking() {
    if(!channel) return false;
    if(!receivesPush()) return readLatest();
    std::lock_guard lock(channel->inbox().mutex);
    return takeLocked();
  }

  bool AccessorNode::readLatest() {
    if(!channel) return false;
    if(pull) pull();
    std::lock_guard lock(channel->inbox().mutex);
    bool any = false;
    // a request that waits for this module's verdict is not passed over: the module judges it first, and what
    // came after it is read next
    while(!openRequest() && takeLocked()) any = true;
    return any;
  }

  bool AccessorNode::write(bool destructive) {
    if(!variable) return false;
    DataValidity writeValidity = DataValidity::ok;
    VersionNumber writeVersion = prepareWrite(writeValidity);
    // the variable compares the version this accessor holds with the values still waiting for it; while
    // one it has not seen waits, the accessor keeps its version until it reads
    if(variable->send(participant, writableBuffer(), writeVersion, writeValidity, destructive)) version = writeVersion;
    return false;
  }

  bool AccessorNode::writeRebased(const std::function<std::optional<double>(double)>& change) {
    if(!variable) {
      if(auto result = change(scalarValue())) setScalarValue(*result);
      return false;
    }
    std::lock_guard lock(variable->sendMutex);
    // A change of the value as it stands: of the request this module took and has not seen decided (the
    // operator's newest value, which the change then carries on), else of the value in force.
    auto request = variable->waitingRequest();
    const bool onRequest = request && request == heldRequest;
    double base = variable->valueInForce().value_or(scalarValue());
    if(onRequest) {
      request->value.visit([&](const auto& held) {
        using S = typename std::decay_t<decltype(held.data)>::value_type;
        if constexpr(std::is_arithmetic_v<S>) {
          if(!held.data.empty()) base = static_cast<double>(held.data.front());
        }
      });
    }
    const auto result = change(base);
    if(!result) return false;
    setScalarValue(*result);
    DataValidity writeValidity = DataValidity::ok;
    VersionNumber writeVersion = prepareWrite(writeValidity);
    if(channel) {
      // what waits here reached everybody before this write, which is made on the newest of it;
      // an operator's request to this module stays for it to decide on
      std::lock_guard inboxLock(channel->inbox().mutex);
      const auto waiting = channel->newestVersion();
      if(!waiting.isNull() && waiting > writeVersion) writeVersion = waiting;
      channel->dropValuesInForce();
    }
    version = writeVersion;
    variable->sendLocked(participant, writableBuffer(), writeVersion, writeValidity, false);
    // the request this change was made on is answered with it
    if(onRequest) variable->supersedeByModule(request, participant);
    return false;
  }

  VersionNumber AccessorNode::prepareWrite(DataValidity& writeValidity) {
    if(!canSend) {
      breakOfContract("Variable " + variable->path + " cannot be written by its " + describe());
    }
    VersionNumber writeVersion = module && !module->currentVersion.isNull() ? module->currentVersion : VersionNumber{};
    writeValidity = ownValidity;
    if(module && module->validity() == DataValidity::faulty) writeValidity = DataValidity::faulty;
    // set once only: an output that another thread writes later (a device's initialisation output)
    // is then only read by its module's thread when that thread ends
    if(!everWritten) everWritten = true;
    lastWrittenValidity = writeValidity;
    return writeVersion;
  }

} // namespace Corvane::detail

#include "Corvane/AccessorBase.h"
#include "Corvane/Module.h"
#include "Corvane/Utilities.h"

namespace Corvane::detail {

  void registerAccessor(AccessorNode& node, Module* owner) {
    if(!owner || !owner->entityNode()) return; // ownerless: takes part in nothing
    auto* ownerNode = owner->entityNode();
    if(ownerNode->kind != EntityKind::applicationModule && ownerNode->kind != EntityKind::variableGroup) {
      throw logic_error("Variable '" + node.name + "' cannot be owned by " + ownerNode->qualifiedName() +
          ": variables belong to application modules and variable groups");
    }
    std::string error;
    if(Utilities::resolvePath(ownerNode->directory(), node.name, error).empty()) {
      throw logic_error("Invalid variable name '" + node.name + "' in " + ownerNode->qualifiedName() + ": " + error);
    }
    node.attachTo(ownerNode);
  }

} // namespace Corvane::detail
