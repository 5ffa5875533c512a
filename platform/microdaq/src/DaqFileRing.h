// The ring of files of one MicroDAQ in its output directory, which it holds open (DaqDirectory):
// "<stem>_<index>.h5" with index 0 .. numberOfFiles-1. The file being written is "<stem>_<index>.h5.tmp" and
// replaces the complete file of that index (the oldest of the ring) only when it is closed, by a rename inside the
// directory it was created in, so that every "*.h5" file is complete. After a start or a change of directory the
// files that a stopped writer left open there are recovered first (DaqFileRecovery, each reported), and the ring
// continues after the most recently modified file of the directory.
//
// A failure throws Corvane::runtime_error naming the file and the cause; the file being written
// is then closed without the failed trigger when the library still can, else removed, and the
// next record starts a new attempt. Used only by the writer thread (not thread-safe).
#pragma once

#include "DaqDirectory.h"
#include "Hdf5RecordFile.h"

#include "Corvane/DaqRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Corvane {

  class DaqFileRing {
   public:
    /// `report` receives one line per left-over file found and what became of it.
    DaqFileRing(std::string stem, Hdf5RecordFile::Description description,
        std::function<void(const std::string&)> report = {});
    /// Closes the current file, ignoring failures.
    ~DaqFileRing();
    DaqFileRing(const DaqFileRing&) = delete;
    DaqFileRing& operator=(const DaqFileRing&) = delete;

    /// Writes into `directory` from now on: a file open in another directory is completed there first (throws
    /// when that fails, the directory is taken all the same). The same directory is kept as it is.
    void use(DaqDirectory directory);
    /// Completes the current file and writes nowhere until use() names a directory again.
    void release();
    /// The directory written in, if any.
    const DaqDirectory* directory() const { return _directory ? &*_directory : nullptr; }

    /// Opens the file that the next record goes to when none is open, so that the first record of a recording
    /// finds it ready. Needs a directory (use()).
    void prepare(const DaqFileSettings& settings);
    /// Stores one record (in the directory and with the file sizes of its settings).
    void write(const DaqRecord& record);
    /// Completes the current file, if any. A file without triggers is removed instead: it
    /// takes no place in the ring.
    void close();

    /// Whether writing a record with `settings` opens or completes a file (or names another directory).
    bool changesFile(const DaqFileSettings& settings) const;

    /// Files completed since construction.
    std::uint64_t filesWritten() const { return _filesWritten; }
    /// The file being written, empty when none is open.
    std::string currentFile() const { return _file ? _file->path().string() : std::string{}; }

   private:
    void open(const DaqFileSettings& settings);
    void abandon();
    /// Claims the room that `record` takes on the disk; throws when there is none.
    void reserveRoomFor(const DaqRecord& record);
    std::size_t nextIndex(std::uint32_t numberOfFiles) const;
    std::string finalName(std::size_t index) const;

    std::string _stem;
    Hdf5RecordFile::Description _description;
    std::function<void(const std::string&)> _report;
    std::optional<DaqDirectory> _directory;
    /// The name of the file being written in the directory.
    std::string _fileName;
    bool _indexKnown{false};
    std::size_t _index{0};
    std::uint32_t _triggersInFile{0};
    std::uint64_t _filesWritten{0};
    std::unique_ptr<Hdf5RecordFile> _file;
    /// The file being written, as created (the library has a descriptor of its own).
    FileDescriptor _fileDescriptor;
    /// The end of the room claimed for it on the disk.
    off_t _claimedUpTo{0};
  };

} // namespace Corvane
