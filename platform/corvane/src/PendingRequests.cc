#include "Corvane/detail/PendingRequests.h"

#include "Corvane/detail/NetworkVariable.h"

#include <algorithm>

namespace Corvane::detail {

  void PendingRequests::add(const std::shared_ptr<NetworkVariable>& variable) {
    std::lock_guard lock(_mutex);
    auto known = std::ranges::find_if(_variables, [&](const auto& held) { return held.lock() == variable; });
    if(known == _variables.end()) _variables.push_back(variable);
    _count.store(_variables.size(), std::memory_order_release);
  }

  void PendingRequests::settle() {
    std::vector<std::shared_ptr<NetworkVariable>> holding;
    {
      std::lock_guard lock(_mutex);
      for(const auto& held : _variables)
        if(auto variable = held.lock()) holding.push_back(std::move(variable));
    }
    // outside the registry's lock: a variable's send lock comes first where both are taken
    std::vector<NetworkVariable*> settled;
    for(const auto& variable : holding)
      if(!variable->settleRequests()) settled.push_back(variable.get());
    std::lock_guard lock(_mutex);
    std::erase_if(_variables, [&](const auto& held) {
      auto variable = held.lock();
      if(!variable) return true;
      // a variable that got a new request since it was settled stays
      return std::ranges::find(settled, variable.get()) != settled.end() && !variable->holdsRequests();
    });
    _count.store(_variables.size(), std::memory_order_release);
  }

} // namespace Corvane::detail
