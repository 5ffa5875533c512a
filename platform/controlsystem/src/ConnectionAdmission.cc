/*
 * Decides whether a new connection may be served and counts the ones held, as entries keyed by an
 * increasing id. A counted entry is either privileged (a loopback client, or one confirmed with
 * the token) or charged to its client address; an entry on probation holds a reserved place until
 * confirm promotes it or it is evicted. When a limit is reached, admit makes room by evicting the
 * idlest eligible entry that is not busy and calling its eviction callback. Slot is a movable
 * handle that releases its entry and forwards busy, idle and activity marks, which feed that
 * ranking.
 */
#include "Corvane/Cs/ConnectionAdmission.h"

#include "Corvane/Cs/ServerOptions.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace Corvane::Cs {

  ConnectionAdmission::Limits ConnectionAdmission::limitsOf(const ServerOptions& options) {
    Limits limits;
    limits.maxConnections = options.maxConnections;
    // Clamping the reserve to the total keeps maxConnections - reservedConnections in admit from
    // going below zero.
    limits.reservedConnections = std::min(options.reservedConnections, options.maxConnections);
    limits.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    limits.tokenRequired = !options.token.empty();
    return limits;
  }

  // Shares the per-address limit and token rule with HTTP connections but has its own total and
  // its own clamped reserve.
  ConnectionAdmission::Limits ConnectionAdmission::webSocketLimitsOf(const ServerOptions& options) {
    auto limits = limitsOf(options);
    limits.maxConnections = options.maxWebSocketConnections;
    limits.reservedConnections = std::min(options.reservedConnections, options.maxWebSocketConnections);
    return limits;
  }

  // Loopback clients face only the total limit and are never charged to an address or put on
  // probation; others face the per-address, shared and total limits in turn, e.g. with 10 total
  // and 2 reserved a ninth shared connection needs an eviction among the shared ones or goes on
  // probation.
  ConnectionAdmission::Decision ConnectionAdmission::admit(const std::string& address, bool loopback) {
    auto any = [](const Entry&) { return true; };
    if(loopback) {
      if(_served >= _limits.maxConnections && !evictIdlest(any)) return {Verdict::serverFull, {}};
      Entry entry;
      entry.privileged = true;
      return {Verdict::admitted, add(std::move(entry))};
    }
    auto ofAddress = [&address](const Entry& e) { return !e.privileged && e.address == address; };
    auto shared = [](const Entry& e) { return !e.privileged; };
    // each test makes room by one eviction at most: an eviction for the address also frees a
    // shared and a served connection
    bool addressFull = fromAddress(address) >= _limits.maxConnectionsPerAddress && !evictIdlest(ofAddress);
    bool sharedFull = !addressFull && sharedServed() >= _limits.maxConnections - _limits.reservedConnections &&
        !evictIdlest(shared);
    bool serverFull = !addressFull && !sharedFull && _served >= _limits.maxConnections && !evictIdlest(any);
    Entry entry;
    entry.address = address;
    if(!addressFull && !sharedFull && !serverFull) return {Verdict::admitted, add(std::move(entry))};

    // The limit that refused is kept and returned as unlessToken, for the message given if the
    // client turns out to hold no token.
    auto refusal = addressFull ? Verdict::addressFull : Verdict::serverFull;
    // Without a token requirement or with no reserve there is nothing a client could prove, so the
    // refusal stands.
    if(!_limits.tokenRequired || _limits.reservedConnections == 0) return {refusal, {}};
    // Probation entries are capped at the reserve: the first one the loop meets is evicted to make
    // room for the new one.
    if(_onProbation >= _limits.reservedConnections) {
      // probation is for a request head that comes at once: the oldest waits longest
      for(auto& [id, held] : _entries) {
        if(!held.onProbation) continue;
        evict(id);
        break;
      }
    }
    entry.onProbation = true;
    return {Verdict::onProbation, add(std::move(entry)), refusal};
  }

  // Stamps the entry with the logical clock; probation entries are counted only in _onProbation,
  // not in _served or per address.
  ConnectionAdmission::Slot ConnectionAdmission::add(Entry entry) {
    entry.lastActive = ++_clock;
    if(entry.onProbation) ++_onProbation;
    else {
      ++_served;
      if(entry.privileged) ++_privilegedServed;
      else ++_perAddress[entry.address];
    }
    auto id = _nextId++;
    _entries.emplace(id, std::move(entry));
    return Slot(*this, id);
  }

  // An unknown id fails, a confirmed one succeeds at once; otherwise the total limit must have
  // room, by evicting any idle entry if needed, and the entry becomes privileged, so it no longer
  // counts against its address or the shared share.
  bool ConnectionAdmission::confirm(std::uint64_t id) {
    auto* entry = find(id);
    if(!entry) return false;
    if(!entry->onProbation) return true;
    if(_served >= _limits.maxConnections && !evictIdlest([](const Entry&) { return true; })) return false;
    entry->onProbation = false;
    entry->privileged = true;
    --_onProbation;
    ++_served;
    ++_privilegedServed;
    return true;
  }

  // An unknown id is ignored, so releasing after an eviction does nothing; an address count
  // reaching zero is erased, keeping _perAddress to addresses with live entries.
  void ConnectionAdmission::release(std::uint64_t id) {
    auto it = _entries.find(id);
    if(it == _entries.end()) return;
    auto& entry = it->second;
    if(entry.onProbation) --_onProbation;
    else {
      --_served;
      if(entry.privileged) --_privilegedServed;
      else if(auto count = _perAddress.find(entry.address); count != _perAddress.end() && --count->second == 0)
        _perAddress.erase(count);
    }
    _entries.erase(it);
  }

  ConnectionAdmission::Entry* ConnectionAdmission::find(std::uint64_t id) {
    auto it = _entries.find(id);
    return it == _entries.end() ? nullptr : &it->second;
  }

  const ConnectionAdmission::Entry* ConnectionAdmission::find(std::uint64_t id) const {
    auto it = _entries.find(id);
    return it == _entries.end() ? nullptr : &it->second;
  }

  // Busy and probation entries are never chosen. The tuple puts completedRequest false before
  // true, then smaller lastActive first: B (never completed, stamp 9) is taken before A
  // (completed, stamp 3); on a tie the first met stays.
  std::optional<std::uint64_t> ConnectionAdmission::idlest(const std::function<bool(const Entry&)>& eligible) const {
    std::optional<std::uint64_t> found;
    const Entry* best = nullptr;
    for(auto& [id, entry] : _entries) {
      if(entry.busy || entry.onProbation || !eligible(entry)) continue;
      // connections that never completed a request first, then the one idle for longest
      auto rank = std::tie(entry.completedRequest, entry.lastActive);
      if(!best || rank < std::tie(best->completedRequest, best->lastActive)) {
        best = &entry;
        found = id;
      }
    }
    return found;
  }

  bool ConnectionAdmission::evictIdlest(const std::function<bool(const Entry&)>& eligible) {
    auto id = idlest(eligible);
    if(!id) return false;
    evict(*id);
    return true;
  }

  // Expects a held id, as idlest and the probation loop give; the callback is moved out before
  // release erases the entry and runs after, when the counts are already updated.
  void ConnectionAdmission::evict(std::uint64_t id) {
    auto callback = std::move(find(id)->evict);
    release(id);
    ++_evicted;
    if(callback) callback();
  }

  std::size_t ConnectionAdmission::fromAddress(const std::string& address) const {
    auto it = _perAddress.find(address);
    return it == _perAddress.end() ? 0 : it->second;
  }

  // The source is left without an admission, so its release does nothing.
  ConnectionAdmission::Slot::Slot(Slot&& other) noexcept
  : _admission(std::exchange(other._admission, nullptr)), _id(std::exchange(other._id, 0)) {}

  ConnectionAdmission::Slot& ConnectionAdmission::Slot::operator=(Slot&& other) noexcept {
    if(this != &other) {
      // Any entry this slot held is released before taking over the other one.
      release();
      _admission = std::exchange(other._admission, nullptr);
      _id = std::exchange(other._id, 0);
    }
    return *this;
  }

  // False after an eviction even though the slot still points at the admission.
  bool ConnectionAdmission::Slot::held() const { return _admission && _admission->find(_id); }

  bool ConnectionAdmission::Slot::onProbation() const {
    auto* entry = _admission ? _admission->find(_id) : nullptr;
    return entry && entry->onProbation;
  }

  bool ConnectionAdmission::Slot::confirm() { return _admission && _admission->confirm(_id); }

  void ConnectionAdmission::Slot::release() {
    if(!_admission) return;
    // The pointer is cleared before the call, so a second release does nothing.
    std::exchange(_admission, nullptr)->release(_id);
  }

  void ConnectionAdmission::Slot::setEviction(std::function<void()> evict) {
    if(auto* entry = _admission ? _admission->find(_id) : nullptr) entry->evict = std::move(evict);
  }

  // completedRequest is never cleared again, and a busy entry cannot be evicted.
  void ConnectionAdmission::Slot::busy() {
    if(auto* entry = _admission ? _admission->find(_id) : nullptr) {
      entry->busy = true;
      entry->completedRequest = true;
    }
  }

  // Clears busy and restarts the idle age with a new clock stamp.
  void ConnectionAdmission::Slot::idle() {
    if(auto* entry = _admission ? _admission->find(_id) : nullptr) {
      entry->busy = false;
      entry->lastActive = ++_admission->_clock;
    }
  }

  void ConnectionAdmission::Slot::active() {
    if(auto* entry = _admission ? _admission->find(_id) : nullptr) entry->lastActive = ++_admission->_clock;
  }

} // namespace Corvane::Cs
