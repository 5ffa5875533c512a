#include "DaqFileRing.h"

#include "DaqFileRecovery.h"
#include "Hdf5ErrorStack.h"

#include "Corvane/Exception.h"

#include <optional>
#include <utility>

namespace Corvane {

  namespace {
    const std::string suffix = ".h5";
    const std::string temporarySuffix = ".tmp";

    /// Index of "<stem>_<index>.h5", if the name has that form.
    std::optional<std::size_t> indexOf(const std::string& fileName, const std::string& stem) {
      const std::string prefix = stem + "_";
      if(fileName.size() <= prefix.size() + suffix.size()) return std::nullopt;
      if(fileName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
      if(fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
      auto digits = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
      if(digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      return static_cast<std::size_t>(std::stoul(digits));
    }

    bool newer(const timespec& a, const timespec& b) {
      return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    }
  } // namespace

  DaqFileRing::DaqFileRing(
      std::string stem, Hdf5RecordFile::Description description, std::function<void(const std::string&)> report)
  : _stem(std::move(stem)), _description(std::move(description)), _report(std::move(report)) {}

  DaqFileRing::~DaqFileRing() {
    try {
      close();
    }
    catch(...) {
      abandon();
    }
  }

  std::string DaqFileRing::finalName(std::size_t index) const { return _stem + "_" + std::to_string(index) + suffix; }

  std::size_t DaqFileRing::nextIndex(std::uint32_t numberOfFiles) const {
    std::optional<std::size_t> newest;
    timespec newestTime{};
    for(const auto& entry : _directory->entries()) {
      auto index = indexOf(entry.name, _stem);
      if(!index || *index >= numberOfFiles) continue;
      if(!newest || newer(entry.modified, newestTime)) {
        newest = index;
        newestTime = entry.modified;
      }
    }
    return newest ? (*newest + 1) % numberOfFiles : 0;
  }

  void DaqFileRing::use(DaqDirectory directory) {
    if(_directory && _directory->sameAs(directory)) return;
    std::optional<runtime_error> failure;
    try {
      close();
    }
    catch(runtime_error& e) {
      failure = e;
    }
    _directory.emplace(std::move(directory));
    _indexKnown = false;
    if(failure) throw *failure;
  }

  void DaqFileRing::release() {
    try {
      close();
    }
    catch(runtime_error&) {
      _directory.reset();
      throw;
    }
    _directory.reset();
  }

  void DaqFileRing::open(const DaqFileSettings& settings) {
    if(!_directory) throw logic_error("the recorder's ring has no directory to write in");
    if(!_indexKnown) {
      // a left-over file of the index about to be written would otherwise be overwritten unseen
      for(auto& line : DaqFileRecovery::recoverAll(*_directory, _stem)) {
        if(_report) _report(line);
      }
      _index = nextIndex(settings.numberOfFiles);
      _indexKnown = true;
    }
    _index %= settings.numberOfFiles;
    const auto temporary = finalName(_index) + temporarySuffix;
    // created here rather than by the library: its reason for a failure is the system's, and no link is followed
    const auto created = _directory->create(temporary);
    try {
      _file = std::make_unique<Hdf5RecordFile>(created, _directory->pathOf(temporary), _description);
    }
    catch(...) {
      _directory->remove(temporary);
      throw;
    }
    _fileName = temporary;
    _triggersInFile = 0;
  }

  bool DaqFileRing::changesFile(const DaqFileSettings& settings) const {
    return !_file || !_directory || settings.directory != _directory->name() ||
        _triggersInFile + 1 >= settings.triggersPerFile;
  }

  void DaqFileRing::prepare(const DaqFileSettings& settings) {
    Hdf5ErrorStack silence;
    if(!_file) open(settings);
  }

  void DaqFileRing::write(const DaqRecord& record) {
    prepare(record.settings);
    Hdf5ErrorStack silence;
    std::string group;
    try {
      _file->write(record, group);
    }
    catch(runtime_error&) {
      // keep what the file holds so far when the library can still complete it without this trigger
      try {
        if(!group.empty()) _file->removeTrigger(group);
        close();
      }
      catch(runtime_error&) {
        abandon();
      }
      throw;
    }
    ++_triggersInFile;
    if(_triggersInFile >= record.settings.triggersPerFile) close();
  }

  void DaqFileRing::close() {
    if(!_file) return;
    if(_triggersInFile == 0) {
      // opened ahead of a recording that got no trigger: nothing to keep, no old file to replace
      abandon();
      return;
    }
    Hdf5ErrorStack silence;
    try {
      _file->close();
    }
    catch(runtime_error&) {
      abandon();
      throw;
    }
    _file.reset();
    const auto temporary = std::exchange(_fileName, std::string());
    if(_directory->deleted()) {
      throw runtime_error("directory '" + _directory->name() + "' was deleted while " + _directory->pathOf(temporary) +
          " was written: its " + std::to_string(_triggersInFile) +
          (_triggersInFile == 1 ? " trigger was" : " triggers were") + " deleted with it");
    }
    const auto final = finalName(_index);
    try {
      _directory->rename(temporary, final);
    }
    catch(runtime_error&) {
      _directory->remove(temporary);
      throw;
    }
    ++_filesWritten;
    _index = _index + 1;
  }

  void DaqFileRing::abandon() {
    if(!_file) return;
    _file.reset();
    _directory->remove(std::exchange(_fileName, std::string()));
  }

} // namespace Corvane
