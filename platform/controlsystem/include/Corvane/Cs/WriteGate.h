// The one way a client's write enters the application, whatever protocol carried it (HTTP PUT,
// Channel Access WRITE and WRITE_NOTIFY): the variable must be writable, the decoded value must
// pass the write checks (ValueCodec::checkWrite: consumers' ranges and the deciding modules'
// rules), then it is written (ValueCodec::write) and counted. What follows is the station's
// decision, asked without blocking from the PendingWrite:
//  - pending    while a module that decides about the value has not given its verdict (see WriteReceipt);
//  - taken      when every deciding module accepted it: it went into force;
//  - setBack    when a module refused it or a later write superseded it: another value is in force,
//               with the reason the receipt gives.
// Both are read from the write's one record, frozen when the station decided, with the value in force then.
//
// Refusals are RequestError (403 not writable, 400 a broken rule, "...; nothing was written");
// the caller counts them with countRefused() where its protocol reports them.
// Called in the network thread; a PendingWrite may be asked from any thread.
#pragma once

#include "Corvane/Cs/ValueCodec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Corvane::Cs {

  struct WriteCounters {
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> refused{0};
  };

  class WriteGate {
   public:
    enum class Decision { pending, taken, setBack };

    /// A write that was accepted and written; copies share the same write.
    class PendingWrite {
     public:
      PendingWrite(ControlSystemVariable& variable, std::shared_ptr<const AnyVector> written, WriteReceipt receipt)
      : _variable(&variable),
        _written(std::move(written)),
        _receipt(std::move(receipt)) {}

      struct Outcome {
        Decision decision{Decision::pending};
        /// the value in force the decision was judged on (empty while pending)
        SharedValue inForce;
      };
      /// pending until every deciding module answered, then taken or setBack.
      Outcome outcome() const;
      Decision decision() const { return outcome().decision; }
      bool isDecided() const { return _receipt.isAnswered(); }
      const AnyVector& written() const { return *_written; }
      ControlSystemVariable& variable() const { return *_variable; }
      /// Why the value in force is not the written one (setBack only; may be "").
      std::string setBackReason() const { return _receipt.setBackReason(); }
      /// Whether a setBack came from a later write that replaced this one before it was decided, not from a module.
      bool superseded() const { return _receipt.decision() == WriteReceipt::Decision::superseded; }

     private:
      ControlSystemVariable* _variable;
      std::shared_ptr<const AnyVector> _written;
      WriteReceipt _receipt;
    };

    explicit WriteGate(WriteCounters& counters) : _counters(counters) {}

    /// RequestError 403 naming the variable and its feeder when the control system may not write it.
    static void checkWritable(const ControlSystemVariable& variable, const std::string& path);

    /// Checks and writes a decoded value (see above); RequestError when refused, nothing written.
    PendingWrite write(ControlSystemVariable& variable, AnyVector value, const std::string& path);

    void countRefused() { _counters.refused.fetch_add(1, std::memory_order_relaxed); }
    WriteCounters& counters() { return _counters; }

   private:
    WriteCounters& _counters;
  };

} // namespace Corvane::Cs
