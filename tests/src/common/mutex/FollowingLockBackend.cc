/*
 * Simulates firmware that copies a written lock "state" word into "actualState" only after a set
 * number of client reads of "actualState". After each write, regWriteEvents stores the written
 * state word as pending and starts a countdown of reads. Each read that overlaps "actualState"
 * takes the backend's mutex, counts a read-back and counts down; at zero it puts the pending word
 * into "actualState" before the dummy read returns it. A follow count of 0 drops the pending word,
 * so "actualState" never changes.
 */
#include "FollowingLockBackend.h"

#include <Corvane/BackendRegisterer.h>
#include <Corvane/DMapRelativePath.h>
#include <Corvane/Exception.h>

#include <mutex>

namespace mutextest {

  namespace {
    // Makes the device type "lockfollow" available; it requires the "map" parameter.
    Corvane::BackendRegisterer registerer("lockfollow", &FollowingLockBackend::createInstance, {"map"});

    bool endsWith(const std::string& text, const std::string& suffix) {
      return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
  } // namespace

  FollowingLockBackend::FollowingLockBackend(const std::string& mapFileName) : DummyBackend(mapFileName) {
    // If several registers end in the same suffix, the last one in the map is kept.
    for(const auto& info : getRegisterMap().registers()) {
      if(endsWith(info.path, "/actualState"))
        _actualState = &info;
      else if(endsWith(info.path, "/state"))
        _state = &info;
    }
    if(!_state || !_actualState) {
      throw Corvane::logic_error("lockfollow: map " + mapFileName + " has no register pair state/actualState");
    }
  }

  std::shared_ptr<Corvane::DeviceBackend> FollowingLockBackend::createInstance(
      const std::string&, const std::map<std::string, std::string>& parameters) {
    // The map path is resolved relative to the dmap file; at() throws when "map" is missing.
    return std::make_shared<FollowingLockBackend>(Corvane::convertPathRelativeToDmapToAbs(parameters.at("map")));
  }

  bool FollowingLockBackend::touches(
      const Corvane::RegisterInfo& info, std::uint8_t bar, std::uint64_t address, std::size_t nBytes) {
    // This is an overlap test on half-open byte ranges in the same bar. For example, a register at
    // 8 of 4 bytes and an access at 4 of 8 bytes overlap, because 4 < 12 and 8 < 12.
    return bar == info.bar && address < info.address + info.nBytes && info.address < address + nBytes;
  }

  void FollowingLockBackend::read(std::uint8_t bar, std::uint64_t address, std::int32_t* data, std::size_t nBytes) {
    {
      std::lock_guard lock(mutex());
      if(touches(*_actualState, bar, address, nBytes)) {
        ++_readBacks;
        // _pending is checked first, so reads with nothing pending never count _readsLeft down
        // past zero.
        if(_pending && --_readsLeft == 0) {
          *rawWords(_actualState->bar, _actualState->address, 1) = *_pending;
          _pending.reset();
        }
      }
    }
    // The base read runs after the pending word has been stored, so the n-th poll already returns
    // the followed value.
    DummyBackend::read(bar, address, data, nBytes);
  }

  void FollowingLockBackend::regWriteEvents(std::uint8_t bar, std::uint64_t address, std::size_t nBytes) {
    if(!touches(*_state, bar, address, nBytes)) return;
    // With following switched off, a new write also cancels any older pending word.
    if(_followAfterReads == 0) {
      _pending.reset();
      return;
    }
    _pending = *rawWords(_state->bar, _state->address, 1);
    // A second write before the first was followed replaces the pending word and restarts the
    // count.
    _readsLeft = _followAfterReads;
  }

  void FollowingLockBackend::setFollowAfterReads(unsigned reads) {
    std::lock_guard lock(mutex());
    _followAfterReads = reads;
  }

  std::size_t FollowingLockBackend::readBackCount() const {
    std::lock_guard lock(mutex());
    return _readBacks;
  }

} // namespace mutextest
