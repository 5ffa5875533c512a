// Receiving ends of process variables.
//
// Every participant of a variable that receives values owns one channel:
//  - pushQueue: bounded queue (length + the reader's buffer); a write into a full queue replaces
//    the oldest queued value, so the newest always arrives, and counts one lost transfer;
//  - latest: keeps only the newest value (poll inputs, read-back channels, the control system),
//    never counts a loss.
// Latest channels of the writer's own type, and push queues whose reader shares received values,
// hold one immutable snapshot of each value, made once per write (see NetworkVariable::send): a
// reader copies it into its own buffer when it reads, or keeps referring to it when it shares.
// Values are converted to the channel's type on delivery. Buffers are recycled, and a value that
// the writer gives up (destructive write) is moved, not copied, into the last same-typed channel.
#pragma once

#include "Corvane/ControlSystemValue.h"
#include "Corvane/Conversion.h"
#include "Corvane/Types.h"
#include "Corvane/ValueHandle.h"
#include "Corvane/VersionNumber.h"
#include "Corvane/WakeUpBatch.h"
#include "Corvane/detail/Scheduler.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvane::detail {

  class ReceiveChannel {
   public:
    enum class Kind { pushQueue, latest };

    ReceiveChannel(Kind kind, std::size_t queueLength, std::shared_ptr<Inbox> inbox, DataType type, std::size_t n)
    : _kind(kind), _queueLength(kind == Kind::latest ? 1 : queueLength), _inbox(std::move(inbox)), _type(type),
      _nElements(n) {}
    virtual ~ReceiveChannel() = default;

    /// Puts a value into the channel. `source` is the writer's vector; when `mayTake` is set its
    /// buffer may be swapped out (the writer gets a recycled one back).
    virtual void deliver(VectorRef source, bool mayTake, const VersionNumber& version, DataValidity validity) = 0;

    /// Whether the channel keeps shared snapshots of values of its own type.
    virtual bool takesSnapshots() const { return false; }
    /// Puts a shared snapshot of the channel's type into the channel; nobody changes it any more (the
    /// control system's channel, which gets it first, sets its sequence).
    virtual void deliverSnapshot(const SnapshotHandle& /*snapshot*/) {}

    /// Number of queued values. Caller holds the inbox mutex.
    virtual std::size_t size() const = 0;
    /// Arrival sequence of the oldest queued value. Caller holds the inbox mutex; size() > 0.
    virtual std::uint64_t headSequence() const = 0;
    /// Drops every queued value (used when an accessor is read "latest" through its poll form).
    virtual void clear() = 0;
    /// Version of the newest queued value; null when none is queued or the channel keeps no
    /// versions. Caller holds the inbox mutex.
    virtual VersionNumber newestVersion() const { return VersionNumber{nullptr}; }
    /// Like newestVersion(), of the queued values that are not requests (see `deliveringRequest`).
    virtual VersionNumber newestVersionInForce() const { return newestVersion(); }
    /// Drops every queued value but the control system's requests (see `deliveringRequest`). Caller holds
    /// the inbox mutex.
    virtual void dropValuesInForce() { clear(); }

    /// Set by the variable, under its send lock, while it delivers a control-system write that reaches only
    /// the modules that decide about it (the feeding module's read-back, or the consumers with write-back):
    /// the value is theirs to take or refuse, not yet the variable's value, and the channel marks it so.
    bool deliveringRequest{false};

    /// Arrival sequence of the newest value delivered (0 before the first). Caller holds the inbox mutex.
    std::uint64_t deliveredSequence() const { return _deliveredSequence; }
    /// Whether the reader has taken (or dropped) the value that arrived as `sequence`. Caller holds the inbox mutex.
    bool hasTaken(std::uint64_t sequence) const { return _takenSequence >= sequence; }
    /// Whether the value that arrived as `sequence` (or a newer one of this channel, which
    /// supersedes it) has been taken or dropped, and the reader's task has called wait() since:
    /// it has handled the value and answered it, if at all, with its writes. Caller holds the
    /// inbox mutex.
    bool hasAnswered(std::uint64_t sequence) const {
      return sequence <= _answeredSequence || (_takenSequence >= sequence && _inbox->waits > _takenInWait);
    }

    Inbox& inbox() { return *_inbox; }
    const std::shared_ptr<Inbox>& inboxPtr() const { return _inbox; }
    Kind kind() const { return _kind; }
    DataType type() const { return _type; }
    std::size_t nElements() const { return _nElements; }
    std::size_t queueLength() const { return _queueLength; }
    std::uint64_t lostTransfers() const { return _lost.load(std::memory_order_relaxed); }

   protected:
    Kind _kind;
    std::size_t _queueLength;
    std::shared_ptr<Inbox> _inbox;
    DataType _type;
    std::size_t _nElements;
    std::atomic<std::uint64_t> _lost{0};
    /// Book-keeping for hasAnswered(), under the inbox mutex.
    std::uint64_t _deliveredSequence{0};
    std::uint64_t _takenSequence{0};
    std::uint64_t _takenInWait{0};
    /// Taken before a wait that has passed: answered for good, whatever is taken later.
    std::uint64_t _answeredSequence{0};

    /// Notes that the values up to arrival `sequence` are taken or dropped. Caller holds the inbox mutex.
    void noteTaken(std::uint64_t sequence) {
      if(_inbox->waits > _takenInWait) _answeredSequence = _takenSequence;
      _takenSequence = std::max(_takenSequence, sequence);
      _takenInWait = _inbox->waits;
    }
  };

  /// Counts `n` elements of T copied by the transport (arrays of numbers only).
  template<class T>
  void countCopy(std::size_t n) {
    if constexpr(std::is_arithmetic_v<T>) bytesCopied().fetch_add(n * sizeof(T), std::memory_order_relaxed);
  }

  /// Puts a delivered value into `buffer` (of the receiver's type T): the writer's buffer is
  /// swapped in when it may be taken and has the same type, copied otherwise, converted when the
  /// types differ. Returns true when a conversion could not represent a value (faulty).
  template<class T>
  bool fillBuffer(std::vector<T>& buffer, VectorRef source, bool mayTake) {
    bool faulty = false;
    source.visit([&](auto& in) {
      using S = typename std::decay_t<decltype(in)>::value_type;
      if constexpr(std::is_same_v<S, T>) {
        if(mayTake) {
          if(buffer.size() != in.size()) buffer.resize(in.size());
          buffer.swap(in);
        }
        else {
          buffer.assign(in.begin(), in.end());
          countCopy<T>(in.size());
        }
      }
      else if constexpr(std::is_arithmetic_v<S> && std::is_floating_point_v<T>) {
        // every number has a nearest floating-point value: a plain loop that the compiler vectorises
        buffer.resize(in.size());
        const S* from = in.data();
        T* to = buffer.data();
        for(std::size_t i = 0, n = in.size(); i < n; ++i) to[i] = static_cast<T>(from[i]);
      }
      else if constexpr(isConvertible<S, T>()) {
        buffer.resize(in.size());
        for(std::size_t i = 0; i < in.size(); ++i) buffer[i] = convertValue<T>(in[i], faulty);
      }
    });
    return faulty;
  }

  template<class T>
  class TypedChannel : public ReceiveChannel {
   public:
    using ReceiveChannel::ReceiveChannel;

    void deliver(VectorRef source, bool mayTake, const VersionNumber& version, DataValidity validity) override {
      std::vector<T> buffer = takeSpare();
      bool faulty = fillBuffer(buffer, source, mayTake) || validity == DataValidity::faulty;
      enqueue(Item{std::move(buffer), version, faulty ? DataValidity::faulty : DataValidity::ok, 0, nullptr,
          deliveringRequest});
    }

    bool takesSnapshots() const override { return _kind == Kind::latest || _acceptsSnapshots; }
    /// A push queue whose reader shares received values takes snapshots too.
    void acceptSnapshots() { _acceptsSnapshots = true; }

    void deliverSnapshot(const SnapshotHandle& snapshot) override {
      std::shared_ptr<const ControlSystemValue<T>> value = snapshot.get<T>();
      auto version = value->version;
      auto validity = value->validity;
      enqueue(Item{{}, version, validity, 0, std::move(value), deliveringRequest});
    }

    /// Takes the oldest value into `buffer` (swapping buffers, or copying a shared snapshot). With
    /// `shared`, a snapshot is kept there instead of copied (and `shared` is reset when the value is
    /// a buffer). `request` tells whether it is a control-system request (deliveringRequest).
    /// Caller holds the inbox mutex.
    bool take(std::vector<T>& buffer, std::shared_ptr<const ControlSystemValue<T>>* shared, VersionNumber& version,
        DataValidity& validity, bool& request) {
      if(_queue.empty()) return false;
      auto& item = _queue.front();
      if(item.snapshot && shared) {
        *shared = std::move(item.snapshot);
      }
      else if(item.snapshot) {
        buffer.assign(item.snapshot->data.begin(), item.snapshot->data.end());
        countCopy<T>(buffer.size());
      }
      else {
        if(shared) shared->reset();
        buffer.swap(item.data);
        if(_spare.size() < _queueLength + 2) _spare.push_back(std::move(item.data));
      }
      version = item.version;
      validity = item.validity;
      request = item.request;
      noteTaken(item.sequence);
      _queue.pop_front();
      return true;
    }

    std::size_t size() const override { return _queue.size(); }
    std::uint64_t headSequence() const override { return _queue.front().sequence; }
    void clear() override {
      if(!_queue.empty()) noteTaken(_queue.back().sequence);
      _queue.clear();
    }
    VersionNumber newestVersion() const override {
      return _queue.empty() ? VersionNumber{nullptr} : _queue.back().version;
    }
    VersionNumber newestVersionInForce() const override {
      auto item = std::find_if(_queue.rbegin(), _queue.rend(), [](const Item& queued) { return !queued.request; });
      return item == _queue.rend() ? VersionNumber{nullptr} : item->version;
    }
    void dropValuesInForce() override {
      // the dropped values count as handled, up to the oldest request that stays for the reader
      std::uint64_t dropped = 0;
      std::uint64_t firstKept = std::numeric_limits<std::uint64_t>::max();
      for(const auto& item : _queue) {
        if(item.request) firstKept = std::min(firstKept, item.sequence);
        else dropped = std::max(dropped, item.sequence);
      }
      std::erase_if(_queue, [](const Item& item) { return !item.request; });
      if(dropped > 0) noteTaken(std::min(dropped, firstKept - 1));
    }

   private:
    struct Item {
      std::vector<T> data; // unless the value is a shared snapshot
      VersionNumber version;
      DataValidity validity;
      std::uint64_t sequence;
      std::shared_ptr<const ControlSystemValue<T>> snapshot;
      bool request{false};
    };

    void enqueue(Item item) {
      {
        std::lock_guard lock(_inbox->mutex);
        if(_queue.size() >= _queueLength) {
          if(!_queue.front().snapshot && _spare.size() < _queueLength + 2) {
            _spare.push_back(std::move(_queue.front().data));
          }
          _queue.pop_front();
          if(_kind == Kind::pushQueue) {
            _lost.fetch_add(1, std::memory_order_relaxed);
            _inbox->scheduler->lostTransfers.fetch_add(1, std::memory_order_relaxed);
          }
        }
        item.sequence = ++_inbox->sequence;
        _deliveredSequence = item.sequence;
        _queue.push_back(std::move(item));
        _inbox->scheduler->touch();
        // a thread that waits for something this value does not give stays asleep
        if(!_inbox->wakesFor()) return;
      }
      WakeUpBatch::wake(*_inbox);
    }

    std::vector<T> takeSpare() {
      std::lock_guard lock(_inbox->mutex);
      if(_spare.empty()) return std::vector<T>(_nElements);
      auto buffer = std::move(_spare.back());
      _spare.pop_back();
      return buffer;
    }

    std::deque<Item> _queue;
    std::vector<std::vector<T>> _spare;
    bool _acceptsSnapshots{false};
  };

} // namespace Corvane::detail
