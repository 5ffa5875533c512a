// The pulse path of a MicroDAQ: on every update of the trigger it takes the current value of
// each recorded variable (poll inputs of the variables' own types and lengths) and queues one
// record for the writer. It never waits for the writer: a trigger that finds the queue full is
// dropped whole, counted, and logged as a warning (at most one line per second, naming the
// triggers). The operator settings are read at each trigger, so the module's version is
// always the trigger's and its outputs carry the version of the pulse. Switched off, it takes
// each trigger and reads the settings only: the recorded values are not touched.
//
// A directory, file size, ring size or decimation factor of 0 ("" for the directory) means the
// default: the setting is written back with the value in force ("uDAQ", 100, 10, 1) at the start
// and whenever it is set to 0, so that it always shows what the recorder uses.
#pragma once

#include "Corvane/ApplicationModule.h"
#include "Corvane/DaqInput.h"
#include "Corvane/DaqLayout.h"
#include "Corvane/DaqRecordQueue.h"
#include "Corvane/LogRateLimit.h"
#include "Corvane/ScalarAccessor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Corvane {

  class MicroDAQRecorder : public ApplicationModule {
   public:
    static constexpr const char* defaultDirectory = "uDAQ";
    static constexpr std::uint32_t defaultTriggersPerFile = 100;
    static constexpr std::uint32_t defaultNumberOfFiles = 10;

    MicroDAQRecorder() = default;
    /// The module is named "." inside its MicroDAQ; `triggerPath` is relative to that directory
    /// or absolute. `triggerType` may be Void (the trigger number is then counted from 1).
    MicroDAQRecorder(Module* owner, const std::string& triggerPath, DataType triggerType,
        std::shared_ptr<DaqRecordQueue> queue);
    MicroDAQRecorder(MicroDAQRecorder&&) noexcept = default;
    MicroDAQRecorder& operator=(MicroDAQRecorder&&) noexcept = default;
    ~MicroDAQRecorder() override = default;

    /// Declares the poll input for one more variable (before the application is initialised).
    void addSource(const DaqVariable& variable);
    bool isRecorded(const std::string& path) const;
    /// Stores the value of a recorded scalar as the sample spacing of the sampled arrays.
    void setSampleSpacing(const DaqSampleSpacing& spacing) { _spacing = spacing; }
    const std::vector<DaqVariable>& variables() const { return _variables; }

    void prepare() override;
    void mainLoop() override;

    ScalarPollInput<Boolean> enable;
    ScalarPushInputWB<std::string> directory;
    ScalarPushInputWB<std::uint32_t> triggersPerFile;
    ScalarPushInputWB<std::uint32_t> numberOfFiles;
    ScalarPushInputWB<std::uint32_t> decimationFactor;
    ScalarPollInput<std::uint32_t> decimationThreshold;
    ScalarOutput<std::uint64_t> droppedTriggers;

   private:
    void onTrigger();
    void readSettings();
    /// Writes the value in force back to each setting that holds 0 (the directory: ""), its default.
    void showSettingsInForce();
    DaqFileSettings fileSettings() const;
    /// Logs the dropped triggers not yet reported, when the last line is a second old.
    void reportDrops();

    DataType _triggerType{DataType::int32};
    std::unique_ptr<DaqInput> _trigger;
    std::vector<DaqVariable> _variables;
    std::vector<std::unique_ptr<DaqInput>> _inputs;
    std::optional<DaqSampleSpacing> _spacing;
    std::shared_ptr<const DaqLayout> _layout;
    std::shared_ptr<DaqRecordQueue> _queue;
    bool _enabled{false};
    std::int64_t _triggerCount{0};
    LogRateLimit _dropLog;
    /// Trigger numbers of the first and last drop not yet logged.
    bool _dropsUnreported{false};
    std::int64_t _firstUnreportedDrop{0}, _lastUnreportedDrop{0};
  };

} // namespace Corvane
