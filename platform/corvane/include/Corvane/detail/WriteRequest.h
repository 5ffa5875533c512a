// One write of the control system to one variable, from its arrival to its answer.
//
// A write gets a record when it reaches its variable, numbered in arrival order under the variable's
// send lock. Where modules decide about the value (detail/NetworkVariable.h: the feeding output with
// read-back, and the consumers with write-back that decide about requests), it is a request: it
// reaches them first, each of them states its verdict (accept, or refuse with a reason), and the
// variable decides once every verdict is in or one refusal came. The answer is then frozen here:
// what was decided, the value in force when it was decided and why another value is in force. The
// adapters (HTTP, Channel Access, the settings file) read this one record, and nothing else.
//
// Every field but `decided` is guarded by the send lock of the variable until the record is decided;
// afterwards the answer fields never change, and a reader that saw isDecided() reads them without a lock.
#pragma once

#include "Corvane/Types.h"
#include "Corvane/ValueHandle.h"
#include "Corvane/VersionNumber.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::detail {

  struct WriteRequest {
    enum class Verdict { none, accepted, refused };
    enum class Decision {
      taken,      ///< the written value went into force
      setBack,    ///< a deciding module refused it: another value is in force
      superseded  ///< a later write of the same variable arrived before it was decided
    };

    /// Arrival number of the write in its variable (1 for the first).
    std::uint64_t sequence{0};
    /// The written value, as it was written.
    SharedValue value;
    VersionNumber version{nullptr};
    DataValidity validity{DataValidity::ok};
    /// The written scalar as the answers show it ("" for arrays).
    std::string text;
    /// The feeding module whose write this is, when it asked its readers for verdicts (AccessorBase::askVerdicts()):
    /// it gets the answer through its read-back. None for a write of the control system.
    std::optional<std::size_t> origin;

    /// The participants that decide, and each one's verdict (parallel vectors).
    std::vector<std::size_t> deciders;
    std::vector<Verdict> verdicts;
    /// Whether each decider has taken the request from its input (its verdict may still be open).
    std::vector<bool> taken;

    // the answer, frozen once `decided`
    Decision decision{Decision::taken};
    /// The value in force when the request was decided.
    SharedValue inForce;
    /// Why another value is in force ("" when taken).
    std::string reason;

    bool isDecided() const { return decided.load(std::memory_order_acquire); }
    /// Makes the answer known; the caller set the answer fields first and holds the send lock.
    void markDecided() { decided.store(true, std::memory_order_release); }

    /// Index of participant `p` among the deciders, or deciders.size().
    std::size_t deciderIndex(std::size_t p) const {
      std::size_t i = 0;
      while(i < deciders.size() && deciders[i] != p) ++i;
      return i;
    }

   private:
    std::atomic<bool> decided{false};
  };

} // namespace Corvane::detail
