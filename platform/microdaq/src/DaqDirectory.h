// One directory of the recorder's files, held open: files are created, opened, renamed and removed relative to
// the directory itself, never by its path, and never through a symbolic link at a file's name. A directory that is
// moved, deleted or replaced by a link after it was opened cannot send a file elsewhere: the files stay in the
// directory that was opened, wherever it now lies, and location() and deleted() tell where that is.
//
// Messages name files as "<name>/<file>", `name` being the directory setting it was opened for.
#pragma once

#include "Corvane/FileDescriptor.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Corvane {

  class DaqDirectory {
   public:
    struct Entry {
      std::string name;
      /// Last modification; regular files only are listed.
      timespec modified{};
    };

    /// Takes the descriptor of an open directory (DaqDirectoryGuard::open()).
    DaqDirectory(FileDescriptor descriptor, std::string name);

    /// The directory setting it was opened for.
    const std::string& name() const { return _name; }
    /// "<name>/<file>", as messages show it.
    std::string pathOf(const std::string& file) const;
    /// Whether both hold the same directory.
    bool sameAs(const DaqDirectory& other) const { return _device == other._device && _inode == other._inode; }

    /// Where the directory lies now (absolute, without links); empty once it was deleted.
    std::filesystem::path location() const;
    bool deleted() const;

    /// The regular files in it.
    std::vector<Entry> entries() const;
    /// Creates `file` (emptying one of that name); a symbolic link of that name is refused. Throws runtime_error.
    FileDescriptor create(const std::string& file) const;
    /// Opens the regular file `file` for reading and writing, never through a link. Throws runtime_error.
    FileDescriptor open(const std::string& file) const;
    /// Renames `from` to `to` (replacing it) inside the directory. Throws runtime_error naming both.
    void rename(const std::string& from, const std::string& to) const;
    /// Removes `file` if it is there; whether it was.
    bool remove(const std::string& file) const noexcept;
    bool contains(const std::string& file) const;

    /// A name under which the open file itself is opened again, for a library that takes only names.
    static std::string nameOfOpenFile(const FileDescriptor& file);
    /// Where an open file or directory lies now (as location()).
    static std::filesystem::path locationOf(int descriptor);

   private:
    FileDescriptor _descriptor;
    std::string _name;
    dev_t _device{};
    ino_t _inode{};
  };

} // namespace Corvane
