/*
 * Implements a directory held open by its descriptor. Every file operation is an `*at` call
 * relative to that descriptor, and file names are never followed through a symbolic link. The
 * device and inode read at construction identify the directory, whatever name it is reached by.
 * Its current path is read back from the `/proc/self/fd` link of the descriptor. Failures throw
 * runtime_error with the file shown as `pathOf()` gives it, while `remove()` and `contains()`
 * report only a bool.
 */
#include "DaqDirectory.h"

#include "Corvane/Exception.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane {

  namespace {
    std::string systemError() { return std::strerror(errno); }

    /// The directory stream of a second descriptor of `descriptor`, closed with it.
    class DirectoryListing {
     public:
      explicit DirectoryListing(int descriptor) {
        // `fdopendir` takes over the descriptor it is given and `closedir` closes it. A fresh
        // descriptor of "." is opened through the held one so that the held descriptor survives
        // the listing. When it cannot be opened, the stream stays null.
        const int copy = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if(copy < 0) return;
        _stream = ::fdopendir(copy);
        // The stream did not take the new descriptor, so it is closed here.
        if(!_stream) ::close(copy);
      }
      ~DirectoryListing() {
        if(_stream) ::closedir(_stream);
      }
      DirectoryListing(const DirectoryListing&) = delete;
      DirectoryListing& operator=(const DirectoryListing&) = delete;

      ::DIR* stream() const { return _stream; }

     private:
      ::DIR* _stream{nullptr};
    };
  } // namespace

  DaqDirectory::DaqDirectory(FileDescriptor descriptor, std::string name)
  : _descriptor(std::move(descriptor)),
    _name(std::move(name)) {
    struct stat status {};
    if(::fstat(_descriptor.get(), &status) != 0) {
      throw runtime_error("cannot open directory " + _name + ": " + systemError());
    }
    // These identify the directory itself, so `sameAs()` holds for two names of one directory,
    // such as one reached through a link.
    _device = status.st_dev;
    _inode = status.st_ino;
  }

  std::string DaqDirectory::pathOf(const std::string& file) const {
    return (std::filesystem::path(_name) / file).string();
  }

  std::filesystem::path DaqDirectory::locationOf(int descriptor) {
    // For an open descriptor, the kernel's link names the path where the object lies now, even
    // after a rename.
    const auto link = "/proc/self/fd/" + std::to_string(descriptor);
    std::error_code error;
    auto target = std::filesystem::read_symlink(link, error);
    if(error) return {};
    // The kernel appends this to the target once the object was unlinked; that path names nothing,
    // so an empty path is returned.
    const std::string deletedMark = " (deleted)";
    const auto text = target.string();
    if(text.size() >= deletedMark.size() &&
        text.compare(text.size() - deletedMark.size(), deletedMark.size(), deletedMark) == 0) {
      return {};
    }
    return target;
  }

  std::filesystem::path DaqDirectory::location() const {
    return deleted() ? std::filesystem::path() : locationOf(_descriptor.get());
  }

  bool DaqDirectory::deleted() const {
    struct stat status {};
    // A link count of 0 means the directory was removed while held open; a failing `fstat` counts
    // as deleted too.
    return ::fstat(_descriptor.get(), &status) != 0 || status.st_nlink == 0;
  }

  std::vector<DaqDirectory::Entry> DaqDirectory::entries() const {
    std::vector<Entry> result;
    DirectoryListing listing(_descriptor.get());
    if(!listing.stream()) return result;
    while(auto* entry = ::readdir(listing.stream())) {
      struct stat status {};
      // The name is taken relative to the held directory and never followed. A link is therefore
      // seen as a link and dropped by the next check, as are "." and "..". A name that vanished
      // since `readdir` is skipped.
      if(::fstatat(_descriptor.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if(!S_ISREG(status.st_mode)) continue;
      result.push_back(Entry{entry->d_name, status.st_mtim});
    }
    return result;
  }

  FileDescriptor DaqDirectory::create(const std::string& file) const {
    // `O_NOFOLLOW` makes the call fail when the last name is a symbolic link; `O_TRUNC` empties an
    // existing file of that name.
    FileDescriptor created(
        ::openat(_descriptor.get(), file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if(!created) throw runtime_error("cannot create " + pathOf(file) + ": " + systemError());
    return created;
  }

  FileDescriptor DaqDirectory::open(const std::string& file) const {
    FileDescriptor opened(::openat(_descriptor.get(), file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if(!opened) throw runtime_error("cannot open " + pathOf(file) + ": " + systemError());
    struct stat status {};
    // `O_NOFOLLOW` refuses only links, so a directory or other non-regular file is refused here,
    // after opening.
    if(::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      throw runtime_error("cannot open " + pathOf(file) + ": not a regular file");
    }
    return opened;
  }

  void DaqDirectory::rename(const std::string& from, const std::string& to) const {
    // Both names are relative to the one descriptor, so a file never leaves the directory; an
    // existing `to` is replaced.
    if(::renameat(_descriptor.get(), from.c_str(), _descriptor.get(), to.c_str()) != 0) {
      throw runtime_error("cannot rename " + pathOf(from) + " to " + pathOf(to) + ": " + systemError());
    }
  }

  bool DaqDirectory::remove(const std::string& file) const noexcept {
    // With flags 0, only non-directories are removed; an absent name or any other failure gives
    // false.
    return ::unlinkat(_descriptor.get(), file.c_str(), 0) == 0;
  }

  bool DaqDirectory::contains(const std::string& file) const {
    struct stat status {};
    // True for any kind of entry, a dangling link included, since the link is not followed.
    return ::fstatat(_descriptor.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  }

  std::string DaqDirectory::nameOfOpenFile(const FileDescriptor& file) {
    // Opening this name opens the very file held by the descriptor, even if it was renamed or its
    // name now leads elsewhere.
    return "/proc/self/fd/" + std::to_string(file.get());
  }

} // namespace Corvane
