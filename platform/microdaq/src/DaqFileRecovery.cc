#include "DaqFileRecovery.h"

#include "Hdf5ErrorStack.h"
#include "Hdf5Handle.h"

#include "Corvane/Exception.h"

#include <hdf5.h>

namespace Corvane {

  namespace fs = std::filesystem;

  namespace {
    const std::string leftOverSuffix = ".h5.tmp";

    std::string triggers(std::size_t n) { return std::to_string(n) + (n == 1 ? " trigger" : " triggers"); }

    std::vector<std::string> rootLinks(hid_t file, const std::string& name) {
      std::vector<std::string> names;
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
      hid_t object = H5Oopen(file, link.c_str(), H5P_DEFAULT);
      if(object < 0) return false;
      herr_t visited = H5Ovisit2(
          object, H5_INDEX_NAME, H5_ITER_NATIVE,
          [](hid_t, const char*, const H5O_info_t*, void*) -> herr_t { return 0; }, nullptr,
          H5O_INFO_BASIC | H5O_INFO_NUM_ATTRS);
      H5Oclose(object);
      return visited >= 0;
    }
  } // namespace

  std::vector<std::string> DaqFileRecovery::recoverAll(const fs::path& directory, const std::string& stem) {
    std::vector<fs::path> leftOvers;
    std::error_code error;
    for(auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
        it.increment(error)) {
      const auto name = it->path().filename().string();
      if(name.size() > stem.size() + 1 + leftOverSuffix.size() && name.compare(0, stem.size() + 1, stem + "_") == 0 &&
          name.compare(name.size() - leftOverSuffix.size(), leftOverSuffix.size(), leftOverSuffix) == 0) {
        leftOvers.push_back(it->path());
      }
    }
    std::vector<std::string> reports;
    for(auto& leftOver : leftOvers) reports.push_back(recover(leftOver));
    return reports;
  }

  std::string DaqFileRecovery::recover(const fs::path& leftOver) {
    Hdf5ErrorStack silence;
    const std::string name = leftOver.string();
    auto complete = leftOver;
    complete.replace_extension(); // "<stem>_<index>.h5"
    const std::string intro = name + " was left open by a writer that stopped while recording";
    std::size_t kept = 0;
    std::size_t lost = 0;
    try {
      Hdf5Handle file(H5Fopen(name.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose, "cannot open " + name);
      for(auto& link : rootLinks(file, name)) {
        if(readable(file, link)) {
          ++kept;
          continue;
        }
        Hdf5ErrorStack::check(H5Ldelete(file, link.c_str(), H5P_DEFAULT), "cannot remove " + link + " from " + name);
        ++lost;
      }
      file.close("cannot complete " + name);
    }
    catch(runtime_error& e) {
      return intro + ": " + setAside(leftOver, e.what());
    }
    std::error_code error;
    if(kept == 0) {
      fs::remove(leftOver, error);
      return intro + ": it held no complete trigger and is removed; " + triggers(lost) + " lost";
    }
    fs::rename(leftOver, complete, error);
    if(error) {
      return intro + ": cannot rename it to " + complete.string() + " (" + error.message() + "): " +
          setAside(leftOver, "not kept in the ring");
    }
    return intro + ": its " + triggers(kept) + " are kept in " + complete.string() + "; " + triggers(lost) +
        " lost (incomplete)";
  }

  std::string DaqFileRecovery::setAside(const fs::path& leftOver, const std::string& cause) {
    auto aside = leftOver;
    aside.replace_extension(".interrupted");
    for(int k = 2; fs::exists(aside); ++k) {
      aside = leftOver;
      aside.replace_extension(".interrupted-" + std::to_string(k));
    }
    std::error_code error;
    fs::rename(leftOver, aside, error);
    if(error) {
      fs::remove(leftOver, error);
      return cause + "; it can be neither set aside nor kept and is removed: the triggers it held are lost";
    }
    return cause + "; set aside as " + aside.string() + ": the triggers it held cannot be counted and are lost";
  }

} // namespace Corvane
