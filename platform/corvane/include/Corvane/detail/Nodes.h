// Registration state of entities and accessors.
//
// The C++ objects that users declare (modules, groups, accessors) are handles on these heap
// nodes. The ownership tree links nodes, not objects, so moving an object moves a pointer and
// keeps every registration intact; destroying a handle unregisters its node.
#pragma once

#include "Corvane/StatedRange.h"
#include "Corvane/TransferElementID.h"
#include "Corvane/Types.h"
#include "Corvane/ValueHandle.h"
#include "Corvane/ValueRange.h"
#include "Corvane/VersionNumber.h"
#include "Corvane/detail/Channel.h"
#include "Corvane/detail/Flags.h"
#include "Corvane/detail/WriteRequest.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace Corvane {
  class Module;
  class EntityOwner;
  class Application;
} // namespace Corvane

namespace Corvane::detail {

  class NetworkVariable;
  struct AccessorNode;

  enum class EntityKind { application, moduleGroup, applicationModule, variableGroup, deviceModule };

  /// Run-time state of one application module: its inbox, version and validity bookkeeping.
  struct ModuleRuntime {
    std::shared_ptr<Inbox> inbox;
    VersionNumber currentVersion{nullptr};
    int dataFaultCounter{0};
    int faultyInputs{0};
    DataValidity validity() const {
      return dataFaultCounter > 0 || faultyInputs > 0 ? DataValidity::faulty : DataValidity::ok;
    }
  };

  struct EntityNode {
    EntityNode(EntityKind kind_, std::string name_, std::string description_, std::unordered_set<std::string> tags_)
    : kind(kind_), name(std::move(name_)), description(std::move(description_)), tags(std::move(tags_)) {}
    ~EntityNode();
    EntityNode(const EntityNode&) = delete;
    EntityNode& operator=(const EntityNode&) = delete;

    void attachTo(EntityNode* newParent);
    void detach();

    /// Absolute directory that names below this entity are relative to.
    std::string directory() const;
    /// Ownership path with the names as given, e.g. "/app/Group/./Module".
    std::string qualifiedName() const;
    /// True when this node hangs below an application (directly or indirectly).
    bool isRegistered() const;
    bool isDisabled() const;
    Application* application() const;
    /// Nearest application module at or above this node, or null.
    EntityNode* owningModule();
    /// The execution group of this node: its own, else its nearest owner's, else "" (the rest).
    std::string effectiveExecutionGroup() const;
    /// Tags of this node and of every owner above it.
    std::unordered_set<std::string> inheritedTags() const;

    EntityKind kind;
    std::string name;
    std::string description;
    std::unordered_set<std::string> tags;
    EntityNode* parent{nullptr};
    std::vector<EntityNode*> children;
    std::vector<AccessorNode*> accessors;
    EntityOwner* object{nullptr};
    bool disabled{false};
    bool prepared{false};
    std::string executionGroup; // empty: the owner's
    bool ownThread{false};
    std::unique_ptr<ModuleRuntime> runtime; // application modules only, created at connection
  };

  struct AccessorNode {
    AccessorNode(DataType type_, std::size_t n) : type(type_), nElements(n), id(TransferElementID::makeNew()) {}
    virtual ~AccessorNode();
    AccessorNode(const AccessorNode&) = delete;
    AccessorNode& operator=(const AccessorNode&) = delete;

    void attachTo(EntityNode* newOwner);
    void detach();

    /// Absolute path of the variable, resolved against the owner's directory.
    std::string path() const;
    bool isFeeding() const { return direction.dir == VariableDirection::feeding; }
    std::unordered_set<std::string> allTags() const;
    std::string describe() const;
    /// What feeds the connected variable (NetworkVariable.cc); empty when not connected.
    std::string describeFeeder() const;
    /// The ranges of the consumers of the connected variable that do not take every value
    /// (NetworkVariable.cc); empty when not connected.
    std::vector<ValueRange> consumerRanges() const;
    /// The value the connected variable starts with, where known before any module runs (see
    /// NetworkVariable::startValue); empty otherwise.
    SharedValue startValue() const;
    /// Makes `value` the value that the connected variable starts with, before anything is sent: a module that
    /// feeds it states the value its output starts with, a module that decides about a setting the value it
    /// keeps of a restored one (Module::announceStartValues(), Module::decideStartValues()). Throws logic_error
    /// when not connected, or when this accessor neither feeds the variable nor reads it from the control system.
    void startWith(SharedValue value);
    /// The value a setting that this accessor reads from the control system starts with where nothing is restored,
    /// in place of the type's zero (ScalarAccessor::startsAt()); empty when the module states none.
    SharedValue statedStartValue;
    /// The value this input's validator returns a refused value to before it accepted one
    /// (UserInputValidator::setFallback()); empty without one.
    SharedValue startFallback;
    /// This input's module took the start value of the setting before anything was sent: every rule on it was judged
    /// then and holds, and nothing is checked after them (UserInputValidator::decideStartValues()).
    bool startValueTaken{false};
    /// Adds a check of the control system's writes (ScalarAccessor::addWriteCheck). Throws logic_error once
    /// the network is connected: the restored settings are checked against every rule before modules prepare.
    void addWriteCheck(std::function<std::string(VectorRef)> check);

    /// The accessor's own buffer, holding its value (a shared value is copied into it first).
    virtual VectorRef writableBuffer() = 0;
    /// Takes the oldest queued value into the buffer. Caller holds the inbox mutex.
    virtual bool takeLocked() = 0;
    /// The first element as a double, and setting it from one (numeric types only).
    virtual double scalarValue() const = 0;
    virtual void setScalarValue(double value) = 0;

    // Transfers (Accessor.cc). Reads on an unconnected accessor return at once without data.
    /// Push: waits for the next value. Poll: takes the newest value, if any arrived.
    void read();
    bool readNonBlocking();
    /// Takes every queued value, keeping the newest; true when at least one arrived.
    bool readLatest();
    /// Sends the buffer to every other participant of the variable. Without a network
    /// (ownerless accessor, or before the application is connected) nothing happens.
    bool write(bool destructive);
    /// Writes change(value in force) (see ScalarAccessor::writeRebased); a numeric scalar only.
    bool writeRebased(const std::function<std::optional<double>(double)>& change);
    /// Whether reads of this accessor deliver pushed values (push inputs and read-backs).
    bool receivesPush() const;
    bool isConnected() const { return variable != nullptr; }
    /// Book-keeping after a value was taken: the module's version and validity.
    void noteTaken(const VersionNumber& newVersion, DataValidity newValidity);
    /// Book-keeping before a write: the version the write carries and, in `writeValidity`, its validity.
    VersionNumber prepareWrite(DataValidity& writeValidity);
    /// Notes why the module refuses the request it holds; the refusal (a set-back write, refuseRequest()) gives it
    /// as the answer's reason. Reasons noted before one refusal are joined with "; ".
    void explainSetBack(const std::string& reason);

    // Verdicts on the control system's requests (see detail/WriteRequest.h). A module states them for the
    // request its accessor holds (the value it took last, when that was a request); a verdict on a request
    // that is decided already (superseded by a later write, refused by another module) changes nothing.
    /// The request this accessor holds whose decision is still open, else null.
    std::shared_ptr<WriteRequest> openRequest() const;
    /// The module takes the request it holds.
    void acceptRequest();
    /// The module refuses the request it holds, for `reason` (joined to what explainSetBack() noted); the value
    /// in force stays and every module that took the request gets it back.
    void refuseRequest(const std::string& reason);

    DataType type;
    std::size_t nElements;
    /// The values an input takes (AccessorBase::acceptOnly()); none: every value.
    std::optional<ValueRange> acceptedRange;
    /// The ranges its module's rules hold the variable to, for readers (AccessorBase::stateRange()).
    std::vector<StatedRange> statedRanges;
    TransferElementID id;
    std::string name, unit, description;
    std::unordered_set<std::string> tags;
    VariableDirection direction;
    UpdateMode mode{UpdateMode::push};
    EntityNode* owner{nullptr};

    // value state
    VersionNumber version{nullptr};
    /// A value was taken; its version may still be null (a poll read of a device without trigger).
    bool hasValue{false};
    DataValidity validity{DataValidity::ok};
    DataValidity ownValidity{DataValidity::ok};
    bool everWritten{false};
    /// The record of the control-system request that the value last taken belongs to, null for a value in
    /// force. Set when the value is taken (under the inbox mutex), read by the module's own thread.
    std::shared_ptr<WriteRequest> heldRequest;
    /// The module decides about the control system's requests to this input with write-back: they reach it
    /// before they are in force, and it states its verdict on each (UserInputValidator does so for the inputs
    /// its rules watch; AccessorBase::decideRequests()). An input with write-back that does not decide gets a
    /// request once it is in force, like any other reader. A feeding output with read-back always decides.
    std::atomic<bool> decidesRequests{false};
    /// This feeding output with read-back makes each of its writes a request to the readers that decide about
    /// requests (AccessorBase::askVerdicts()).
    std::atomic<bool> asksVerdicts{false};
    /// Why the module refuses the request it holds (explainSetBack()), until the refusal.
    std::string refusalReason;
    /// The owning module's main loop waits for this input's first value before it starts.
    bool needsInitialValue{true};
    DataValidity lastWrittenValidity{DataValidity::ok};

    // connection, filled when the network is built
    std::shared_ptr<NetworkVariable> variable;
    std::size_t participant{0};
    std::shared_ptr<ReceiveChannel> channel;
    ModuleRuntime* module{nullptr};
    bool canSend{false};
    /// Reads may keep the sender's value itself instead of copying it (see AccessorBase).
    bool sharesReceivedValues{false};
    /// A recorder's input: keeps what it receives, acts on nothing (see AccessorBase).
    bool onlyRecords{false};
    /// For poll inputs fed by a device: fetches the current value into the channel.
    std::function<void()> pull;
    /// Checks of the control system's writes (see ScalarAccessor::addWriteCheck): why a value is
    /// refused, or "" when it is not.
    std::vector<std::function<std::string(VectorRef)>> writeChecks;
  };

  template<class T>
  struct TypedAccessorNode final : AccessorNode {
    TypedAccessorNode(std::size_t n) : AccessorNode(dataTypeOf<T>(), n), buffer(n) {}
    VectorRef writableBuffer() override { return &writable(); }
    bool takeLocked() override {
      if(!channel) return false;
      VersionNumber newVersion{nullptr};
      DataValidity newValidity{DataValidity::ok};
      std::shared_ptr<WriteRequest> request;
      if(!typedChannel()->take(buffer, sharesReceivedValues ? &shared : nullptr, newVersion, newValidity, request)) {
        return false;
      }
      heldRequest = std::move(request);
      refusalReason.clear();
      noteTaken(newVersion, newValidity);
      return true;
    }
    double scalarValue() const override {
      if constexpr(std::is_arithmetic_v<T>) return static_cast<double>(readable().at(0));
      else return 0.0;
    }
    void setScalarValue(double value) override {
      if constexpr(std::is_arithmetic_v<T>) writable().at(0) = static_cast<T>(value);
    }
    TypedChannel<T>* typedChannel() { return static_cast<TypedChannel<T>*>(channel.get()); }

    /// The value: the shared value last read, or the own buffer.
    const std::vector<T>& readable() const { return shared ? shared->data : buffer; }
    /// The own buffer, holding the value: a shared value is copied into it first.
    std::vector<T>& writable() {
      if(shared) {
        buffer.assign(shared->data.begin(), shared->data.end());
        shared.reset();
      }
      return buffer;
    }

    std::vector<T> buffer;
    /// The sender's value itself, when the accessor shares received values and the last read gave one.
    std::shared_ptr<const ControlSystemValue<T>> shared;
  };

} // namespace Corvane::detail

