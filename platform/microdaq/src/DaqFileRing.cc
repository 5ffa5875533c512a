#include "DaqFileRing.h"

#include "DaqFileRecovery.h"
#include "Hdf5ErrorStack.h"

#include "Corvane/Exception.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Corvane {

  namespace {
    const std::string& suffix = DaqFileRecovery::completeSuffix;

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

    /// Room on the disk that a record takes at most: its values, and the objects and attributes that describe them.
    off_t roomFor(const DaqRecord& record) {
      constexpr off_t perValue = 4096;
      constexpr off_t perTrigger = 64 * 1024;
      off_t bytes = perTrigger;
      for(const auto& value : record.values) {
        bytes += perValue;
        std::visit(
            [&](const auto& elements) {
              using T = typename std::decay_t<decltype(elements)>::value_type;
              if constexpr(std::is_same_v<T, std::string>) {
                for(const auto& text : elements) bytes += static_cast<off_t>(text.size() + 32);
              }
              else {
                bytes += static_cast<off_t>(elements.size() * sizeof(T));
              }
            },
            value.data);
      }
      return bytes;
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
    if(_directory && _directory->sameAs(directory)) {
      // another name of the same directory (e.g. through a link): the file open there stays
      _directory = std::move(directory);
      return;
    }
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
    const auto temporary = finalName(_index) + DaqFileRecovery::temporarySuffix;
    // created here rather than by the library: its reason for a failure is the system's, and no link is followed
    auto created = _directory->create(temporary);
    try {
      _file = std::make_unique<Hdf5RecordFile>(created, _directory->pathOf(temporary), _description);
    }
    catch(...) {
      _directory->remove(temporary);
      throw;
    }
    _fileDescriptor = std::move(created);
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

  void DaqFileRing::reserveRoomFor(const DaqRecord& record) {
    // The library cannot close a file once it failed to write it out (its cache stays in a state that refuses
    // every later flush), and then cannot close itself at the program's end: the room a trigger takes is claimed
    // on the disk before the library writes it, so that a full disk stops the file before that.
    struct stat status {};
    if(::fstat(_fileDescriptor.get(), &status) != 0) return;
    const off_t room = roomFor(record);
    if(::fallocate(_fileDescriptor.get(), FALLOC_FL_KEEP_SIZE, status.st_size, room) == 0) {
      _claimedUpTo = std::max(_claimedUpTo, status.st_size + room);
      return;
    }
    if(errno != ENOSPC && errno != EFBIG && errno != EDQUOT) return; // a file system that cannot claim room ahead
    throw runtime_error("cannot write " + _file->path().string() + ": no room for trigger " +
        std::to_string(record.triggerNumber) + " (" + std::strerror(errno) + ")");
  }

  void DaqFileRing::write(const DaqRecord& record) {
    prepare(record.settings);
    Hdf5ErrorStack silence;
    try {
      reserveRoomFor(record);
    }
    catch(runtime_error&) {
      // the file holds every trigger before this one: it is completed without it
      try {
        close();
      }
      catch(runtime_error&) {
        abandon();
      }
      throw;
    }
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
    // the room claimed beyond the end and not used goes back to the disk (file systems free it on the one call or
    // on the other)
    struct stat status {};
    if(::fstat(_fileDescriptor.get(), &status) == 0 && _claimedUpTo > status.st_size) {
      ::fallocate(_fileDescriptor.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size,
          _claimedUpTo - status.st_size);
      [[maybe_unused]] const int truncated = ::ftruncate(_fileDescriptor.get(), status.st_size);
    }
    _fileDescriptor.reset();
    _claimedUpTo = 0;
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
    _fileDescriptor.reset();
    _claimedUpTo = 0;
    _directory->remove(std::exchange(_fileName, std::string()));
  }

} // namespace Corvane
