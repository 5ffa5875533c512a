/*
 * Hands out shares of a pool of free bytes. take subtracts from the pool and returns a Share, or
 * nothing when too few bytes are free. The Share gives its bytes back when it is destroyed or
 * assigned over, and giveBack then runs every callback queued by wait.
 */
#include "Corvane/Cs/ca/CaReceiveBudget.h"

#include <utility>

namespace Corvane::Cs {

  CaReceiveBudget::Share& CaReceiveBudget::Share::operator=(Share&& other) noexcept {
    if(this == &other) return *this;
    // The bytes this share held go back before it takes over the other's, so assigning over a live
    // share does not lose them from the pool.
    if(_budget) _budget->giveBack(_bytes);
    // The source is left without a budget, so its destructor gives nothing back and the bytes are
    // returned once only.
    _budget = std::exchange(other._budget, nullptr);
    _bytes = other._bytes;
    return *this;
  }

  CaReceiveBudget::Share::~Share() {
    if(_budget) _budget->giveBack(_bytes);
  }

  std::optional<CaReceiveBudget::Share> CaReceiveBudget::take(std::size_t bytes) {
    if(bytes > _free) return std::nullopt;
    _free -= bytes;
    return Share(this, bytes);
  }

  void CaReceiveBudget::wait(std::function<void()> resume) { _waiting.push_back(std::move(resume)); }

  void CaReceiveBudget::giveBack(std::size_t bytes) {
    _free += bytes;
    // each waiter tries again; one that still finds no room waits anew, behind the others
    auto waiting = std::exchange(_waiting, {});
    for(auto& resume : waiting) resume();
  }

} // namespace Corvane::Cs
