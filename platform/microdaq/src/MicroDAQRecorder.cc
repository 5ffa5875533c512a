/*
 * Records the source variables on each trigger pulse and hands each record to a queue that is
 * shared with a writer. The trigger is a pushed input that blocks the loop, and the sources are
 * polled inputs that are read only while recording is on. A DaqSwitch record goes into the queue
 * before the first trigger and again whenever enable changes. If the queue is full, the trigger is
 * dropped and counted, and a rate-limited warning reports it later. Sources must be added before
 * prepare(), which builds the layout once.
 */
#include "Corvane/MicroDAQRecorder.h"

#include "Corvane/Logger.h"
#include "Corvane/Time.h"
#include "Corvane/detail/Nodes.h"

#include <algorithm>

namespace Corvane {

  MicroDAQRecorder::MicroDAQRecorder(Module* owner, const std::string& triggerPath, DataType triggerType,
      std::shared_ptr<DaqRecordQueue> queue)
  : ApplicationModule(owner, ".", "Records the variables on each trigger"),
    enable(this, "enable", "", "Record on every trigger (off at the first start unless configured)"),
    directory(this, "directory", "",
        std::string("Directory of the files (empty: ") + defaultDirectory + " in the working directory)"),
    triggersPerFile(this, "triggersPerFile", "",
        "Triggers stored per file (0: " + std::to_string(defaultTriggersPerFile) + ")"),
    numberOfFiles(this, "numberOfFiles", "",
        "Files in the ring, the oldest is replaced (0: " + std::to_string(defaultNumberOfFiles) + ")"),
    decimationFactor(this, "decimationFactor", "",
        "Arrays longer than decimationThreshold keep every n-th element (0 or 1: all)"),
    decimationThreshold(this, "decimationThreshold", "", "Arrays with more elements than this are decimated"),
    droppedTriggers(this, "droppedTriggers", "", "Triggers not recorded because the writer was behind"),
    _triggerType(triggerType),
    _trigger(DaqInput::make(this, triggerPath, triggerType, 1, UpdateMode::push, "")), _queue(std::move(queue)) {}

  // The input and its description share an index, which keeps record.values[i] aligned with the
  // layout built from _variables.
  void MicroDAQRecorder::addSource(const DaqVariable& variable) {
    _inputs.push_back(DaqInput::make(this, variable.path, variable.type, variable.nElements, UpdateMode::poll, ""));
    _variables.push_back(variable);
  }

  bool MicroDAQRecorder::isRecorded(const std::string& path) const {
    return std::any_of(_variables.begin(), _variables.end(), [&](const DaqVariable& v) { return v.path == path; });
  }

  void MicroDAQRecorder::prepare() {
    // One immutable layout is shared by every record instead of being copied per trigger.
    _layout = std::make_shared<const DaqLayout>(_variables, _spacing);
    droppedTriggers = 0;
    droppedTriggers.write();
  }

  void MicroDAQRecorder::mainLoop() {
    // the trigger's initial value is no trigger; the switch tells the writer the starting state
    showSettingsInForce();
    _enabled = enable;
    // The writer learns the starting state before any record arrives.
    _queue->push(DaqSwitch{_enabled, fileSettings()});
    while(true) {
      _trigger->read();
      // the settings as they are at this trigger; the recorded values only when they are used, so
      // that a switched-off recorder costs next to nothing per pulse
      enable.read();
      readSettings();
      onTrigger();
    }
  }

  void MicroDAQRecorder::readSettings() {
    // Each readLatest() comes first in its expression, so short-circuiting never skips reading a
    // setting.
    bool changed = directory.readLatest();
    changed = triggersPerFile.readLatest() || changed;
    changed = numberOfFiles.readLatest() || changed;
    changed = decimationFactor.readLatest() || changed;
    // The threshold only affects capture, not the file settings, so it is left out of the change
    // check.
    decimationThreshold.read();
    if(changed) showSettingsInForce();
  }

  void MicroDAQRecorder::showSettingsInForce() {
    // Empty or zero values are replaced by the defaults and written back, so the published
    // settings show what is actually in force.
    if(directory.value().empty()) directory.setAndWrite(defaultDirectory);
    if(triggersPerFile == 0) triggersPerFile.setAndWrite(defaultTriggersPerFile);
    if(numberOfFiles == 0) numberOfFiles.setAndWrite(defaultNumberOfFiles);
    // 0 and 1 both keep every element
    if(decimationFactor == 0) decimationFactor.setAndWrite(1);
  }

  // Applies the same defaults without writing, which is why it can be const.
  DaqFileSettings MicroDAQRecorder::fileSettings() const {
    DaqFileSettings settings;
    settings.directory = directory.value().empty() ? std::string(defaultDirectory) : directory.value();
    settings.triggersPerFile = triggersPerFile != 0 ? triggersPerFile.value() : defaultTriggersPerFile;
    settings.numberOfFiles = numberOfFiles != 0 ? numberOfFiles.value() : defaultNumberOfFiles;
    return settings;
  }

  void MicroDAQRecorder::onTrigger() {
    ++_triggerCount;
    // A trigger without data is numbered by the local count, so the fifth pulse is 5.
    const auto triggerNumber = _triggerType == DataType::nodata ? _triggerCount : _trigger->number();
    // The switch is queued ahead of this trigger's record, so the writer changes the file state
    // first.
    if(static_cast<bool>(enable) != _enabled) {
      _enabled = enable;
      _queue->push(DaqSwitch{_enabled, fileSettings()});
    }
    if(!_enabled) {
      reportDrops();
      return;
    }
    // Drops at triggers 7, 8 and 9 keep 7 as the first and 9 as the last for the next report.
    if(_queue->full()) {
      droppedTriggers.setAndWrite(droppedTriggers + 1);
      if(!_dropsUnreported) _firstUnreportedDrop = triggerNumber;
      _dropsUnreported = true;
      _lastUnreportedDrop = triggerNumber;
      _dropLog.note();
      reportDrops();
      return;
    }
    // Pending drops are reported here as well, once records flow again.
    reportDrops();
    // Reuses a record that the writer has recycled, when one is available.
    DaqRecord record = _queue->spare();
    record.triggerNumber = triggerNumber;
    record.version = _trigger->getVersionNumber();
    record.triggerValidity = _trigger->dataValidity();
    record.settings = fileSettings();
    record.layout = _layout;
    record.values.resize(_inputs.size());
    for(std::size_t i = 0; i < _inputs.size(); ++i) {
      _inputs[i]->read();
      // Arrays longer than the threshold keep every decimationFactor-th element.
      _inputs[i]->capture(record.values[i], decimationThreshold, decimationFactor);
    }
    // only this thread queues records, so the room seen above is still there (or more of it)
    _queue->push(std::move(record));
  }

  void MicroDAQRecorder::reportDrops() {
    std::uint64_t dropped = 0;
    // Nothing is logged unless drops are pending and the limiter is due; the limiter also supplies
    // the count.
    if(!_dropsUnreported || !_dropLog.due(steadyNow(), dropped)) return;
    auto line = logger(Logger::Severity::warning, entityNode()->directory());
    line << dropped << " trigger" << (dropped == 1 ? "" : "s") << " not recorded (";
    if(dropped == 1) line << "trigger " << _lastUnreportedDrop;
    else line << "triggers " << _firstUnreportedDrop << " to " << _lastUnreportedDrop;
    line << "): the writer is behind, " << _queue->capacity() << " records wait for it";
    // Clearing this makes the next drop start a new range.
    _dropsUnreported = false;
  }

} // namespace Corvane
