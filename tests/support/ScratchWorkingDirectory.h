// A fresh directory below the system's temporary directory that is the process's working directory while the
// object lives. The fixtures of a test program write their files (register and device maps, configurations,
// scripts) under relative names and the applications read them there, so that no run leaves files where it was
// started. The starting directory comes back, and the directory goes with its contents, when the object ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class ScratchWorkingDirectory {
 public:
  /// `prefix` starts the directory's name; a random suffix follows.
  explicit ScratchWorkingDirectory(const std::string& prefix) : _previous(std::filesystem::current_path()) {
    auto pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if(::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the directory " + pattern);
    _path = pattern;
    std::filesystem::current_path(_path);
  }
  ~ScratchWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(_previous, ignored);
    std::filesystem::remove_all(_path, ignored);
  }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

  const std::filesystem::path& path() const { return _path; }
  /// The directory the process worked in before.
  const std::filesystem::path& previous() const { return _previous; }

 private:
  std::filesystem::path _previous;
  std::filesystem::path _path;
};
