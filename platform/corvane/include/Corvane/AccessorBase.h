// Common part of all accessors: a handle on one registered variable endpoint with its own
// value buffer. Moving an accessor moves the registration; a default-constructed accessor
// belongs to no variable (writes do nothing, reads return at once).
//
// Threads: an accessor has no lock; one thread at a time uses it, and which one follows the
// application's life cycle (Application.h):
//   - until run() has started the module threads: the thread that owns the application. It builds
//     and moves accessors, calls startWithoutInitialValue() and shareReceivedValues(), and runs
//     every module's prepare(), whose writes become initial values;
//   - while the application runs: only the thread of the application module that owns the
//     accessor (directly or through its variable groups), in mainLoop() and what it calls. Using
//     another module's accessor, or handing one to a helper thread, races with that thread; pass
//     values instead. read() blocks this thread until a value arrives or shutdown() interrupts it;
//   - after shutdown() has returned: the owning thread again (tests may look at the last values).
// The control system and the TestFacility never touch a module's accessors: they read and write
// the variable's own process variable, which is safe from any thread.
#pragma once

#include "Corvane/Exception.h"
#include "Corvane/TransferElementID.h"
#include "Corvane/VariableNetworkNode.h"
#include "Corvane/VersionNumber.h"
#include "Corvane/detail/Nodes.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace Corvane {

  class Module;

  namespace detail {
    /// Registers an accessor node with its owner; throws logic_error for an invalid name.
    void registerAccessor(AccessorNode& node, Module* owner);
  } // namespace detail

  template<class T>
  class AccessorBase {
   public:
    using value_type = T;

    AccessorBase() : _node(std::make_unique<detail::TypedAccessorNode<T>>(1)) {}
    AccessorBase(AccessorBase&&) noexcept = default;
    AccessorBase& operator=(AccessorBase&&) noexcept = default;

    /// Push input: waits for the next value. Poll input: takes the newest value.
    void read() { _node->read(); }
    bool readNonBlocking() { return _node->readNonBlocking(); }
    bool readLatest() { return _node->readLatest(); }
    /// Sends the current value to every reader. Returns true when data was lost (never here:
    /// losses are counted at the receiving queues).
    bool write() { return _node->write(false); }
    /// Like write(), but the buffer may be handed on without a copy; its content is undefined
    /// afterwards.
    bool writeDestructively() { return _node->write(true); }

    /// The value last read is a control-system write that waits for this module's verdict (and maybe other
    /// modules'): a request for the module to take or refuse, not yet in force.
    bool lastReadWasRequest() const { return _node->heldRequest != nullptr; }

    /// This input with write-back decides about the control system's writes: they reach the module as requests
    /// before they are in force, and it states a verdict on each (acceptRequest(), refuseRequest(), or a
    /// write-back of another value, which refuses it). A rule of a UserInputValidator that watches the input
    /// makes it decide too. Call before the application runs (in the constructor or prepare()).
    void decideRequests() { _node->decidesRequests = true; }
    /// This output with read-back asks its readers for verdicts: each write is a request to the readers that
    /// decide about requests (as a control-system write is), in force for everybody once each of them accepted it.
    /// The answer comes back through the read-back, with the write's version: the value written when taken, the
    /// value in force when a reader refused it; a write that a later one superseded gets none. Takes effect for the
    /// writes after the call: a module calls it once its readers run (its start values go out as they are, and a
    /// reader that waits for a value in force before it starts would wait for ever for a request).
    void askVerdicts() { _node->asksVerdicts = true; }
    /// The module takes the request it read last (see lastReadWasRequest()); once every deciding module took
    /// it, it is in force. Does nothing when the value read last was no request or its decision is made.
    void acceptRequest() { _node->acceptRequest(); }
    /// The module refuses the request it read last, for `reason`: the value in force stays, the writer is
    /// answered with it and the reason, and the other modules that took the request get the value in force back.
    /// The accessor keeps the refused value: a module that uses it restores its own copy.
    void refuseRequest(const std::string& reason) { _node->refuseRequest(reason); }

    VersionNumber getVersionNumber() const { return _node->version; }
    DataValidity dataValidity() const { return _node->validity; }
    /// Validity that the next writes carry (the module's validity can still make them faulty).
    void setDataValidity(DataValidity validity) { _node->ownValidity = validity; }
    TransferElementID getId() const { return _node->id; }

    /// The absolute path (the declared name when the accessor has no owner).
    std::string getName() const { return _node->path(); }
    std::string getUnit() const { return _node->unit; }
    std::string getDescription() const { return _node->description; }
    std::size_t getNElements() const { return _node->readable().size(); }
    bool isReadable() const { return !_node->isFeeding() || _node->direction.withReturn; }
    bool isWriteable() const { return _node->isFeeding() || _node->direction.withReturn; }

    /// What feeds this accessor's variable, for messages: "register <path> of device <alias> (<map
    /// file>:<line>)", a module's output, "control system". Empty before the application is connected.
    std::string describeFeeder() const { return _node->describeFeeder(); }

    /// The ranges of the consumers of this accessor's variable that do not take every value (device
    /// registers with their fixed-point or single-precision range), for writers that refuse a value
    /// such a consumer would saturate. Empty before the application is connected.
    std::vector<ValueRange> consumerRanges() const { return _node->consumerRanges(); }

    /// This input takes values only within `range` (an angle whose cosine would not be finite, a
    /// scale beyond what its tables hold): writers see the range among consumerRanges(), and the
    /// control system refuses a write beyond it at once, naming range.what(). The module still
    /// guards its computation (a value may come from a file or another module). Call before the
    /// application is initialised; a later call replaces the range.
    void acceptOnly(ValueRange range) { _node->acceptedRange = std::move(range); }

    /// States the range that this input's rules hold its variable to (StatedRange.h), for the control
    /// system's readers: their display and control limits. Decides nothing about writes. Call in the
    /// module's constructor, before the application is initialised (logic_error after), so that the
    /// adapters and the generated name lists see it; ranges of several calls all hold.
    void stateRange(StatedRange range) {
      if(_node->isConnected()) {
        throw logic_error("A range of " + _node->path() + " is stated after the application was initialised: "
            "state it in the module's constructor");
      }
      _node->statedRanges.push_back(std::move(range));
    }

    /// Tells the control system why this input (or output with read-back) keeps another value than
    /// the one of the write it took last: the rule that the write broke. The answer to that write
    /// carries the reason beside the value kept. Call before the set-back write (or refuseRequest())
    /// that refuses the write, while handling it.
    void explainSetBack(const std::string& reason) { _node->explainSetBack(reason); }

    /// Number of buffers of the receive queue: its length plus the reader's own buffer.
    std::size_t getNumberOfBuffers() const { return _node->channel ? _node->channel->queueLength() + 1 : 1; }

    /// The module's main loop starts without waiting for this input's first value (an input
    /// whose feeder may write for the first time much later, such as the trigger of a DAQ mode
    /// that is not active yet). Its first value then arrives like any other.
    void startWithoutInitialValue() { _node->needsInitialValue = false; }

    /// Reads of this input keep the sender's value itself, shared with the control system and
    /// the other readers, instead of a copy: reading through const access (value(), const data(),
    /// const iteration) costs nothing, and the first non-const access copies the value into the
    /// accessor's own buffer. For large arrays that a module only reads. A reference or pointer
    /// taken from the accessor shows the value of the read before it was taken: take it anew after
    /// each read. Call before the application is initialised.
    void shareReceivedValues() { _node->sharesReceivedValues = true; }

    /// This input only records what it receives (a recorder's input) and acts on no value: a
    /// configuration key that it reads besides inputs with write-back stays an operator setting.
    void onlyRecord() { _node->onlyRecords = true; }

    VariableNetworkNode getNode() const { return VariableNetworkNode(_node.get()); }
    operator VariableNetworkNode() const { return getNode(); }
    detail::AccessorNode* accessorNode() const { return _node.get(); }

   protected:
    AccessorBase(Module* owner, const std::string& name, VariableDirection direction, const std::string& unit,
        std::size_t nElements, UpdateMode mode, const std::string& description,
        const std::unordered_set<std::string>& tags)
    : _node(std::make_unique<detail::TypedAccessorNode<T>>(nElements)) {
      _node->name = name;
      _node->unit = unit;
      _node->description = description;
      _node->tags = tags;
      _node->direction = direction;
      _node->mode = mode;
      detail::registerAccessor(*_node, owner);
    }

    std::vector<T>& buffer() { return _node->writable(); }
    const std::vector<T>& buffer() const { return _node->readable(); }

    std::unique_ptr<detail::TypedAccessorNode<T>> _node;
  };

} // namespace Corvane
