// What became of one write of the control system into the application: its record (detail/WriteRequest.h)
// as the modules that decide about the written value answered it.
//
// The modules that decide are the one that feeds a variable whose writes reach only it (an output with
// read-back: it takes the write and publishes the value in force) and the consumers with write-back that
// decide about requests (a UserInputValidator's rules watch them, or the module said so with
// decideRequests()). Each states its verdict: accept, or refuse with a reason (a set-back). The write is
// answered once every one of them accepted it (it is then in force, for every reader at once), once one
// refused it (the value in force stays, with that module's reason), or once a later write of the same
// variable superseded it. A module that has not started yet or is busy answers later or never: the
// caller bounds its wait; only the newest write of a variable waits, so nothing grows with the writes.
// A write that no running module decides about is in force and answered at once.
//
// Thread-safe: the answer is frozen once decided, and may be asked from any thread.
#pragma once

#include "Corvane/ValueHandle.h"
#include "Corvane/VersionNumber.h"

#include <memory>
#include <string>

namespace Corvane {

  namespace detail {
    struct WriteRequest;
  } // namespace detail

  class WriteReceipt {
   public:
    enum class Decision {
      pending,   ///< a deciding module has not given its verdict yet
      taken,     ///< the written value is in force
      setBack,   ///< a deciding module refused it; another value is in force
      superseded ///< a later write of the same variable replaced it before it was decided
    };

    /// The receipt of a value put into force without a request (a start value): nothing to decide.
    WriteReceipt() = default;
    explicit WriteReceipt(std::shared_ptr<const detail::WriteRequest> request);

    /// Whether a module decides about the written value.
    bool needsDecision() const;
    /// Whether the write is decided (true where nothing decides).
    bool isAnswered() const;
    Decision decision() const;
    /// The value in force when the write was decided: the written one when taken (empty while pending, and for
    /// a receipt without a record).
    SharedValue valueInForce() const;
    /// Why the value in force is not the written one: as the module that refused it said
    /// (AccessorBase::explainSetBack, refuseRequest), else the framework's own words, which name the module and
    /// the value it kept, or the later write that replaced this one. "" when taken or pending.
    std::string setBackReason() const;
    /// The version the write carried.
    VersionNumber version() const;

   private:
    std::shared_ptr<const detail::WriteRequest> _request;
  };

} // namespace Corvane
