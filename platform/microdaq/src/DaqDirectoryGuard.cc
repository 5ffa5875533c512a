#include "DaqDirectoryGuard.h"

#include "Corvane/Exception.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Corvane {

  namespace fs = std::filesystem;

  namespace {
    /// Whether the normalised absolute `path` is `root` or lies below it.
    bool isWithin(const fs::path& path, const fs::path& root) {
      auto relative = path.lexically_relative(root);
      if(relative.empty()) return false;
      auto first = *relative.begin();
      return first != "..";
    }

    fs::path absoluteNormal(const fs::path& path) {
      return (path.is_absolute() ? path : fs::current_path() / path).lexically_normal();
    }

    /// The path with symbolic links resolved as far as it exists; the root itself too.
    fs::path resolved(const fs::path& path) {
      std::error_code error;
      auto result = fs::weakly_canonical(path, error);
      return error ? path : result.lexically_normal();
    }
  } // namespace

  DaqDirectoryGuard::DaqDirectoryGuard(const fs::path& root)
  : _root(absoluteNormal(root.empty() ? fs::path(".") : root)) {
    // "/a/b/" and "/a/b" name the same root
    if(!_root.has_filename() && _root.has_parent_path() && _root != _root.root_path()) _root = _root.parent_path();
  }

  std::optional<std::string> DaqDirectoryGuard::refusal(const fs::path& directory) const {
    const std::string quoted = "'" + directory.string() + "'";
    auto wanted = absoluteNormal(directory);
    if(!isWithin(wanted, _root)) {
      return "directory " + quoted + " refused: it lies outside " + _root.string() +
          " (files are written only below it)";
    }
    auto root = resolved(_root);
    auto real = resolved(wanted);
    if(!isWithin(real, root)) {
      return "directory " + quoted + " refused: a symbolic link leads it to " + real.string() + ", outside " +
          _root.string();
    }
    return std::nullopt;
  }

  std::variant<DaqDirectory, std::string> DaqDirectoryGuard::open(const std::string& directory) const {
    if(auto refused = refusal(fs::path(directory))) return *refused;
    const std::string quoted = "'" + directory + "'";
    FileDescriptor current(::open(_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if(!current) throw runtime_error("cannot open " + _root.string() + ": " + std::strerror(errno));
    const auto root = DaqDirectory::locationOf(current.get());
    // one step at a time from the root: a link added since the check above is seen before anything is created
    // beyond it
    for(const auto& step : absoluteNormal(directory).lexically_relative(_root)) {
      if(step.empty() || step == ".") continue;
      int next = ::openat(current.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if(next < 0 && errno == ENOENT) {
        // a link of that name that leads nowhere is no directory to create
        if(::mkdirat(current.get(), step.c_str(), 0777) != 0 && errno != EEXIST) {
          throw runtime_error("cannot create directory " + directory + ": " + std::strerror(errno));
        }
        next = ::openat(current.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if(next < 0) throw runtime_error("cannot create directory " + directory + ": " + std::strerror(errno));
      current = FileDescriptor(next);
      const auto reached = DaqDirectory::locationOf(current.get());
      if(!isWithin(reached, root)) {
        return "directory " + quoted + " refused: a symbolic link leads it to " + reached.string() + ", outside " +
            _root.string();
      }
    }
    return DaqDirectory(std::move(current), directory);
  }

  std::optional<std::string> DaqDirectoryGuard::refusal(const DaqDirectory& held) const {
    const std::string quoted = "'" + held.name() + "'";
    const auto location = held.location();
    if(location.empty()) return "directory " + quoted + " was deleted";
    if(!isWithin(location, resolved(_root))) {
      return "directory " + quoted + " was moved to " + location.string() + ", outside " + _root.string();
    }
    return std::nullopt;
  }

} // namespace Corvane
