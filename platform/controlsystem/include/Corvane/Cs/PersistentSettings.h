// Persisted operator settings: the latest value in force of every control-system-fed variable,
// whoever wrote it last (an operator, a module's write-back, a validator's correction), kept in a
// file beside the configuration and restored as the variable's initial value at the next start. A
// write that a module still decides about is not in force yet, and one it refuses never is.
//
// - Saved at most once per interval (default 1 s) when something changed, and at stop(), which also
//   saves a write that waits for its module's decision as written (the station shuts down before it);
//   written to "<file>.tmp", flushed to disk and renamed over the file, so a crash leaves
//   either the old or the new file, never a torn one.
// - Not persisted: variables the application, a device, the configuration or a constant feeds
//   (configuration-file values therefore always win, also those of keys that a module takes with
//   write-back: operators may change them until the next start), Void variables, arrays of more than
//   maxArrayElements, commands (tagged Tags::command, "_Corvane_command": a write asks for an
//   action once, e.g. "performPhaseRotation", "forceReinitialisation", "printTrace"), variables
//   tagged Tags::notPersisted ("_Corvane_notPersisted"), and triggers: variables whose name is
//   "trigger" or "triggerNumber" or ends in "Trigger" ("/Server/triggerNumber", "/Server/testTrigger").
// - Loading changes no file: what follows about files removed or set aside happens before the first
//   save, so that a start refused after the load (Application::checkStartValues) leaves every file as
//   it was. A "<file>.tmp" left by a save that was killed is removed then (the file itself is intact).
// - A file larger than maxFileBytes (default 16 MiB, some hundred times a real station's) or not a
//   regular file is not read: it is reported at error severity and set aside as
//   "<file>.damaged-<UTC time>", and the application starts without persisted settings.
// - A file that cannot be opened (no permission) is reported at error severity and left where it
//   is; the application starts without persisted settings. A path that cannot even be looked at
//   counts as no file.
// - A damaged file (not JSON, a checksum mismatch, a malformed entry, more than maxFileBytes
//   given while read as by a file that grew, or an I/O error part-way through the reading) is
//   reported at error severity and set aside the same way (kept for the operator to inspect), but
//   every entry in what was read that is itself well formed is still restored: the checksum over
//   the settings only flags a damage, the checks of each entry decide. When the text is no JSON
//   document any more (e.g. cut short), its lines are read one by one, one entry a line as
//   written; the first line must still name the format and version. A file that names another
//   format or version, or whose "settings" member is not an object, yields nothing.
// - An entry of a persisted variable is restored when its type is the variable's and its value
//   fits the variable (length, range), else skipped with a warning; a file with such entries is
//   then reported at error severity and set aside as a damaged one before the first save
//   rewrites it. An entry that fits is restored only when a write of it would be taken
//   (ValueCodec::writeRefusal: a consumer's range, AccessorBase::acceptOnly, a module's write
//   check); otherwise the variable keeps its start value (the next initial-value provider's, the one a
//   module states with ScalarAccessor::startsAt(), or the type's zero), a warning names the path, the value, the
//   rule and the value kept (so does the one on an entry that does not fit its variable), and the next
//   save writes the value in force. Entries of variables that are not persisted (now set by the configuration, a
//   command) are not used and not saved again: one warning at load names each with the reason.
// - While a request of a setting waits for the modules that decide about it (a restored value before they judged
//   it, a client's write), a save keeps what the file holds for it, and saves again once it is decided: a value
//   that a module refuses is never saved. At stop the waiting request is saved as written.
// - Entries of paths the application does not have (a module that is disabled or gone) are not
//   restored but saved again unchanged, with one warning at load naming them, so that they are
//   restored when the paths come back.
// - A save whose file would exceed maxFileBytes (which the next load would refuse) is not written:
//   the file keeps the settings saved last, and the refusal is reported at error severity with
//   the largest settings. Saving is tried again when something changes.
// - Failing to write the file is logged, never fatal.
//
// File: {"format":"corvane-settings","version":1,"checksum":"<FNV-1a 64 of the compact settings
// object, hex>","settings":{"/path":{"type":"double","value":1.5}, ...}} with one setting a line.
#pragma once

#include "Corvane/Cs/Json.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Corvane {
  class Application;
  class ControlSystem;
  class ControlSystemVariable;
} // namespace Corvane

namespace Corvane::Cs {

  class PersistentSettings {
   public:
    struct Options {
      std::size_t maxArrayElements{1024};
      std::chrono::milliseconds interval{1000};
      std::uintmax_t maxFileBytes{16 * 1024 * 1024};
    };

    struct Entry {
      std::string type;
      Json value;
    };
    using Entries = std::map<std::string, Entry>;

    /// What a settings file yields: its well-formed entries and what was wrong with it.
    struct Contents {
      Entries entries;
      std::vector<std::string> faults; ///< empty for a sound file
      /// Paths that the file holds more than once (a hand edit): the last of their entries is used.
      std::vector<std::string> repeated;
    };

    PersistentSettings(ControlSystem& controlSystem, std::filesystem::path file, Options options);
    PersistentSettings(ControlSystem& controlSystem, std::filesystem::path file)
    : PersistentSettings(controlSystem, std::move(file), Options{}) {}
    ~PersistentSettings();
    PersistentSettings(const PersistentSettings&) = delete;
    PersistentSettings& operator=(const PersistentSettings&) = delete;

    /// Reads the file (absent: nothing to restore; too large: not read; damaged: reported, its well-formed
    /// entries kept) and changes no file: a file to set aside and an orphan temporary file are dealt with
    /// before the first save, so that a start that is refused leaves them as they are. Never throws.
    void load();
    /// Offers the loaded values as initial values to the control system. A value that a write of it would
    /// be refused for (ValueCodec::writeRefusal: a consumer's range, a module's write check) is not
    /// restored: the variable keeps its start value, with a warning naming the path, the value, the rule
    /// and the value kept. Before the control system's initial values are chosen.
    void installInitialValues();
    /// Number of variables that took a restored value.
    std::size_t restoredCount() const;

    /// Starts the background saver; stop() ends it and saves a last time. stop() returns false when
    /// the file does not hold the latest settings (the last save failed or was refused, logged).
    void start();
    bool stop();
    /// Saves now if anything changed since the last save. False when writing failed (logged).
    bool saveIfChanged();

    static bool isPersisted(const ControlSystemVariable& variable, const Options& options);
    /// Why the variable is not persisted ("" when it is), as the warning about an entry of it says.
    static std::string whyNotPersisted(const ControlSystemVariable& variable, const Options& options);
    /// The settings file of an application: "<name>_settings.json" beside its configuration file.
    static std::filesystem::path fileOf(const Application& app);
    const std::filesystem::path& file() const { return _file; }

    static std::string encode(const Entries& entries);
    /// Throws Corvane::runtime_error saying why the text is not a sound settings file.
    static Entries decode(std::string_view text);
    /// Never throws: the well-formed entries of `text` and its faults (see above).
    static Contents salvage(std::string_view text);
    static std::string checksum(std::string_view text);

   private:
    struct Restored;
    /// `atStop`: a write that still waits for its module's decision is saved as written (the operator's last
    /// word, which the next start checks by the rules a restored value meets); otherwise only values in force.
    bool save(bool atStop = false);
    /// At stop: saves again when writes still wait for their modules' decisions.
    void saveWaitingWrites();
    void run();
    void removeOrphanTemporary() const;
    /// Renames the file to "<file>.damaged-<UTC time>"; says where it went or why it could not.
    std::string setAside() const;
    /// Keeps the entries of paths the application does not have for every save, and says so once.
    void keepUnknownPaths();
    /// Warns once about the entries of variables that are not persisted: they are not used, nor saved again.
    void reportUnusedEntries() const;
    /// Before the first save: removes an orphan temporary file, and sets the file aside when it was found
    /// damaged or its variables could not take some of its entries.
    void setAsideBeforeTheFirstSave();
    /// Warns of every restored value refused by the rules of a write, naming the value kept.
    static void reportRefused(ControlSystem& controlSystem, Restored& restored);

    ControlSystem& _controlSystem;
    std::filesystem::path _file;
    Options _options;
    Entries _loaded;
    Entries _kept; ///< entries of paths the application does not have, saved unchanged
    Entries _lastSaved; ///< what the last save wrote
    bool _setAsidePending{false}; ///< the file read is damaged: set aside before the first save
    std::shared_ptr<Restored> _restored;
    std::vector<ControlSystemVariable*> _persisted;
    std::vector<std::uint64_t> _savedCounts;
    bool _everSaved{false};
    bool _tooLargeReported{false}; ///< a save refused for its size was reported; until one succeeds
    bool _unsaved{false}; ///< the last save failed or was refused: the file lacks the latest settings

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopRequested{false};
    std::mutex _saveMutex;
    std::thread _thread;
  };

} // namespace Corvane::Cs
