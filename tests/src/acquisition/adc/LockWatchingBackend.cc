/*
 * Records, for each client write that overlaps a filter-coefficient register, whether the lock
 * register's word read zero at that moment. The constructor finds the registers by path suffix.
 * regWriteEvents checks every write against them and appends to _writes. coefficientWrites returns
 * a copy of that list while holding the backend mutex.
 */
#include "LockWatchingBackend.h"

#include <Corvane/BackendRegisterer.h>
#include <Corvane/DMapRelativePath.h>
#include <Corvane/Exception.h>

#include <mutex>

namespace adctest {

  namespace {
    Corvane::BackendRegisterer registerer("adcwatch", &LockWatchingBackend::createInstance, {"map"});

    bool endsWith(const std::string& text, const std::string& suffix) {
      return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
  } // namespace

  LockWatchingBackend::LockWatchingBackend(const std::string& mapFileName) : DummyBackend(mapFileName) {
    for(const auto& info : getRegisterMap().registers()) {
      // If several paths end this way, the last one found is used.
      if(endsWith(info.path, "/filterCoefficientsValid/state")) _state = &info;
      if(endsWith(info.path, "/Filter/coefficients")) _coefficients.push_back(&info);
    }
    // regWriteEvents reads the lock word on every coefficient write, so a map without it is
    // refused at construction.
    if(!_state) throw Corvane::logic_error("adcwatch: map " + mapFileName + " has no lock register");
  }

  std::shared_ptr<Corvane::DeviceBackend> LockWatchingBackend::createInstance(
      const std::string&, const std::map<std::string, std::string>& parameters) {
    return std::make_shared<LockWatchingBackend>(Corvane::convertPathRelativeToDmapToAbs(parameters.at("map")));
  }

  void LockWatchingBackend::regWriteEvents(std::uint8_t bar, std::uint64_t address, std::size_t nBytes) {
    for(const auto* info : _coefficients) {
      // This is an overlap test of half-open byte ranges. For example, a 20-byte register at 16
      // and a 4-byte write at 32 overlap, because 32 < 36 and 16 < 36.
      if(bar == info->bar && address < info->address + info->nBytes && info->address < address + nBytes) {
        _writes.push_back({info->path, *rawWords(_state->bar, _state->address, 1) == 0});
      }
    }
  }

  std::vector<LockWatchingBackend::CoefficientWrite> LockWatchingBackend::coefficientWrites() const {
    std::lock_guard lock(mutex());
    return _writes;
  }

} // namespace adctest
