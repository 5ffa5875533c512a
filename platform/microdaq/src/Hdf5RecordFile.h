// One HDF5 file of the MicroDAQ ring, open for writing: takes trigger records one after the
// other and stores each as a group (layout in MicroDAQ.h), flushed to disk when complete. Every library call is
// checked; a failure throws Corvane::runtime_error with the file name and the library's cause, and the handles opened
// so far are closed on the way out.
#pragma once

#include "Hdf5Handle.h"

#include "Corvane/DaqRecord.h"
#include "Corvane/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Corvane {

  class Hdf5RecordFile {
   public:
    /// Attributes of the file's root group.
    struct Description {
      std::string recorder;
      std::string trigger;
    };

    /// Makes the newly created, empty file `file` an HDF5 file; `path` names it in messages.
    Hdf5RecordFile(const FileDescriptor& file, const std::filesystem::path& path, const Description& description);
    /// A file not closed (an error on the way, or abandoned unused) is discarded: see discard().
    ~Hdf5RecordFile();
    Hdf5RecordFile(const Hdf5RecordFile&) = delete;
    Hdf5RecordFile& operator=(const Hdf5RecordFile&) = delete;

    /// Writes one record as a new group. On failure the partly written group may remain; call
    /// removeTrigger() with the returned name to take it out again.
    void write(const DaqRecord& record, std::string& groupName);
    /// Unlinks a (partly) written trigger group.
    void removeTrigger(const std::string& groupName);

    /// Writes everything to disk and closes the file; throws when that fails (e.g. disk full).
    void close();

    const std::filesystem::path& path() const { return _path; }

   private:
    /// Closes the file without completing it: what the library still holds goes to an anonymous file in memory in
    /// place of the disk file (which the caller removes), so that a full disk cannot keep it open.
    void discard() noexcept;
    /// The types, spaces and properties that every trigger's objects are made with.
    void createTypes();
    /// The bytes of a new file that holds the root's attributes, made in memory.
    std::vector<char> initialImage(const Description& description);
    /// Writes the image into the newly created file; throws with the system's reason (a full disk).
    void writeImage(const FileDescriptor& file, const std::vector<char>& image) const;

    void writeAttribute(hid_t object, const char* name, hid_t type, const void* value);
    void writeDataset(hid_t parent, const std::string& name, const DaqVariable& variable, const DaqValue& value);
    void writeSpacing(hid_t parent, const std::string& name, double spacing, const std::string& unit);
    std::string uniqueGroupName(std::int64_t triggerNumber);

    std::filesystem::path _path;
    Hdf5Handle _file;
    Hdf5Handle _scalarSpace;
    Hdf5Handle _stringType;
    Hdf5Handle _booleanType;
    Hdf5Handle _datasetProperties;
    Hdf5Handle _groupProperties;
  };

} // namespace Corvane
