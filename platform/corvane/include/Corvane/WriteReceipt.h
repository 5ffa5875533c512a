// What became of one write of the control system into the application: whether every module that
// decides about the written value has taken it and answered it, and why another value is in force:
// the reason the module that kept it gave, else the framework's own (the module and the value it
// kept, or the later write that replaced this one), so that no set-back goes without a reason.
//
// The modules that decide are the one that feeds a variable whose writes reach only it (an output
// with read-back: it takes the write and publishes the value in force) and the consumers that may
// send a value back (push inputs with write-back, which set back a value their rules refuse). A
// poll input decides nothing at the write: its module reads it when it needs it (on a command,
// another trigger), and the written value is in force at once. A module has answered a write once
// it has taken the written value (or a newer value of the same variable, which supersedes it) and
// has come back to wait for its next input or to sleep: every value it sent in answer has reached
// the control system by then. A module that publishes a value derived
// from the write (of the write's version) to modules that may refuse it in turn passes the
// decision on: the write is answered once they have answered that value too (AnswerTracking). A
// module that has not started yet or is busy answers later or never: the caller bounds its wait; one
// whose task has ended counts as having answered. Where modules decide, the written value is in force
// (latestValue() and every other reader) only once they have answered it without setting it back
// (detail/NetworkVariable.h): a receipt is answered once that happened, or once it was set back.
//
// Thread-safe: isAnswered() and setBackReason() take the locks they need; a receipt may be kept
// and asked from any thread while the application runs.
#pragma once

#include "Corvane/VersionNumber.h"

#include <memory>
#include <string>

namespace Corvane {

  namespace detail {
    class NetworkVariable;
    class AnswerTracking;
  } // namespace detail

  class WriteReceipt {
   public:
    /// The receipt of a write that no module decides about: the written value is in force at once.
    WriteReceipt() = default;
    /// `tracking` null: no module decides about the write. `writtenText`: the written scalar as
    /// detail::NetworkVariable::scalarText() gives it ("" for arrays).
    WriteReceipt(std::shared_ptr<detail::NetworkVariable> variable, VersionNumber version,
        std::shared_ptr<detail::AnswerTracking> tracking, std::string writtenText = {});

    /// Whether a module decides about the written value.
    bool needsDecision() const { return _tracking != nullptr; }
    /// Whether every deciding module has answered the write (true when none decides).
    bool isAnswered() const;
    /// Why the value in force is not the written one: as the module that kept it said
    /// (AccessorBase::explainSetBack), else the framework's own words, which name the module and the value
    /// it kept, or the later write that replaced this one. "" when the written value is in force.
    std::string setBackReason() const;
    /// The version the write carried.
    const VersionNumber& version() const { return _version; }

   private:
    std::shared_ptr<detail::NetworkVariable> _variable;
    VersionNumber _version{nullptr};
    std::shared_ptr<detail::AnswerTracking> _tracking;
    std::string _writtenText;
  };

} // namespace Corvane
