/*
 * Recovers a ring's left-over temporary files. `recoverAll()` picks their names from the directory
 * listing. `recover()` opens each one through the directory, deletes the root links whose objects
 * cannot all be read, closes the file and renames it to its complete name. A file that fails along
 * the way goes to `setAside()`, which gives it a free ".interrupted" name or, failing that,
 * removes it. Each runtime_error from opening, reading or renaming becomes part of that file's
 * report line instead of escaping.
 */
#include "DaqFileRecovery.h"

#include "Hdf5ErrorStack.h"
#include "Hdf5Handle.h"

#include "Corvane/Exception.h"

#include <hdf5.h>

namespace Corvane {

  namespace {
    // ".h5.tmp", as in "run_3.h5.tmp".
    const std::string leftOverSuffix = DaqFileRecovery::completeSuffix + DaqFileRecovery::temporarySuffix;

    /// The name of the complete file that a left-over file was to become: "<stem>_<index>.h5".
    std::string completeName(const std::string& leftOver) {
      // Drops ".tmp": "run_3.h5.tmp" gives "run_3.h5".
      return leftOver.substr(0, leftOver.size() - DaqFileRecovery::temporarySuffix.size());
    }

    // Gives "1 trigger", "0 triggers" and "5 triggers".
    std::string triggers(std::size_t n) { return std::to_string(n) + (n == 1 ? " trigger" : " triggers"); }

    std::vector<std::string> rootLinks(hid_t file, const std::string& name) {
      std::vector<std::string> names;
      // Only the links directly in the root group are visited; each one is taken as one trigger
      // group. The callback returns 0 so that the walk goes on to the end.
      Hdf5ErrorStack::check(H5Literate(
                                file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
                                [](hid_t, const char* link, const H5L_info_t*, void* data) -> herr_t {
                                  static_cast<std::vector<std::string>*>(data)->emplace_back(link);
                                  return 0;
                                },
                                &names),
          "cannot list the triggers of " + name);
      return names;
    }

    /// Whether the group and every object below it can be opened (their headers were written).
    bool readable(hid_t file, const std::string& link) {
      // Fails when the object's header cannot be read; that gives false rather than an exception.
      const hid_t opened = H5Oopen(file, link.c_str(), H5P_DEFAULT);
      if(opened < 0) return false;
      Hdf5Handle object(opened, H5Oclose, "cannot open " + link);
      // Visiting the whole tree makes the library read the header of each object below the group.
      // A negative result on any one of them makes the group count as unreadable. The callback
      // itself does nothing.
      return H5Ovisit2(
                 object, H5_INDEX_NAME, H5_ITER_NATIVE,
                 [](hid_t, const char*, const H5O_info_t*, void*) -> herr_t { return 0; }, nullptr,
                 H5O_INFO_BASIC | H5O_INFO_NUM_ATTRS) >= 0;
    }
  } // namespace

  std::vector<std::string> DaqFileRecovery::recoverAll(const DaqDirectory& directory, const std::string& stem) {
    std::vector<std::string> leftOvers;
    for(const auto& entry : directory.entries()) {
      const auto& name = entry.name;
      // The length must exceed the prefix plus the suffix. With stem "run", "run_3.h5.tmp"
      // matches, but "run_.h5.tmp" (11 = 3 + 1 + 7 characters) does not.
      if(name.size() > stem.size() + 1 + leftOverSuffix.size() && name.compare(0, stem.size() + 1, stem + "_") == 0 &&
          name.compare(name.size() - leftOverSuffix.size(), leftOverSuffix.size(), leftOverSuffix) == 0) {
        leftOvers.push_back(name);
      }
    }
    std::vector<std::string> reports;
    for(auto& leftOver : leftOvers) reports.push_back(recover(directory, leftOver));
    return reports;
  }

  std::string DaqFileRecovery::recover(const DaqDirectory& directory, const std::string& leftOver) {
    Hdf5ErrorStack silence;
    const std::string name = directory.pathOf(leftOver);
    const auto complete = completeName(leftOver);
    const std::string intro = name + " was left open by a writer that stopped while recording";
    std::size_t kept = 0;
    std::size_t lost = 0;
    try {
      // Opened through the directory, so no link is followed and only a regular file is taken. The
      // library then reaches that same file through its `/proc/self/fd` name.
      const auto descriptor = directory.open(leftOver);
      Hdf5Handle file(H5Fopen(DaqDirectory::nameOfOpenFile(descriptor).c_str(), H5F_ACC_RDWR, H5P_DEFAULT),
          H5Fclose, "cannot open " + name);
      for(auto& link : rootLinks(file, name)) {
        if(readable(file, link)) {
          ++kept;
          continue;
        }
        Hdf5ErrorStack::check(H5Ldelete(file, link.c_str(), H5P_DEFAULT), "cannot remove " + link + " from " + name);
        ++lost;
      }
      // Closing writes the changed file out; a failure here also lands in `setAside()`.
      file.close("cannot complete " + name);
    }
    catch(runtime_error& e) {
      // After any failure up to here, the counts are not trusted; the exception's message becomes
      // the cause in the report.
      return intro + ": " + setAside(directory, leftOver, e.what());
    }
    // With no readable trigger, the file is removed and not renamed, so an existing complete file
    // of that index stays.
    if(kept == 0) {
      directory.remove(leftOver);
      return intro + ": it held no complete trigger and is removed; " + triggers(lost) + " lost";
    }
    try {
      // Replaces an existing complete file of the same index.
      directory.rename(leftOver, complete);
    }
    catch(runtime_error& e) {
      return intro + ": " + e.what() + ": " + setAside(directory, leftOver, "not kept in the ring");
    }
    return intro + ": its " + triggers(kept) + " are kept in " + directory.pathOf(complete) + "; " + triggers(lost) +
        " lost (incomplete)";
  }

  std::string DaqFileRecovery::setAside(
      const DaqDirectory& directory, const std::string& leftOver, const std::string& cause) {
    const auto base = completeName(leftOver);
    auto aside = base + ".interrupted";
    // Takes the first free name: with "run_3.h5.interrupted" present, "run_3.h5.interrupted-2" is
    // tried, then "-3". An entry of any kind counts as taken.
    for(int k = 2; directory.contains(aside); ++k) aside = base + ".interrupted-" + std::to_string(k);
    try {
      directory.rename(leftOver, aside);
    }
    catch(runtime_error&) {
      // The last resort: the file is removed, and the result of the removal is not checked.
      directory.remove(leftOver);
      return cause + "; it can be neither set aside nor kept and is removed: the triggers it held are lost";
    }
    return cause + "; set aside as " + directory.pathOf(aside) +
        ": the triggers it held cannot be counted and are lost";
  }

} // namespace Corvane
