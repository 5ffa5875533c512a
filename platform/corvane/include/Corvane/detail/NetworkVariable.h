// One process variable of the connected network: a path with exactly one feeder and any number
// of consumers. A write by one participant reaches every other participant that receives.
//
// A control-system write to a variable about which modules decide (the feeding output with read-back,
// consumers with write-back that decide about requests) is a request (sendRequest(), WriteRequest.h):
// it reaches only those modules at first, each states its verdict (stateVerdict(): accept, or refuse
// with a reason; a set-back write is a refusal), and everybody else (the control system's own channel
// with its readers, subscribers and the settings file, the recorder, other consumers) gets it in the
// same step, under the send lock, in which the last verdict makes it the value in force and its answer
// is frozen. One refusal answers it "set back" with the value in force, which the deciding modules
// that took it get back. A value that a module refuses is never in force. A newer request supersedes
// the one that waits at once, so at most one request of a variable waits, whatever the load.
#pragma once

#include "Corvane/Types.h"
#include "Corvane/ValueHandle.h"
#include "Corvane/ValueRange.h"
#include "Corvane/VersionNumber.h"
#include "Corvane/detail/Channel.h"
#include "Corvane/detail/WriteRequest.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Corvane {
  class Application;
}

namespace Corvane::detail {

  struct AccessorNode;
  class NetworkVariable;
  template<class T>
  class SnapshotPool;

  /// A participant that is not a module accessor: a configuration value, a constant, a device
  /// register. Feeders send through the variable after connection; consumers provide a channel.
  class ExternalEndpoint {
   public:
    virtual ~ExternalEndpoint() = default;

    std::string path;
    DataType type{DataType::int32};
    std::size_t nElements{1};
    std::string unit, description;
    std::unordered_set<std::string> tags;
    /// What this is, for error messages ("configuration value in file.xml:12").
    std::string what;
    /// 0 when it does not feed; otherwise the feeder precedence (lower wins): 1 device register,
    /// 2 configuration value, 3 constant.
    int feederRank{0};
    static constexpr int configurationRank = 2;
    bool consumes{false};

    /// Channel that receives values written to the variable (consumers only).
    virtual std::shared_ptr<ReceiveChannel> makeReceiver(Application&) { return nullptr; }
    /// Called once the variable exists; feeders keep it to send.
    virtual void connected(NetworkVariable* var, std::size_t index) {
      variable = var;
      participant = index;
    }
    /// Sends the value that consumers hold before the threads start (configuration, constants).
    virtual void sendInitialValue() {}
    /// Called once every variable of the application is connected (the participants of the
    /// endpoint's variable are final then).
    virtual void networkComplete() {}
    /// True when this endpoint feeds its variable.
    bool isFeeder() const;
    /// The values this consumer takes without saturating them (a device register's range), or
    /// nullopt when it takes every value of its type.
    virtual std::optional<ValueRange> acceptedRange() const { return std::nullopt; }

    /// The connected variable (owned by the network, which outlives every endpoint's use).
    NetworkVariable* variable{nullptr};
    std::size_t participant{0};
  };

  /// An endpoint with a fixed value: configuration values and constants.
  template<class T>
  class ValueEndpoint : public ExternalEndpoint {
   public:
    explicit ValueEndpoint(std::vector<T> value_) : value(std::move(value_)) {
      type = dataTypeOf<T>();
      nElements = value.size();
    }
    void sendInitialValue() override;
    std::vector<T> value;
  };

  struct Participant {
    AccessorNode* accessor{nullptr};
    std::shared_ptr<ExternalEndpoint> endpoint;
    bool isControlSystem{false};
    std::shared_ptr<ReceiveChannel> receiver;
    bool canSend{false};
    std::string describe() const;
  };


  class NetworkVariable : public std::enable_shared_from_this<NetworkVariable> {
   public:
    std::string path;
    DataType type{DataType::int32};
    std::size_t nElements{1};
    std::string unit, description;
    std::unordered_set<std::string> tags;
    std::vector<Participant> participants;
    /// Index of the feeding participant; the control system when no module or endpoint feeds.
    std::size_t feeder{0};
    std::optional<std::size_t> controlSystem;
    /// Values may also flow from write-back inputs and the control system.
    bool bidirectional{false};
    /// A write of the control system reaches only the feeding output's read-back (not even the
    /// control system's own channel): everybody else sees what the feeding module then writes.
    bool controlSystemWritesReachFeederOnly{false};

    std::mutex sendMutex;

    bool isFedByControlSystem() const { return controlSystem && feeder == *controlSystem; }
    /// Whether the configuration file feeds the variable.
    bool isFedByConfiguration() const;

    /// The ranges of the consuming endpoints that take values only within them (device registers).
    std::vector<ValueRange> consumerRanges() const;

    /// Whether participant `i` decides about a request of participant `from` (the control system): the feeding
    /// module, and the push consumers with write-back that decide about requests (AccessorNode::decidesRequests).
    /// The control system's writes that reach only the feeder are decided by the feeder alone.
    bool decides(std::size_t i, std::size_t from) const;

    /// Why the consuming modules refuse a value written by the control system (their write checks,
    /// joined with "; "), or "" when they take it.
    std::string writeRefusal(VectorRef value) const;

    /// A scalar value as the reasons show it ("" for arrays and for values of no data).
    static std::string scalarText(VectorRef value);

    /// Delivers `data` (the writer's vector) to every participant but `from`; a write of
    /// the control system reaches its own channel too, or only the feeder's read-back where the
    /// variable says so. On a variable with several senders the
    /// deliveries of one write are not interleaved with another's, so every participant sees the
    /// writes in the same order, and the last write is the value that every participant ends with.
    /// A module never writes over a value it has not seen: when a value newer than the one its
    /// accessor holds waits for it (another participant's write that arrived while the module published its
    /// start value, corrected a setting or computed from other inputs), its write is not sent, nobody
    /// receives it, and the module reads the waiting value next and decides about it. Where only
    /// requests wait unseen (control-system writes that reached only the modules deciding about them,
    /// which nobody else saw), the write goes out and the requests keep waiting for the module.
    /// Otherwise the values still waiting for the writing module are older than its write and are
    /// dropped. A module that writes while it holds an undecided request of the variable states its
    /// verdict so (writeAsVerdict()): the feeding output's write is its answer (taken when it is the
    /// request's value, else set back), a deciding consumer's write of another value is a set-back, and
    /// one of the request's own value accepts it. Returns whether the writer's accessor is current:
    /// nothing it has not seen waits for it any more.
    bool send(std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive);

    /// A write of the control system (`from`): a request to the modules deciding about it, as described at the
    /// top, which supersedes the request that waits. Where no running module decides it is sent as send()
    /// does and answered at once. Returns the write's record, whose answer the caller reads once it is decided.
    std::shared_ptr<WriteRequest> sendRequest(
        std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity);
    /// sendRequest() with sendMutex held.
    std::shared_ptr<WriteRequest> sendRequestLocked(
        std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity);

    /// Sends the start value of the control system (`from`) that the deciding modules do not start from (a restored
    /// setting) as a request, like a client's write: `inForce` (the value they start from) goes into force for
    /// everybody but them, and `requested` reaches them as a request, which goes into force once all of them accepted
    /// it. Returns false, having sent nothing, where no module decides.
    bool startAsRequest(std::size_t from, const SharedValue& inForce, const SharedValue& requested);

    /// The verdict of participant `from` on `request` (see the top); ignored once the request is decided or
    /// when the participant does not decide about it. `reason` is the refusal's. Takes sendMutex.
    void stateVerdict(std::size_t from, const std::shared_ptr<WriteRequest>& request, bool accept, std::string reason);

    /// The value of the request that waits for its decision, empty when none waits. Takes sendMutex.
    SharedValue newestRequest();
    /// The value in force as the control system reads it (empty before the first one). Caller holds sendMutex.
    SharedValue valueInForceLocked() const;
    /// The same, taking sendMutex.
    SharedValue valueInForceShared();

    /// Delivers like send(), without the rule on values waiting for the writer: the caller holds
    /// sendMutex and has dealt with them (AccessorNode::writeRebased). A module's write leaves the request that
    /// waits as it is; the control system's supersedes it.
    void sendLocked(
        std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive);
    /// The request that waits for its decision, null when none does. Caller holds sendMutex.
    const std::shared_ptr<WriteRequest>& waitingRequest() const { return _request; }
    /// Answers `request`, which a module's write replaces (a change based on it, see AccessorNode::writeRebased),
    /// as superseded by the value now in force, or as set back when the module explained a refusal of it
    /// (AccessorNode::explainSetBack). Caller holds sendMutex, after the write was delivered.
    void supersedeByModule(const std::shared_ptr<WriteRequest>& request, std::size_t by);

    /// The value that every participant received last, as a number: the last write of the feeder,
    /// of a write-back input or of the control system, but not a request that reached only the
    /// feeding module. Kept for numeric scalars of bidirectional variables; nullopt before the first
    /// value. Caller holds sendMutex.
    std::optional<double> valueInForce() const { return _valueInForce; }

    /// The value the variable starts with where it is known before any module runs: a configuration
    /// value's or a constant's (sent when the network is connected), the control system's initial value
    /// once it is chosen (ControlSystem::resolveInitialValues). Empty for what a module or a device gives.
    /// Written and read by the thread that owns the application, before the tasks start.
    SharedValue startValue;

   private:
    /// Delivers `data` to every participant that receives but `from` (which gets it only with
    /// `toSender`) and those that `skipped` marks. Caller holds sendMutex where there are several senders.
    void deliver(std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity,
        bool destructive, bool toSender, const std::vector<bool>* skipped);
    /// A new record of the control system's write, numbered in arrival order. Caller holds sendMutex.
    std::shared_ptr<WriteRequest> makeRequest(VectorRef data, const VersionNumber& version, DataValidity validity);
    /// Answers `request` with `decision`, the value now in force and `reason`, and forgets it if it waits.
    /// Caller holds sendMutex.
    void answer(const std::shared_ptr<WriteRequest>& request, WriteRequest::Decision decision, std::string reason);
    /// Takes the queued item of `request` out of the channels of the modules that have not taken it, and
    /// gives the value in force back to those that did (but `except`). Caller holds sendMutex.
    void withdraw(const WriteRequest& request, std::optional<std::size_t> except, bool giveBackValueInForce);
    /// Puts `request` into force: every participant but its deciders gets it, and it is answered taken.
    void putIntoForce(const std::shared_ptr<WriteRequest>& request);
    /// A module's write (`data`) while it holds `request` undecided: its verdict (see send()). Caller holds sendMutex.
    bool writeAsVerdict(std::size_t from, const std::shared_ptr<WriteRequest>& request, VectorRef data,
        const VersionNumber& version, DataValidity validity, bool destructive);
    /// The reason the framework gives for a refusal without one: the module that kept the value in force.
    std::string defaultRefusalReason(std::size_t by) const;
    /// The value in force as the answers show it ("" for an array or no value). Caller holds sendMutex.
    std::string inForceText() const;
    /// Decider `d`'s acceptance of `request`, which goes into force once every decider accepted it. Caller holds
    /// sendMutex.
    void acceptBy(const std::shared_ptr<WriteRequest>& request, std::size_t d);
    /// Answers the request that waits, if any, as replaced by a later write (shown as `laterText`, "" for an array)
    /// and withdraws it from the deciders. Caller holds sendMutex.
    void supersedeWaitingRequest(const std::string& laterText);
    /// The name of the module of participant `p` as the answers show it (the participant's description otherwise).
    std::string nameOf(std::size_t p) const;

    enum class WriterView {
      current,           ///< nothing unseen waits (what waited is dropped): the write goes out
      unseenValueWaits,  ///< the write is not sent
      unseenRequestWaits ///< the write goes out, the request waits for the module
    };
    /// What waits for module participant `from` as it writes `version`; drops the values in force
    /// that it has seen (requests to a feeding module stay). Caller holds sendMutex.
    WriterView settleWaitingValues(std::size_t from, const VersionNumber& version);

    /// A snapshot of `data` for the channels that share snapshots: the writer's buffer when it
    /// gives it up (it gets a recycled one of the same length back), a copy otherwise.
    template<class T>
    std::shared_ptr<ControlSystemValue<T>> makeSnapshot(
        std::vector<T>& data, bool take, const VersionNumber& version, DataValidity validity);

    template<class T>
    using PoolPointer = std::shared_ptr<SnapshotPool<T>>;
    /// Takes the pool of T's snapshots, making it on first use.
    template<class T>
    std::shared_ptr<SnapshotPool<T>> poolOf();

    std::optional<double> _valueInForce;
    /// The request that waits for its decision (at most one); under sendMutex.
    std::shared_ptr<WriteRequest> _request;
    /// Arrival number of the control system's last write; under sendMutex.
    std::uint64_t _requestSequence{0};

    // Pools of snapshots, one per type that senders of the variable write (usually one).
    std::mutex _poolMutex;
    std::vector<ValueHandle<PoolPointer>> _pools;
  };

  template<class T>
  void ValueEndpoint<T>::sendInitialValue() {
    if(!variable) return;
    auto start = std::make_shared<ControlSystemValue<T>>();
    start->data = value;
    variable->startValue = std::shared_ptr<const ControlSystemValue<T>>(std::move(start));
    auto copy = value;
    variable->send(participant, &copy, VersionNumber{}, DataValidity::ok, true);
  }

} // namespace Corvane::detail
