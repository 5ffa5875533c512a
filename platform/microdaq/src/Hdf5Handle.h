// Owns one HDF5 identifier (file, group, dataset, dataspace, type, attribute, property list)
// and closes it when it goes out of scope, also on the way out of an exception.
#pragma once

#include <hdf5.h>

#include <string>

namespace Corvane {

  class Hdf5Handle {
   public:
    using Closer = herr_t (*)(hid_t);

    Hdf5Handle() = default;
    /// Takes `id` as returned by the library; throws runtime_error naming `what` and the
    /// library's cause when it is negative (the call failed).
    Hdf5Handle(hid_t id, Closer closer, const std::string& what);
    ~Hdf5Handle() { reset(); }
    Hdf5Handle(Hdf5Handle&& other) noexcept : _id(other._id), _closer(other._closer) { other._id = H5I_INVALID_HID; }
    Hdf5Handle& operator=(Hdf5Handle&& other) noexcept;
    Hdf5Handle(const Hdf5Handle&) = delete;
    Hdf5Handle& operator=(const Hdf5Handle&) = delete;

    hid_t get() const { return _id; }
    operator hid_t() const { return _id; }
    bool valid() const { return _id >= 0; }

    /// Closes now and reports failure (e.g. a file whose last data could not be written);
    /// throws runtime_error naming `what`. An object that the library keeps open after a failed close stays
    /// owned, so that it is closed again later.
    void close(const std::string& what);

    /// The closer of files: a file that the library cannot close (its last writes fail, as on a full disk) would
    /// stay open in it, and at the program's end the library's own closing would loop for ever. So what it still
    /// holds then goes to an anonymous file in memory, and the file is closed from there. Gives the status of the
    /// first attempt: a failure still says that the file on disk is incomplete.
    static herr_t closeFile(hid_t file);
    /// Points the driver of an open file at an anonymous file in memory: nothing more of it reaches the disk.
    static void divertToMemory(hid_t file) noexcept;

   private:
    /// Closes and ignores errors (destructor and move).
    void reset() noexcept;

    hid_t _id{H5I_INVALID_HID};
    Closer _closer{nullptr};
  };

} // namespace Corvane
