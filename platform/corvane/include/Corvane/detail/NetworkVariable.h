// One process variable of the connected network: a path with exactly one feeder and any number
// of consumers. A write by one participant reaches every other participant that receives.
//
// A control-system write to a variable about which modules decide (consumers with write-back that
// may set a value back) is a request (sendRequest()): it reaches only those modules at first, and
// everybody else (the control system's own channel with its readers, subscribers and the settings
// file, the recorder, other consumers) gets it once every deciding module has taken it and answered
// without setting it back (settleRequests()). A value that a module refuses is never in force.
#pragma once

#include "Corvane/Types.h"
#include "Corvane/ValueHandle.h"
#include "Corvane/ValueRange.h"
#include "Corvane/VersionNumber.h"
#include "Corvane/detail/Channel.h"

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

  class AnswerTracking;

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

    /// Whether participant `i` decides about a value that participant `from` writes: the feeding module
    /// about its consumers' write-backs and about the control system's writes, a consumer with write-back
    /// about everybody else's (it may set the value back). The control system's writes that reach only the
    /// feeder are decided by the feeder alone.
    bool decides(std::size_t i, std::size_t from) const;

    /// Why the consuming modules refuse a value written by the control system (their write checks,
    /// joined with "; "), or "" when they take it.
    std::string writeRefusal(VectorRef value) const;

    /// Notes why a module kept another value than the one of the write of `answered`; reasons noted
    /// for the same write are joined with "; ".
    void noteSetBack(const VersionNumber& answered, const std::string& reason);
    /// Why the value in force is not the one that the write of `version` wrote (`writtenText`, see
    /// scalarText(); "" for arrays): the reason noted for that write or a newer one, else one that names
    /// who sent the value in force, which value that is, and whether it was a later write. "" when the
    /// value in force is that write's own.
    std::string setBackReason(const VersionNumber& version, const std::string& writtenText) const;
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
    /// dropped, with the requests it has taken (see dropRequestsSeenBy()). Returns whether the
    /// writer's accessor is current: nothing it has not seen waits for it any more.
    bool send(std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive);

    /// A write of the control system (`from`) that the modules deciding about it take first: a request
    /// as described at the top, delivered to them alone and followed until they answered it (the
    /// write's AnswerTracking, which the caller holds, is kept meanwhile). Where no running module
    /// decides (or the writes reach the feeder alone) it is sent as send() does.
    void sendRequest(std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity);

    /// Puts the newest request into force once every deciding module has answered it, delivering it to
    /// every participant that has not got it; the requests before it are superseded. A request that a
    /// module answered by a write of its own (a set-back) is gone already. Returns whether requests
    /// still wait. Takes sendMutex.
    bool settleRequests();
    /// Whether requests wait for their decision (without a lock).
    bool holdsRequests() const { return _pendingCount.load(std::memory_order_acquire) > 0; }
    /// The value of the newest request that waits for its decision, empty when none waits. Takes sendMutex.
    SharedValue newestRequest();
    /// Whether the write of `version` still waits for its decision. Takes sendMutex.
    bool isRequestPending(const VersionNumber& version);

    /// Delivers like send(), without the rule on values waiting for the writer: the caller holds
    /// sendMutex and has dealt with them (AccessorNode::writeRebased).
    void sendLocked(
        std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity, bool destructive);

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
    /// A control-system write waiting for the modules that decide about it.
    struct PendingRequest {
      SharedValue value;
      VersionNumber version;
      DataValidity validity;
      std::shared_ptr<AnswerTracking> tracking;
      /// its arrival sequence in each deciding module's channel, which got it at the write (0: not delivered there)
      std::vector<std::uint64_t> arrivals;
    };

    /// Delivers `data` to every participant that receives but `from` (which gets it only with
    /// `toSender`) and those that `skipped` marks. Caller holds sendMutex where there are several senders.
    void deliver(std::size_t from, VectorRef data, const VersionNumber& version, DataValidity validity,
        bool destructive, bool toSender, const std::vector<bool>* skipped);
    /// Forgets the requests that participant `from` has taken and answers with its write (all of them for a
    /// write of the control system, which came after them). Caller holds sendMutex, and calls
    /// publishPendingCount() once the write is delivered.
    void dropRequestsSeenBy(std::size_t from);
    /// Makes the number of waiting requests known to holdsRequests(). Caller holds sendMutex and has
    /// delivered whatever took the place of the requests that are gone.
    void publishPendingCount();
    /// Puts `request` into force. Caller holds sendMutex.
    void putIntoForce(const PendingRequest& request);
    /// Notes, for the answers, that the control system's write of `version` is in force. Caller holds sendMutex.
    void noteInForce(std::size_t from, const std::string& text, const VersionNumber& version);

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

    /// Notes, for the answers to the control system's writes, who sent the value that every participant
    /// received last (`inForce`; else a request to the feeding module), its version and its text.
    void noteSent(std::size_t from, VectorRef data, const VersionNumber& version, bool inForce);
    /// The reason the framework gives where the module gave none (see setBackReason()). Caller holds _noteMutex.
    std::string defaultSetBackReason(const VersionNumber& version) const;

    std::optional<double> _valueInForce;
    /// Requests waiting for their decision, oldest first; under sendMutex.
    std::deque<PendingRequest> _pending;
    std::atomic<std::size_t> _pendingCount{0};
    mutable std::mutex _noteMutex;
    VersionNumber _notedVersion{nullptr};
    std::string _note;
    // the value in force as noteValueInForce() saw it, under _noteMutex
    std::optional<std::size_t> _inForceSender;
    VersionNumber _inForceVersion{nullptr};
    std::string _inForceText;
    // the control system's newest write (a request to the feeding module too)
    VersionNumber _newestWriteVersion{nullptr};
    std::string _newestWriteText;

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
