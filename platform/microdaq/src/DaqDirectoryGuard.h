// Keeps the MicroDAQ's files below one directory tree, the root: the working directory (where
// the station's configuration lies) unless MicroDAQBase::setDirectoryRoot() names another.
// The server often runs with more rights than its operators, so an operator setting must not
// make it create directories or write files anywhere else: a directory whose path, taken
// relative to the working directory, climbs out of the root with "..", an absolute path
// elsewhere, and a path that leaves the root through a symbolic link are refused.
//
// The writer holds each directory it writes in open (DaqDirectory): open() walks to it from the root one component
// at a time, creating what is missing, and checks where each step really leads before it goes on, so that no link
// (added at any time) makes it create or write anything outside the root.
//
// Used by the writer thread only; it asks the file system (symbolic links), never the pulse path.
#pragma once

#include "DaqDirectory.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace Corvane {

  class DaqDirectoryGuard {
   public:
    /// `root` relative to the working directory or absolute; empty: the working directory.
    explicit DaqDirectoryGuard(const std::filesystem::path& root = {});

    /// Why `directory` is refused, or nothing when it lies below the root.
    std::optional<std::string> refusal(const std::filesystem::path& directory) const;

    /// The directory `directory` below the root, created where missing and held open; or why it is refused. Throws
    /// runtime_error when it can be neither opened nor created.
    std::variant<DaqDirectory, std::string> open(const std::string& directory) const;

    /// Why files can no longer go to a directory held open: it was deleted, or it now lies outside the root;
    /// nothing while it can take them.
    std::optional<std::string> refusal(const DaqDirectory& held) const;

    const std::filesystem::path& root() const { return _root; }

   private:
    std::filesystem::path _root;
  };

} // namespace Corvane
