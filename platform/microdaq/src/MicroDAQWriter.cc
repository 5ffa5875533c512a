#include "Corvane/MicroDAQWriter.h"

#include "DaqDirectoryGuard.h"
#include "DaqFileRing.h"

#include "Corvane/Application.h"
#include "Corvane/MicroDAQRecorder.h"
#include "Corvane/detail/Nodes.h"

#include <optional>
#include <variant>

namespace Corvane {

  namespace {
    /// Marks the time the writer spends opening or completing a file, in which the queue takes
    /// records beyond its capacity.
    class FileChange {
     public:
      explicit FileChange(DaqRecordQueue& queue) : _queue(queue) {
        _queue.beginFileChange();
        _queue.waitWhileFileChangesHeld();
      }
      ~FileChange() { _queue.endFileChange(); }
      FileChange(const FileChange&) = delete;
      FileChange& operator=(const FileChange&) = delete;

     private:
      DaqRecordQueue& _queue;
    };
  } // namespace

  MicroDAQWriter::MicroDAQWriter() = default;
  MicroDAQWriter::MicroDAQWriter(MicroDAQWriter&&) noexcept = default;
  MicroDAQWriter& MicroDAQWriter::operator=(MicroDAQWriter&&) noexcept = default;
  MicroDAQWriter::~MicroDAQWriter() = default;

  MicroDAQWriter::MicroDAQWriter(Module* owner, std::shared_ptr<DaqRecordQueue> queue, std::string fileStem,
      std::string recorderPath, std::string triggerPath)
  : ApplicationModule(owner, ".", "Writes the recorded triggers into the ring of files"),
    status(this, "status", "Recording status: OK, OFF while disabled, WARNING while files cannot be written"),
    errorMessage(this, "errorMessage", "", "Event message when recording fails"),
    filesWritten(this, "filesWritten", "", "Files completed since the start"),
    recordedTriggers(this, "recordedTriggers", "", "Triggers written to files since the start"),
    currentFile(this, "currentFile", "", "File being written"),
    lastError(this, "lastError", "", "Last error of the writer (kept after recovery)"), _queue(std::move(queue)),
    _fileStem(std::move(fileStem)), _recorderPath(std::move(recorderPath)), _triggerPath(std::move(triggerPath)) {
    // file writes block outside the framework
    requestOwnThread();
  }

  void MicroDAQWriter::prepare() {
    _queue->attach(entityNode()->runtime->inbox);
    _guard = std::make_unique<DaqDirectoryGuard>(_directoryRoot);
    _ring = std::make_unique<DaqFileRing>(_fileStem, Hdf5RecordFile::Description{_recorderPath, _triggerPath},
        [this](const std::string& line) { logger(Logger::Severity::warning, _recorderPath) << line; });
    status.set(StatusOutput::OFF, "recording disabled");
    errorMessage = "";
    filesWritten = 0;
    recordedTriggers = 0;
    currentFile = "";
    lastError = "";
    writeAll();
  }

  void MicroDAQWriter::mainLoop() {
    while(true) {
      auto item = _queue->pop();
      handle(item);
      publish();
    }
  }

  void MicroDAQWriter::deactivate() {
    // the threads have ended: write what is still queued and complete the file, publishing nothing
    if(!_ring) return;
    _publishing = false;
    while(auto item = _queue->tryPop()) handle(*item);
    try {
      _ring->close();
    }
    catch(std::exception& e) {
      fail(e.what());
    }
    // what could not be written now is lost for good: the program must not end as if it were kept
    if(!_lostAtShutdown.empty() && Application::hasInstance()) {
      Application::getInstance().reportLostAtShutdown(_recorderPath, "recording not completed: " + _lostAtShutdown);
    }
  }

  void MicroDAQWriter::handle(DaqQueueItem& item) {
    if(auto* record = std::get_if<DaqRecord>(&item)) {
      write(*record);
      _queue->recycle(std::move(*record));
      return;
    }
    auto& change = std::get<DaqSwitch>(item);
    _enabled = change.enabled;
    FileChange fileChange(*_queue);
    try {
      if(!_enabled) {
        _ring->close();
        return;
      }
      // the first file is ready before the first record of the recording comes
      auto settings = change.settings;
      if(place(settings)) _ring->prepare(settings);
    }
    catch(std::exception& e) {
      fail(e.what());
    }
  }

  void MicroDAQWriter::write(DaqRecord& record) {
    if(_publishing) setCurrentVersionNumber(record.version);
    const auto settled = settledDirectory(record.settings);
    std::optional<FileChange> fileChange;
    if(!settled) fileChange.emplace(*_queue);
    try {
      if(settled) record.settings.directory = *settled;
      // no directory below the root: the refusal is shown
      else if(!place(record.settings)) return;
      _ring->write(record);
      ++_recorded;
      if(!_error.empty()) {
        logger(Logger::Severity::info, _recorderPath) << "recording resumed";
        _error.clear();
        if(_publishing) errorMessage.setAndWrite("");
      }
    }
    catch(std::exception& e) {
      fail(e.what());
    }
  }

  std::optional<std::string> MicroDAQWriter::settledDirectory(const DaqFileSettings& settings) const {
    if(!_checked || settings.directory != _checkedDirectory) return std::nullopt;
    DaqFileSettings placed = settings;
    if(!_refusal.empty()) {
      const auto* held = _ring->directory();
      placed.directory = held ? held->name() : std::string();
    }
    if(placed.directory.empty() || _ring->changesFile(placed)) return std::nullopt;
    return placed.directory;
  }

  bool MicroDAQWriter::place(DaqFileSettings& settings) {
    // the file system is asked again whenever a file is opened or completed: since the last time, the directory
    // may have been moved, deleted or replaced by a link
    const bool sameSetting = _checked && settings.directory == _checkedDirectory;
    _checked = true;
    _checkedDirectory = settings.directory;
    auto opened = _guard->open(settings.directory);
    if(auto* directory = std::get_if<DaqDirectory>(&opened)) {
      const auto* held = _ring->directory();
      if(sameSetting && held && !held->sameAs(*directory)) reportLeft(*held, *directory);
      take(std::move(*directory));
      if(!_refusal.empty()) {
        logger(Logger::Severity::info, _recorderPath) << "directory " << settings.directory << " accepted";
        if(_publishing && _error.empty()) errorMessage.setAndWrite("");
      }
      _refusal.clear();
      return true;
    }
    auto refusal = std::get<std::string>(opened);
    // recording goes on in the directory accepted last, as long as it still lies below the root
    if(const auto* held = _ring->directory()) {
      if(auto gone = _guard->refusal(*held)) {
        // what became of the file open there says more, when there was one
        try {
          _ring->release();
        }
        catch(std::exception& e) {
          gone = e.what();
        }
        _leftBehind = *gone;
      }
    }
    else if(!_accepted) {
      // before any directory was accepted: the default one, when it lies below the root
      auto fallback = _guard->open(MicroDAQRecorder::defaultDirectory);
      if(auto* directory = std::get_if<DaqDirectory>(&fallback)) take(std::move(*directory));
    }
    const auto* held = _ring->directory();
    if(held) {
      refusal += "; recording goes on in " + held->location().string();
    }
    else {
      if(!_leftBehind.empty()) refusal += "; " + _leftBehind;
      refusal += "; nothing is recorded until a directory below " + _guard->root().string() + " is set";
      // nothing is written any more: a failed write in the directory left is history (the last error keeps
      // it), and the status tells the refusal, which says what became of that directory
      _error.clear();
    }
    if(refusal != _refusal) {
      _refusal = refusal;
      logger(Logger::Severity::warning, _recorderPath) << _refusal;
      showError(_refusal);
    }
    settings.directory = held ? held->name() : std::string();
    return held != nullptr;
  }

  void MicroDAQWriter::take(DaqDirectory directory) {
    _accepted = true;
    _leftBehind.clear();
    try {
      _ring->use(std::move(directory));
    }
    catch(std::exception& e) {
      // the file of the directory left could not be completed; the records that follow go to the new one
      fail(e.what());
    }
  }

  void MicroDAQWriter::reportLeft(const DaqDirectory& held, const DaqDirectory& current) {
    const auto now = current.location().string();
    std::string message = "directory '" + held.name() + "' ";
    message += held.deleted() ? std::string("was deleted") : "was moved to " + held.location().string();
    message += "; recording goes on in " + now;
    logger(Logger::Severity::warning, _recorderPath) << message;
    showError(message);
  }

  void MicroDAQWriter::fail(const std::string& message) {
    // one log line and one event per distinct cause, not one per trigger
    if(!_publishing && _lostAtShutdown.find(message) == std::string::npos) {
      _lostAtShutdown += (_lostAtShutdown.empty() ? "" : "; ") + message;
    }
    if(message == _error) return;
    _error = message;
    logger(Logger::Severity::error, _recorderPath) << "recording failed: " << message;
    showError(message);
  }

  void MicroDAQWriter::showError(const std::string& message) {
    if(!_publishing) return;
    lastError.setAndWrite(message);
    errorMessage.setAndWrite(message);
  }

  void MicroDAQWriter::publish() {
    if(!_enabled)
      status.writeIfDifferent(StatusOutput::OFF, "recording disabled");
    else if(!_error.empty())
      status.writeIfDifferent(StatusOutput::WARNING, _error);
    else if(!_refusal.empty())
      status.writeIfDifferent(StatusOutput::WARNING, _refusal);
    else
      status.writeOkIfDifferent();
    filesWritten.writeIfDifferent(_ring->filesWritten());
    recordedTriggers.writeIfDifferent(_recorded);
    currentFile.writeIfDifferent(_ring->currentFile());
  }

} // namespace Corvane
