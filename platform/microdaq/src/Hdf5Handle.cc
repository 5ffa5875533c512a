/*
 * Gives each HDF5 identifier one owner that closes it with the closer function passed in. A move
 * transfers ownership and leaves the source invalid, so an identifier is closed only once.
 */
#include "Hdf5Handle.h"

#include "Hdf5ErrorStack.h"

#include "Corvane/Exception.h"
#include "Corvane/FileDescriptor.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Corvane {

  Hdf5Handle::Hdf5Handle(hid_t id, Closer closer, const std::string& what) : _id(id), _closer(closer) {
    if(_id < 0) throw runtime_error(Hdf5ErrorStack::describe(what));
  }

  Hdf5Handle& Hdf5Handle::operator=(Hdf5Handle&& other) noexcept {
    if(this != &other) {
      reset();
      _id = other._id;
      _closer = other._closer;
      other._id = H5I_INVALID_HID;
    }
    return *this;
  }

  void Hdf5Handle::close(const std::string& what) {
    if(_id < 0) return;
    hid_t id = _id;
    // The identifier is invalidated before closing, so if the close throws, neither the destructor
    // nor reset() touches it again.
    _id = H5I_INVALID_HID;
    Hdf5ErrorStack::check(_closer(id), what);
  }

  void Hdf5Handle::divertToMemory(hid_t file) noexcept {
    Hdf5ErrorStack silence;
    void* handle = nullptr;
    if(H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle) {
      // Reads the descriptor of the default driver through the pointer returned. dup2 then makes
      // that descriptor refer to the memory file, so later writes of the library land in memory.
      // The extra memory descriptor is closed because the duplicate keeps the memory file alive.
      const int descriptor = *static_cast<int*>(handle);
      const int memory = ::memfd_create("discarded-hdf5-file", MFD_CLOEXEC);
      if(memory >= 0) {
        if(::dup2(memory, descriptor) >= 0) markCloseOnExec(descriptor);
        ::close(memory);
      }
    }
    H5Eclear2(H5E_DEFAULT);
  }

  void Hdf5Handle::reset() noexcept {
    if(_id < 0) return;
    Hdf5ErrorStack silence;
    _closer(_id);
    H5Eclear2(H5E_DEFAULT);
    _id = H5I_INVALID_HID;
  }

} // namespace Corvane
