// The writer thread of a MicroDAQ: takes the queued records and stores them in the ring of
// HDF5 files, and publishes how that goes. A file that cannot be written (unwritable or
// missing directory, full disk) turns the status to WARNING with the cause, sends one event
// message per distinct error and logs it; the next record tries again, and the status returns
// to OK with the first record written. At shutdown the records still queued are written and
// the current file is completed; what fails then is reported to the application as lost
// (Application::reportLostAtShutdown()), so that the program does not end as if it were kept.
//
// Switching recording on opens the first file at once, before the first record comes. While
// the writer opens or completes a file the queue takes more records than its capacity (see
// DaqRecordQueue), so a slow file change costs no trigger.
//
// Files are written only below the directory root (DaqDirectoryGuard). A directory setting
// outside it is refused: the writer keeps writing into the last accepted directory (at first
// the default one, when that lies below the root) while that still lies below the root, the status is WARNING
// with the reason and where recording goes on while the setting stands, and the refusal is logged and sent as an
// event once per setting. The accepted directory is held open (DaqDirectory), and where the setting leads is asked
// again at every new file: a directory moved, deleted or replaced by a link is reported there.
#pragma once

#include "Corvane/AggregatableMessage.h"
#include "Corvane/ApplicationModule.h"
#include "Corvane/DaqRecordQueue.h"
#include "Corvane/ScalarAccessor.h"
#include "Corvane/StatusWithMessage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Corvane {

  class DaqDirectory;
  class DaqDirectoryGuard;
  class DaqFileRing;
  struct DaqFileSettings;

  class MicroDAQWriter : public ApplicationModule {
   public:
    MicroDAQWriter();
    /// Named "." inside its MicroDAQ. Files are "<fileStem>_<index>.h5"; `recorderPath` and
    /// `triggerPath` are stored as attributes of each file.
    MicroDAQWriter(Module* owner, std::shared_ptr<DaqRecordQueue> queue, std::string fileStem,
        std::string recorderPath, std::string triggerPath);
    MicroDAQWriter(MicroDAQWriter&&) noexcept;
    MicroDAQWriter& operator=(MicroDAQWriter&&) noexcept;
    ~MicroDAQWriter() override;

    /// See MicroDAQBase::setDirectoryRoot(); before the application runs.
    void setDirectoryRoot(std::string root) { _directoryRoot = std::move(root); }

    void prepare() override;
    void mainLoop() override;

    StatusWithMessage status;
    AggregatableMessage errorMessage;
    ScalarOutput<std::uint64_t> filesWritten;
    ScalarOutput<std::uint64_t> recordedTriggers;
    ScalarOutput<std::string> currentFile;
    ScalarOutput<std::string> lastError;

   protected:
    void deactivate() override;

   private:
    void handle(DaqQueueItem& item);
    void write(DaqRecord& record);
    void fail(const std::string& message);
    /// Shows `message` on "lastError" and "errorMessage" (when the recorder publishes).
    void showError(const std::string& message);
    void publish();
    /// The directory of the file open now when records with `settings` go on there without a file change; nothing
    /// when a file is opened or completed for them (place() then decides).
    std::optional<std::string> settledDirectory(const DaqFileSettings& settings) const;
    /// Opens the directory that the setting leads to now, or keeps the one accepted last when the setting is
    /// refused; sets the settings' directory to the one written in. Whether there is one.
    bool place(DaqFileSettings& settings);
    /// Writes into `directory` from now on.
    void take(DaqDirectory directory);
    /// Says that the setting no longer leads to the directory written in so far.
    void reportLeft(const DaqDirectory& held, const DaqDirectory& current);

    std::shared_ptr<DaqRecordQueue> _queue;
    std::string _fileStem;
    std::string _recorderPath;
    std::string _triggerPath;
    std::string _directoryRoot;
    std::unique_ptr<DaqDirectoryGuard> _guard;
    std::unique_ptr<DaqFileRing> _ring;
    /// The directory setting last checked, and whether any directory was accepted since the start.
    std::string _checkedDirectory;
    bool _checked{false};
    bool _accepted{false};
    /// Why the directory setting is refused, empty while it is accepted.
    std::string _refusal;
    /// What became of the directory written in last, while none is left to write in.
    std::string _leftBehind;
    bool _enabled{false};
    bool _publishing{true};
    std::string _error;
    /// The errors met while writing the last records and completing the file at shutdown.
    std::string _lostAtShutdown;
    std::uint64_t _recorded{0};
  };

} // namespace Corvane
