/*
 * Shares one named POSIX shared-memory segment among processes, with a fixed header at the start
 * and the payload from payloadOffset on. The first process to open the name exclusively creates
 * it, sizes it, fills the header with a process-shared robust mutex and publishes magic last.
 * Other processes wait until the size and magic appear, check the layout and count themselves as
 * users under the mutex. The users count decides when the last user unlinks the name, and the
 * removed flag tells a late attacher that its segment is being abandoned, so the constructor
 * retries with a fresh one.
 */
#include "Corvane/SharedMemorySegment.h"

#include "Corvane/Exception.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane {

  struct SharedMemorySegment::Header {
    std::uint32_t magic;          // written last by the creator: the header is ready
    std::uint32_t layoutVersion;
    std::uint64_t payloadSize;
    std::uint32_t users;          // under mutex
    std::uint32_t removed;        // under mutex: the name is gone, attach to a new segment
    pthread_mutex_t mutex;
  };

  namespace {
    constexpr std::uint32_t magicValue = 0x43564453; // "CVDS"
    constexpr std::uint32_t layoutVersion = 1;
    constexpr std::size_t payloadOffset = 128; // header, padded to a cache line multiple
    constexpr auto setupTimeout = std::chrono::seconds(2);

    std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }
  } // namespace

  SharedMemorySegment::SharedMemorySegment(std::string name, std::size_t payloadSize)
  : _name(std::move(name)), _payloadSize(payloadSize) {
    static_assert(sizeof(Header) <= payloadOffset);
    _totalSize = payloadOffset + payloadSize;
    // the segment can vanish between opening it and locking it (its last user left); retry then
    for(int attempt = 0; attempt < 100; ++attempt) {
      // tryAttach returns false only when the segment was unlinked between two of our steps; each
      // retry then races to create it anew.
      if(tryAttach()) {
        _payload = _mapping.data() + payloadOffset;
        return;
      }
    }
    throw Corvane::runtime_error("shared memory " + _name + " keeps vanishing while attaching");
  }

  SharedMemorySegment::~SharedMemorySegment() {
    try {
      // The decrement, the removed flag and the unlink share one lock, so an attacher either
      // counts itself before the last user leaves or sees removed and retries.
      lock();
      auto& h = header();
      if(--h.users == 0) {
        h.removed = 1;
        if(nameStillRefersToUs()) ::shm_unlink(_name.c_str());
      }
      unlock();
    }
    catch(...) {
      // a mutex that cannot be recovered leaves the segment to remove()
    }
  }

  bool SharedMemorySegment::nameStillRefersToUs() const {
    // after an explicit remove() the name may belong to a newer segment, which must stay
    FileDescriptor current(::shm_open(_name.c_str(), O_RDONLY, 0));
    struct stat ours {}, theirs {};
    // Same device and inode means the name still opens our object. If the name is gone or cannot
    // be inspected, nothing is unlinked.
    if(!current || ::fstat(_fd.get(), &ours) != 0 || ::fstat(current.get(), &theirs) != 0) return false;
    return ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
  }

  bool SharedMemorySegment::tryAttach() {
    int fd = ::shm_open(_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if(fd >= 0) {
      _fd = FileDescriptor(fd);
      createAndInitialise();
      return true;
    }
    if(errno != EEXIST) throw Corvane::runtime_error(systemError("cannot create shared memory " + _name));
    // EEXIST means another process created it. If the name is unlinked before this open, ENOENT
    // sends us back to retry.
    fd = ::shm_open(_name.c_str(), O_RDWR, 0600);
    if(fd < 0) {
      if(errno == ENOENT) return false;
      throw Corvane::runtime_error(systemError("cannot open shared memory " + _name));
    }
    _fd = FileDescriptor(fd);
    return attachExisting();
  }

  void SharedMemorySegment::createAndInitialise() {
    try {
      // ftruncate zero-fills the new size, so the payload words start at 0, and attachers wait for
      // st_size to cover the header.
      if(::ftruncate(_fd.get(), static_cast<off_t>(_totalSize)) != 0) {
        throw Corvane::runtime_error(systemError("cannot size shared memory " + _name));
      }
      _mapping = MemoryMapping(_fd.get(), 0, _totalSize, "shared memory " + _name);
      auto& h = header();
      h.layoutVersion = layoutVersion;
      h.payloadSize = _payloadSize;
      h.users = 1;
      h.removed = 0;
      pthread_mutexattr_t attributes;
      pthread_mutexattr_init(&attributes);
      pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
      // Robust means that a process dying while holding the lock yields EOWNERDEAD to the next
      // locker instead of blocking it forever.
      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
      int result = pthread_mutex_init(&h.mutex, &attributes);
      pthread_mutexattr_destroy(&attributes);
      if(result != 0) throw Corvane::runtime_error("cannot initialise the mutex of shared memory " + _name);
      // This release store pairs with the acquire load in attachExisting, so an attacher that sees
      // magic also sees version, size, users and the initialised mutex.
      std::atomic_ref<std::uint32_t>(h.magic).store(magicValue, std::memory_order_release);
    }
    catch(...) {
      ::shm_unlink(_name.c_str());
      throw;
    }
  }

  bool SharedMemorySegment::attachExisting() {
    // the creator may still be sizing and initialising the segment
    auto deadline = std::chrono::steady_clock::now() + setupTimeout;
    struct stat status {};
    while(true) {
      if(::fstat(_fd.get(), &status) != 0)
        throw Corvane::runtime_error(systemError("cannot inspect shared memory " + _name));
      // The loop first waits for the creator's ftruncate; until then st_size is below the header
      // size and the header cannot be mapped.
      if(static_cast<std::size_t>(status.st_size) >= payloadOffset) break;
      if(std::chrono::steady_clock::now() > deadline) {
        throw Corvane::runtime_error("shared memory " + _name + " was never set up by its creator; remove it");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if(static_cast<std::size_t>(status.st_size) != _totalSize) {
      throw Corvane::runtime_error("shared memory " + _name + " has " + std::to_string(status.st_size) +
          " bytes, this device needs " + std::to_string(_totalSize) + " (another register map?)");
    }
    _mapping = MemoryMapping(_fd.get(), 0, _totalSize, "shared memory " + _name);
    auto& h = header();
    while(std::atomic_ref<std::uint32_t>(h.magic).load(std::memory_order_acquire) != magicValue) {
      if(std::chrono::steady_clock::now() > deadline) {
        throw Corvane::runtime_error("shared memory " + _name + " was never set up by its creator; remove it");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if(h.layoutVersion != layoutVersion || h.payloadSize != _payloadSize) {
      throw Corvane::runtime_error("shared memory " + _name + " has an incompatible layout");
    }
    lock();
    // removed set means the last user already left and unlinked the name. This mapping is then
    // dropped and false makes the constructor retry.
    bool vanished = h.removed != 0;
    if(!vanished) ++h.users;
    unlock();
    if(vanished) {
      _mapping.reset();
      _fd.reset();
    }
    return !vanished;
  }

  SharedMemorySegment::Header& SharedMemorySegment::header() const {
    return *reinterpret_cast<Header*>(_mapping.data());
  }

  void SharedMemorySegment::lock() {
    int result = pthread_mutex_lock(&header().mutex);
    // EOWNERDEAD still grants the lock. Marking the mutex consistent keeps it usable; unlocking it
    // without that would leave it unrecoverable for every later locker.
    if(result == EOWNERDEAD) {
      // a process died holding it; the words may be half written, the bookkeeping is intact
      pthread_mutex_consistent(&header().mutex);
      return;
    }
    if(result != 0) throw Corvane::runtime_error("cannot lock shared memory " + _name + ": " + std::strerror(result));
  }

  void SharedMemorySegment::unlock() { pthread_mutex_unlock(&header().mutex); }

  std::uint32_t SharedMemorySegment::userCount() {
    lock();
    auto users = header().users;
    unlock();
    return users;
  }

  bool SharedMemorySegment::exists(const std::string& name) {
    FileDescriptor fd(::shm_open(name.c_str(), O_RDONLY, 0));
    return fd.isValid();
  }

  // Only the name goes: processes already attached keep their mapping, and the next constructor
  // with this name creates a new segment.
  void SharedMemorySegment::remove(const std::string& name) { ::shm_unlink(name.c_str()); }

} // namespace Corvane
