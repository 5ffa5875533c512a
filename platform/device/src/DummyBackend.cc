/*
 * Simulates a device backend entirely in memory, keeping each bar of the register map as 32-bit
 * words, and registers its factory under the type name "dummy" with a "map" parameter.
 * Construction loads the map, refuses maps larger than the dummy's register space, and either
 * allocates zeroed words per bar or, with ExternalStorage, waits for setBarStorage. Every client
 * read and write goes through barWords for bar lookup and range checks, then checks the open state
 * and the simulated failure flags under _mutex. Tests switch those flags and query write counts
 * per register.
 */
#include "Corvane/DummyBackend.h"

#include "Corvane/BackendRegisterer.h"
#include "Corvane/Exception.h"
#include "Corvane/RegisterMapFile.h"

#include <algorithm>
#include <typeinfo>

namespace Corvane {

  namespace {
    constexpr const char* dummyBackendTypeName = "dummy";
    BackendRegisterer dummyRegisterer(dummyBackendTypeName, &DummyBackend::createInstance, {"map"});
  } // namespace

  DummyBackend::DummyBackend(const std::string& mapFileName)
  : DummyBackend(std::make_shared<const RegisterMap>(RegisterMap::load(mapFileName))) {}

  namespace {
    // Refuses a map whose bars together exceed the dummy's register space, naming the register
    // that reaches furthest.
    void checkRegisterSpace(const RegisterMap& map) {
      // Bar sizes add up across all bars: two bars of 1024 bytes each give 2048, which is then
      // compared with the limit.
      std::uint64_t total = 0;
      for(auto [bar, nBytes] : map.barSizes()) total += nBytes;
      if(total <= DummyBackend::maxRegisterSpaceBytes) return;
      const RegisterInfo* furthest = nullptr;
      for(const auto& info : map.registers()) {
        // The register whose end (address plus size) lies furthest wins, whatever its bar; on
        // equal ends the first one found stays.
        if(!furthest || info.address + info.nBytes > furthest->address + furthest->nBytes) furthest = &info;
      }
      // Shifting the limit right by 20 turns bytes into MiB for the message.
      throw Corvane::logic_error("dummy device (" + map.fileName() + "): the registers span " + std::to_string(total) +
          " bytes, more than the " + std::to_string(DummyBackend::maxRegisterSpaceBytes >> 20) +
          " MiB a dummy device holds (furthest: register " + furthest->path + " at " + furthest->location() + ")");
    }
  } // namespace

  DummyBackend::DummyBackend(std::shared_ptr<const RegisterMap> registerMap) : DeviceBackend(std::move(registerMap)) {
    checkRegisterSpace(getRegisterMap());
    // Each bar gets nBytes / 4 zeroed words, so a 10-byte bar holds 2 words and its last 2 bytes
    // are not stored; all accesses then go through the span in _bars.
    for(auto [bar, nBytes] : getRegisterMap().barSizes()) {
      auto& words = _ownedBars[bar];
      words.assign(nBytes / 4, 0);
      _bars[bar] = std::span<std::int32_t>(words);
    }
  }

  // No storage is allocated: until setBarStorage supplies a span for a bar, barWords refuses every
  // access to it with a logic_error.
  DummyBackend::DummyBackend(std::shared_ptr<const RegisterMap> registerMap, ExternalStorage)
  : DeviceBackend(std::move(registerMap)) {
    checkRegisterSpace(getRegisterMap());
  }

  // The caller keeps ownership of the words; no lock is taken, so this belongs before any transfer
  // starts.
  void DummyBackend::setBarStorage(std::uint8_t bar, std::span<std::int32_t> words) { _bars[bar] = words; }

  std::shared_ptr<DeviceBackend> DummyBackend::createInstance(
      const std::string& address, const std::map<std::string, std::string>& parameters) {
    return std::make_shared<DummyBackend>(registerMapFile({dummyBackendTypeName, address, parameters}));
  }

  // A simulated failure also marks the device closed, so an earlier successful open is lost.
  void DummyBackend::open() {
    std::lock_guard lock(_mutex);
    if(_openFails) {
      _isOpen = false;
      throw Corvane::runtime_error("dummy device (" + getRegisterMap().fileName() + "): simulated failure to open");
    }
    _isOpen = true;
  }

  void DummyBackend::close() {
    std::lock_guard lock(_mutex);
    _isOpen = false;
  }

  bool DummyBackend::isOpen() const {
    std::lock_guard lock(_mutex);
    return _isOpen;
  }

  // Takes no lock itself; the read and write paths call it with _mutex held. Example: address 8
  // and 12 bytes give words 2 to 4 of the bar.
  std::span<std::int32_t> DummyBackend::barWords(std::uint8_t bar, std::uint64_t address, std::size_t nBytes) {
    auto found = _bars.find(bar);
    if(found == _bars.end()) {
      throw Corvane::logic_error(
          "dummy device (" + getRegisterMap().fileName() + ") has no bar " + std::to_string(bar));
    }
    checkTransfer(bar, address, nBytes, found->second.size() * 4);
    return found->second.subspan(address / 4, nBytes / 4);
  }

  // Returns a pointer into live storage with only the range checks: no lock, open state or failure
  // flag applies.
  std::int32_t* DummyBackend::rawWords(std::uint8_t bar, std::uint64_t address, std::size_t nWords) {
    return barWords(bar, address, nWords * 4).data();
  }

  /// Holds lockStorage() for a scope, also when the reader of an in-place view throws.
  class DummyBackend::StorageGuard {
   public:
    explicit StorageGuard(DummyBackend& backend) : _backend(backend) { _backend.lockStorage(); }
    // Unlocking in the destructor also runs while an exception from the reader unwinds the stack.
    ~StorageGuard() { _backend.unlockStorage(); }
    StorageGuard(const StorageGuard&) = delete;
    StorageGuard& operator=(const StorageGuard&) = delete;

   private:
    DummyBackend& _backend;
  };

  // The bar and range are checked before the open state, so a bad address raises a logic_error
  // even on a closed device.
  std::span<const std::int32_t> DummyBackend::clientReadWords(
      std::uint8_t bar, std::uint64_t address, std::size_t nBytes) {
    auto words = barWords(bar, address, nBytes);
    if(!_isOpen) throw Corvane::runtime_error("dummy device (" + getRegisterMap().fileName() + ") is not open");
    if(_readFails)
      throw Corvane::runtime_error("dummy device (" + getRegisterMap().fileName() + "): simulated read failure");
    return words;
  }

  void DummyBackend::read(std::uint8_t bar, std::uint64_t address, std::int32_t* data, std::size_t nBytes) {
    std::lock_guard lock(_mutex);
    auto words = clientReadWords(bar, address, nBytes);
    StorageGuard storage(*this);
    std::copy(words.begin(), words.end(), data);
  }

  // Returns false without reading anything when the object is a subclass, and the caller has to
  // use read() instead; the span handed to use refers to live storage and is only valid during the
  // call.
  bool DummyBackend::readInPlace(std::uint8_t bar, std::uint64_t address, std::size_t nBytes, const WordsUser& use) {
    if(!readsInPlace()) return false;
    std::lock_guard lock(_mutex);
    auto words = clientReadWords(bar, address, nBytes);
    StorageGuard storage(*this);
    use(words);
    return true;
  }

  // Compares the exact dynamic type, so any class derived from DummyBackend reads by copy.
  bool DummyBackend::readsInPlace() const { return typeid(*this) == typeid(DummyBackend); }

  // merge combines the old word and the new one; checks, the storage lock around the merge loop,
  // the counters and the write hook all happen while _mutex is held.
  template<class Merge>
  void DummyBackend::clientWrite(
      std::uint8_t bar, std::uint64_t address, const std::int32_t* data, std::size_t nBytes, Merge merge) {
    std::lock_guard lock(_mutex);
    auto words = barWords(bar, address, nBytes);
    if(!_isOpen) throw Corvane::runtime_error("dummy device (" + getRegisterMap().fileName() + ") is not open");
    if(_writeFails) {
      throw Corvane::runtime_error("dummy device (" + getRegisterMap().fileName() + "): simulated write failure");
    }
    lockStorage();
    for(std::size_t i = 0; i < words.size(); ++i) words[i] = merge(words[i], data[i]);
    unlockStorage();
    ++_writeCount;
    ++_outsideWriteGeneration;
    // Keyed by the exact bar, address and size, so repeated writes of one range add up in a single
    // entry.
    ++_writesByRange[{bar, address, nBytes}];
    // The hook runs with _mutex still held; here it does nothing.
    regWriteEvents(bar, address, nBytes);
  }

  void DummyBackend::write(std::uint8_t bar, std::uint64_t address, const std::int32_t* data, std::size_t nBytes) {
    clientWrite(bar, address, data, nBytes, [](std::int32_t, std::int32_t value) { return value; });
  }

  void DummyBackend::writeBits(
      std::uint8_t bar, std::uint64_t address, const std::int32_t* data, std::size_t nBytes, std::uint32_t mask) {
    // Every word of the range is merged with mergeBits using the same mask.
    clientWrite(bar, address, data, nBytes, [mask](std::int32_t word, std::int32_t value) {
      return mergeBits(word, value, mask);
    });
  }

  void DummyBackend::regWriteEvents(std::uint8_t, std::uint64_t, std::size_t) {}

  std::string DummyBackend::readDeviceInfo() { return "dummy device with register map " + getRegisterMap().fileName(); }

  // The setters take _mutex, so a flag changes only between whole transfers.
  void DummyBackend::setOpenFails(bool fails) {
    std::lock_guard lock(_mutex);
    _openFails = fails;
  }

  void DummyBackend::setReadFails(bool fails) {
    std::lock_guard lock(_mutex);
    _readFails = fails;
  }

  void DummyBackend::setWriteFails(bool fails) {
    std::lock_guard lock(_mutex);
    _writeFails = fails;
  }

  std::size_t DummyBackend::getWriteCount() const {
    std::lock_guard lock(_mutex);
    return _writeCount;
  }

  // The register is looked up before the lock is taken, and a write counts when its byte range
  // overlaps the register's. Example: a 4-byte register at 8 counts a write of 8 bytes at 4 (4 <
  // 12 and 8 < 12), but not one at 12 (12 < 12 fails).
  std::size_t DummyBackend::getWriteCount(const std::string& registerPath) const {
    const auto& info = getRegisterMap().getRegister(registerPath);
    std::lock_guard lock(_mutex);
    std::size_t count = 0;
    for(const auto& [range, n] : _writesByRange) {
      auto [bar, address, nBytes] = range;
      bool overlaps = bar == info.bar && address < info.address + info.nBytes && info.address < address + nBytes;
      if(overlaps) count += n;
    }
    return count;
  }

  // Only the counters are cleared; _outsideWriteGeneration keeps counting.
  void DummyBackend::resetWriteCounts() {
    std::lock_guard lock(_mutex);
    _writeCount = 0;
    _writesByRange.clear();
  }

} // namespace Corvane
