/*
 * Saves the control system's setting variables to a JSON file and restores them at the next start.
 * load() reads the file under a size limit and salvages what it can from a damaged one, keeping
 * entries whose paths the application lacks; installInitialValues() then registers a provider that
 * writes the loaded values into the variables, sharing a mutex-guarded Restored record with the
 * report made once start values are chosen. A thread started by start() calls saveIfChanged()
 * every interval, and save() encodes the entries with a checksum and writes them through a
 * temporary file and a rename. stop() ends that thread and saves once more, including values still
 * waiting for a decision. Before the first save, a file that was damaged, refused unread or held
 * values the variables could not take is renamed aside.
 */
#include "Corvane/Cs/PersistentSettings.h"

#include "Corvane/Cs/ValueCodec.h"

#include <Corvane/Application.h>
#include <Corvane/ConfigReader.h>
#include <Corvane/ControlSystem.h>
#include <Corvane/Exception.h>
#include <Corvane/FileDescriptor.h>
#include <Corvane/Logger.h>
#include <Corvane/TextFile.h>
#include <Corvane/VariableTags.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>

namespace Corvane::Cs {

  namespace {
    constexpr const char* source = "PersistentSettings";
    constexpr const char* formatName = "corvane-settings";
    /// Said of a file that is set aside: a start that is refused leaves every file as it was.
    constexpr const char* setAsideLater = "it is set aside for the operator to inspect before the first save";

    bool isTriggerName(const std::string& path) {
      // When the path has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is
      // the name; "/a/resetTrigger" gives "resetTrigger", which matches the suffix rule.
      auto name = path.substr(path.rfind('/') + 1);
      return name == "trigger" || name == "triggerNumber" || name.ends_with("Trigger");
    }

    /// Faults of one kind listed in a report; the rest is counted.
    constexpr std::size_t maxFaultsListed = 8;
    /// Paths in reports are cut to this length (a damaged file may hold a path of any length).
    constexpr std::size_t maxPathShown = 160;

    std::string shown(const std::string& path) {
      // A path of 200 characters is shown as its first 160 followed by "...".
      return path.size() <= maxPathShown ? path : path.substr(0, maxPathShown) + "...";
    }

    /// The paths of the first maxFaultsListed of `items` (`pathOf` gives an item's path), then how many more.
    template<class Items, class PathOf = std::identity>
    std::string listed(const Items& items, PathOf pathOf = {}) {
      std::string text;
      std::size_t i = 0;
      for(const auto& item : items) {
        if(i == maxFaultsListed) break;
        text += (i++ ? ", " : "") + shown(std::invoke(pathOf, item));
      }
      // With 10 items the text names the first 8 and ends with " and 2 more"; `items` must
      // therefore offer size().
      if(items.size() > maxFaultsListed) text += " and " + std::to_string(items.size() - maxFaultsListed) + " more";
      return text;
    }

    /// The entry one member of the settings object describes, or nothing when it is malformed.
    std::optional<PersistentSettings::Entry> entryOf(const Json& item) {
      if(!item.isObject()) return std::nullopt;
      auto* type = item.find("type");
      auto* value = item.find("value");
      // Only the shape is checked here: the type must be a string and the value may be any JSON;
      // whether they fit a variable is judged when values are restored.
      if(!type || !type->isString() || !value) return std::nullopt;
      return PersistentSettings::Entry{type->text(), *value};
    }

    /// Adds one entry of the file; a path seen before keeps its last entry and is noted once.
    void addEntry(PersistentSettings::Contents& contents, const std::string& path, PersistentSettings::Entry entry) {
      // insert_or_assign reports false when the path was already there, so a path that appears
      // three times still lands in `repeated` only once.
      const bool added = contents.entries.insert_or_assign(path, std::move(entry)).second;
      if(!added && std::ranges::find(contents.repeated, path) == contents.repeated.end()) {
        contents.repeated.push_back(path);
      }
    }

    /// What is wrong with a document's "format" and "version", or nothing.
    std::string headerFault(const Json& document) {
      auto* format = document.find("format");
      if(!format || !format->isString() || format->text() != formatName) {
        return std::string("not a settings file (\"format\" is not \"") + formatName + "\")";
      }
      auto* version = document.find("version");
      // The version is compared by the text the number holds, not by its numeric value.
      if(!version || !version->isNumber() || version->text() != "1") return "unknown settings file version";
      return {};
    }

    /// Counts malformed entries and lists the first few.
    struct MalformedEntries {
      // Refers to the caller's fault list, so the listed faults and the closing "more" line land
      // among the other faults in order.
      std::vector<std::string>& faults;
      std::size_t count{0};
      void add(std::string fault) {
        // With 11 malformed entries the first 8 are listed and finish() adds "3 more malformed
        // settings".
        if(count++ < maxFaultsListed) faults.push_back(std::move(fault));
      }
      void finish() {
        if(count > maxFaultsListed)
          faults.push_back(std::to_string(count - maxFaultsListed) + " more malformed settings");
      }
    };

    /// Reads a file that is no JSON document any more line by line, one entry a line as written.
    void salvageLines(std::string_view text, PersistentSettings::Contents& contents) {
      // Depends on the layout encode() writes: the first line is the header ending in the opening
      // brace of "settings", then one member a line, then "}}". The checksum cannot be checked on
      // a partial document, so only the header is verified.
      auto lineEnd = text.find('\n');
      std::string header(text.substr(0, lineEnd));
      try {
        // the first line opens the document and its settings object
        if(auto fault = headerFault(Json::parse(header + "}}")); !fault.empty()) {
          contents.faults.push_back(fault);
          return;
        }
      }
      catch(std::exception&) {
        contents.faults.push_back(
            "its first line does not name the settings format, so none of its entries is trusted");
        return;
      }
      MalformedEntries malformed{contents.faults};
      std::size_t lineNumber = 1;
      while(lineEnd != std::string_view::npos) {
        auto start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        ++lineNumber;
        auto line = text.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        while(!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        // encode() writes ",\n" between members, so every member line but the last ends in a
        // comma.
        if(!line.empty() && line.back() == ',') line.remove_suffix(1);
        if(line.empty() || line == "}}") continue;
        std::optional<PersistentSettings::Entry> entry;
        std::string path;
        std::string wrapped;
        wrapped.reserve(line.size() + 2);
        // Braces turn a line such as "path":{"type":...,"value":...} into an object with a single
        // member.
        wrapped.append(1, '{').append(line).append(1, '}');
        try {
          auto member = Json::parse(wrapped);
          // A line that parses but holds no member or several members leaves `entry` empty and
          // counts as malformed.
          if(member.members().size() == 1) {
            path = member.members().front().first;
            entry = entryOf(member.members().front().second);
          }
        }
        catch(std::exception&) {
        }
        // A line that did not parse also arrives here with no entry.
        if(entry) addEntry(contents, path, std::move(*entry));
        else malformed.add("line " + std::to_string(lineNumber) + " is no well-formed setting");
      }
      malformed.finish();
    }

    /// The settings that take the most room, for the report of a save refused for its size.
    std::string largestEntries(const PersistentSettings::Entries& entries) {
      std::vector<std::pair<std::size_t, std::string>> sizes;
      // Size is measured as the dumped JSON text of each value.
      for(auto& [path, entry] : entries) sizes.emplace_back(entry.value.dump().size(), path);
      auto shownCount = std::min<std::size_t>(3, sizes.size());
      // Only the 3 largest are ordered, descending by size; with fewer entries all of them are
      // shown.
      std::partial_sort(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(shownCount), sizes.end(),
          [](auto& a, auto& b) { return a.first > b.first; });
      std::string text = "largest:";
      for(std::size_t i = 0; i < shownCount; ++i) {
        text += (i ? ", " : " ") + shown(sizes[i].second) + " " + std::to_string(sizes[i].first) + " bytes";
      }
      return text;
    }

    // The stamp has the form YYYYMMDDTHHMMSSZ in UTC and resolves only seconds, which is why
    // setAside numbers clashing names.
    std::string utcStamp() {
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&now, &tm);
      char buffer[32];
      auto n = std::strftime(buffer, sizeof(buffer), "%Y%m%dT%H%M%SZ", &tm);
      return std::string(buffer, n);
    }

    /// Writes `content` to `file` through a temporary file and a rename; errno text on failure.
    std::string writeAtomically(const std::filesystem::path& file, const std::string& content) {
      auto temporary = file;
      temporary += ".tmp";
      // O_TRUNC overwrites a temporary file left over from an interrupted save.
      int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if(fd < 0) return "cannot create " + temporary.string() + ": " + std::strerror(errno);
      // writeFully returns an errno value, or 0 once all the content is written.
      if(const int failure = writeFully(fd, content.data(), content.size())) {
        std::string error = "cannot write " + temporary.string() + ": " + std::strerror(failure);
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
      }
      // The data is flushed before the rename, so the name never points at content that is not yet
      // on disk; errno is that of whichever call failed.
      if(::fsync(fd) != 0 || ::close(fd) != 0) {
        std::string error = "cannot flush " + temporary.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return error;
      }
      // rename replaces the old file in one step, so a reader sees either the old content or the
      // new, never a partial file.
      if(::rename(temporary.c_str(), file.c_str()) != 0) {
        std::string error =
            "cannot rename " + temporary.string() + " to " + file.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return error;
      }
      // A bare file name has no parent path, so its directory is ".".
      auto directory = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
      int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // Flushing the directory makes the rename itself durable; failures here are not reported,
      // since the new content is already in place.
      if(dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
      }
      return {};
    }
  } // namespace

  /// Values to restore, shared with the initial-value provider (which the control system keeps).
  struct PersistentSettings::Restored {
    /// A restored value that a write of it would be refused for: the variable keeps its start value.
    struct Refusal {
      std::string path;
      std::string value; ///< as the file holds it (cut to the length of a path shown)
      std::string rule;
    };
    std::mutex mutex;
    Entries entries;
    // Counts values actually written into variables.
    std::size_t count{0};
    /// paths of entries that their variable could not take (another type, a value that does not fit)
    std::vector<std::string> unusable;
    // Refused values are not added to `unusable`, so they do not by themselves cause the file to
    // be set aside.
    std::vector<Refusal> refused;
    /// Entries that do not fit their variable (path, why): reported with the value the variable keeps.
    std::vector<std::pair<std::string, std::string>> unfit;
  };

  PersistentSettings::PersistentSettings(ControlSystem& controlSystem, std::filesystem::path file, Options options)
  : _controlSystem(controlSystem), _file(std::move(file)), _options(options), _restored(std::make_shared<Restored>()) {
    // The persisted variables are chosen once, here; `_savedCounts` holds one update count per
    // entry, at the same index.
    for(auto& [path, variable] : _controlSystem.variables())
      if(isPersisted(*variable, _options)) _persisted.push_back(variable.get());
    _savedCounts.assign(_persisted.size(), 0);
  }

  PersistentSettings::~PersistentSettings() { stop(); }

  bool PersistentSettings::isPersisted(const ControlSystemVariable& variable, const Options& options) {
    return whyNotPersisted(variable, options).empty();
  }

  std::string PersistentSettings::whyNotPersisted(const ControlSystemVariable& variable, const Options& options) {
    // The checks run in order, so a variable not fed by the control system gets its read-only or
    // configuration reason even if it is also a command or a trigger.
    if(!variable.isFedByControlSystem()) {
      if(!variable.readOnlyReason().empty()) return "it is no setting: " + variable.readOnlyReason();
      if(auto key = variable.configurationSource(); !key.empty()) {
        return "it is the " + key + ", whose value the station starts with at every start (a change over the "
            "control system holds until the next start)";
      }
      return "the module that feeds it decides its value";
    }
    if(variable.type() == DataType::nodata) return "it carries no value";
    // A variable with more than `maxArrayElements` elements is never saved.
    if(variable.nElements() > options.maxArrayElements) {
      return "it has " + std::to_string(variable.nElements()) + " elements, more than the " +
          std::to_string(options.maxArrayElements) + " of a saved setting";
    }
    auto tags = variable.tags();
    if(tags.count(Tags::command)) return "it is a command, which starts at 0 after every start";
    if(tags.count(Tags::notPersisted)) return "it is not saved (tagged " + std::string(Tags::notPersisted) + ")";
    if(isTriggerName(variable.path())) return "it is a trigger, which is not saved";
    return {};
  }

  // Places the file next to the configuration file as <application name>_settings.json; without a
  // configuration reader the directory is empty and the path is relative to the working directory.
  std::filesystem::path PersistentSettings::fileOf(const Application& app) {
    std::filesystem::path directory;
    if(auto* reader = app.configReaderPointer())
      directory = std::filesystem::path(reader->file().fileName()).parent_path();
    return directory / (app.getName() + "_settings.json");
  }

  std::string PersistentSettings::checksum(std::string_view text) {
    // Folds each byte into a 64-bit hash by xor then multiply, and prints the result as 16
    // lowercase hex digits.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for(char c : text) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
  }

  std::string PersistentSettings::encode(const Entries& entries) {
    Json settings = Json::object();
    for(auto& [path, entry] : entries) {
      Json item = Json::object();
      item.set("type", Json::string(entry.type));
      item.set("value", entry.value);
      settings.set(path, std::move(item));
    }
    std::string out = "{\"format\":\"";
    out += formatName;
    // salvage() recomputes the checksum from the dump of the parsed "settings" object, so it
    // matches only if parsing and dumping give back the same text as this dump.
    out += "\",\"version\":1,\"checksum\":\"" + checksum(settings.dump()) + "\",\"settings\":{";
    bool first = true;
    for(auto& [path, item] : settings.members()) {
      // One member a line lets salvageLines recover the entries of a file that is no longer valid
      // JSON.
      out += first ? "\n" : ",\n";
      first = false;
      Json::appendQuoted(out, path);
      out += ':';
      item.dumpTo(out);
    }
    out += "\n}}\n";
    return out;
  }

  PersistentSettings::Entries PersistentSettings::decode(std::string_view text) {
    auto contents = salvage(text);
    // Any fault, even a checksum mismatch alone, makes decode throw with the first fault, and none
    // of the entries is returned.
    if(!contents.faults.empty()) throw runtime_error(contents.faults.front());
    return std::move(contents.entries);
  }

  PersistentSettings::Contents PersistentSettings::salvage(std::string_view text) {
    Contents contents;
    std::optional<Json> document;
    try {
      document = Json::parse(text);
    }
    catch(std::exception& e) {
      contents.faults.push_back(std::string("not a JSON document: ") + e.what());
    }
    // Only a text that is not JSON at all is read line by line; its faults then follow the "not a
    // JSON document" fault.
    if(!document) {
      salvageLines(text, contents);
      return contents;
    }
    // A wrong format or version yields no entries at all.
    if(auto fault = headerFault(*document); !fault.empty()) {
      contents.faults.push_back(fault);
      return contents;
    }
    auto* settings = document->find("settings");
    if(!settings || !settings->isObject()) {
      contents.faults.push_back("\"settings\" is missing or not an object");
      return contents;
    }
    auto* sum = document->find("checksum");
    // A mismatch is recorded as a fault, but the well-formed entries are still read and returned.
    if(!sum || !sum->isString() || sum->text() != checksum(settings->dump())) {
      contents.faults.push_back("checksum mismatch: the file was changed or damaged after it was written");
    }
    MalformedEntries malformed{contents.faults};
    for(auto& [path, item] : settings->members()) {
      if(auto entry = entryOf(item)) addEntry(contents, path, std::move(*entry));
      else malformed.add("setting " + shown(path) + " is malformed");
    }
    malformed.finish();
    return contents;
  }

  void PersistentSettings::removeOrphanTemporary() const {
    auto temporary = _file;
    temporary += ".tmp";
    std::error_code ec;
    // symlink_status does not follow links, so only a regular file named like the temporary file
    // is removed.
    if(!std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ec))) return;
    if(std::filesystem::remove(temporary, ec)) {
      logger(Logger::Severity::info, source)
          << "removed " << temporary.string() << ", left by a save that was interrupted";
    }
    else if(ec) {
      logger(Logger::Severity::warning, source) << "cannot remove " << temporary.string() << ": " << ec.message();
    }
  }

  std::string PersistentSettings::setAside() const {
    auto aside = _file;
    aside += ".damaged-" + utcStamp();
    std::error_code ec;
    // an earlier copy set aside in the same second stays: the new one gets a number
    for(int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
      aside = _file;
      aside += ".damaged-" + utcStamp() + "-" + std::to_string(n);
    }
    // With `ec` given, a failed rename reports through the returned text instead of throwing.
    std::filesystem::rename(_file, aside, ec);
    return ec ? "it could not be moved aside: " + ec.message() : "it was moved to " + aside.string();
  }

  void PersistentSettings::keepUnknownPaths() {
    _kept.clear();
    for(auto& [path, entry] : _loaded)
      if(!_controlSystem.has(path)) _kept.emplace(path, entry);
    if(_kept.empty()) return;
    auto warning = logger(Logger::Severity::warning, source);
    warning << "persisted settings of paths this application does not have (a module that is disabled or gone) are "
            << "not used; they are kept unchanged in the file for when the paths come back (" << _kept.size() << "): "
            << listed(_kept, [](const auto& kept) -> const std::string& { return kept.first; });
  }

  void PersistentSettings::reportUnusedEntries() const {
    std::size_t count = 0;
    for(auto& [path, entry] : _loaded) {
      if(!_controlSystem.has(path)) continue;
      auto& variable = _controlSystem.variable(path);
      auto reason = whyNotPersisted(variable, _options);
      if(reason.empty()) continue;
      // The 9th unused entry stops the loop with count 9, which triggers the second pass that
      // counts all of them for the closing line.
      if(count++ == maxFaultsListed) break;
      logger(Logger::Severity::warning, source)
          << "persisted setting " << shown(path) << " not used, and not saved again: " << reason;
    }
    if(count > maxFaultsListed) {
      std::size_t all = 0;
      for(auto& [path, entry] : _loaded)
        if(_controlSystem.has(path) && !isPersisted(_controlSystem.variable(path), _options)) ++all;
      logger(Logger::Severity::warning, source)
          << (all - maxFaultsListed) << " more persisted settings of variables that are not saved are not used";
    }
  }

  void PersistentSettings::setAsideBeforeTheFirstSave() {
    removeOrphanTemporary();
    std::vector<std::string> unusable;
    {
      std::lock_guard lock(_restored->mutex);
      // The provider may still be appending to `unusable`, so it is copied under the lock.
      unusable = _restored->unusable;
    }
    // `_setAsidePending` may already be set by load() for a damaged or unread file; the error is
    // logged only when it is not.
    if(!unusable.empty() && !_setAsidePending) {
      // the save would replace them by the values the variables started with
      _setAsidePending = true;
      logger(Logger::Severity::error, source)
          << "persisted settings file " << _file.string() << " holds " << unusable.size()
          << " settings that their variables cannot take (" << listed(unusable)
          << "); they start without a persisted value and the file is kept for the operator to inspect";
    }
    if(!_setAsidePending) return;
    // Cleared before the rename, so the file is set aside at most once per pending reason.
    _setAsidePending = false;
    logger(Logger::Severity::warning, source) << "persisted settings file " << _file.string() << " set aside before "
                                              << "the settings are saved: " << setAside();
  }

  void PersistentSettings::load() {
    // All results of an earlier load are cleared first.
    _loaded.clear();
    _kept.clear();
    _setAsidePending = false;
    using Fault = TextFile::Fault;
    auto file = TextFile::tryRead(_file, static_cast<std::size_t>(_options.maxFileBytes));
    // a path that cannot even be looked at counts as no file
    if(file.fault == Fault::missing || file.fault == Fault::unexaminable) {
      logger(Logger::Severity::info, source) << "no persisted settings in " << _file.string() << ", starting without";
      return;
    }
    // refused unread: not a regular file (a FIFO would block the start) or larger than any real station's
    if(file.fault == Fault::directory || file.fault == Fault::notRegular || file.fault == Fault::tooLarge) {
      auto refusal = file.fault == Fault::tooLarge
          ? "it holds " + std::to_string(file.size) + " bytes, more than the " + std::to_string(_options.maxFileBytes) +
              " a settings file may hold"
          : std::string("it is not a regular file");
      logger(Logger::Severity::error, source)
          << "persisted settings file " << _file.string() << " is not read: " << refusal
          << "; starting without persisted settings; " << setAsideLater;
      // The file is left untouched until the first save, which moves it aside before writing.
      _setAsidePending = true;
      return;
    }
    // A file that cannot be opened is not marked for setting aside.
    if(file.fault == Fault::cannotOpen) {
      logger(Logger::Severity::error, source) << "persisted settings file " << _file.string() << " cannot be read ("
                                               << file.reason << "), starting without";
      return;
    }
    // what a file that failed part-way gave is judged like any text: it counts as damaged
    auto contents = file.fault == Fault::grewTooLarge ? Contents{{}, {"it grew beyond the size limit while read"}, {}}
                                                       : salvage(file.content);
    // Frees the file's text once it has been parsed.
    file.content = std::string();
    _loaded = std::move(contents.entries);
    if(contents.faults.empty()) {
      logger(Logger::Severity::info, source)
          << "read " << _loaded.size() << " persisted settings from " << _file.string();
    }
    else {
      auto report = logger(Logger::Severity::error, source);
      report << "persisted settings file " << _file.string() << " is damaged (";
      for(std::size_t i = 0; i < contents.faults.size(); ++i) report << (i ? "; " : "") << contents.faults[i];
      report << "); " << _loaded.size() << " well-formed settings in it are used, the rest is lost; " << setAsideLater;
      _setAsidePending = true;
    }
    if(!contents.repeated.empty()) {
      auto warning = logger(Logger::Severity::warning, source);
      warning << "persisted settings file " << _file.string() << " holds a setting more than once; the last entry of "
              << "each is used (" << contents.repeated.size() << "): " << listed(contents.repeated);
    }
    // Both reports need `_loaded`, so they run after it is filled.
    keepUnknownPaths();
    reportUnusedEntries();
  }

  void PersistentSettings::installInitialValues() {
    {
      std::lock_guard lock(_restored->mutex);
      // Copies what load() gave, so load() must run first.
      _restored->entries = _loaded;
    }
    _controlSystem.whenInitialValuesChosen(
        [restored = _restored, &controlSystem = _controlSystem] { reportRefused(controlSystem, *restored); });
    Options options = _options;
    _controlSystem.addInitialValueProvider([restored = _restored, options](ControlSystemVariable& variable) {
      // The provider returns false to leave the variable at its start value and true once it has
      // written the restored value.
      if(!isPersisted(variable, options)) return false;
      std::lock_guard lock(restored->mutex);
      auto it = restored->entries.find(variable.path());
      if(it == restored->entries.end()) return false;
      auto& entry = it->second;
      // The saved type name must equal the variable's type name exactly; a variable whose type has
      // changed keeps its start value.
      if(entry.type != dataTypeName(variable.type())) {
        logger(Logger::Severity::warning, source)
            << "persisted value of " << variable.path() << " not used: it was saved as " << entry.type
            << ", the variable is now " << dataTypeName(variable.type());
        restored->unusable.push_back(variable.path());
        return false;
      }
      AnyVector value;
      try {
        value = ValueCodec::decodeJson(
            entry.value, variable.type(), variable.nElements(), variable.path(), ValueCodec::nanFormOf(variable));
      }
      catch(std::exception& e) {
        restored->unfit.emplace_back(variable.path(), e.what());
        restored->unusable.push_back(variable.path());
        return false;
      }
      // a value that a write would be refused for is not restored either: the variable keeps its start value
      if(auto refusal = ValueCodec::writeRefusal(variable, value, variable.path()); !refusal.empty()) {
        // The value is recorded as the file's JSON text, shortened the way paths are.
        restored->refused.push_back({variable.path(), shown(entry.value.dump()), std::move(refusal)});
        return false;
      }
      ValueCodec::write(variable, value);
      ++restored->count;
      return true;
    });
  }

  void PersistentSettings::reportRefused(ControlSystem& controlSystem, Restored& restored) {
    std::lock_guard lock(restored.mutex);
    auto keptBy = [&controlSystem](const std::string& path) {
      auto& variable = controlSystem.variable(path);
      std::string kept;
      // A variable without a start value is reported with empty text.
      if(auto start = variable.startValue()) {
        ValueCodec::appendJson(kept, variable.nElements(), start, ValueCodec::nanFormOf(variable));
      }
      return kept;
    };
    for(auto& [path, why] : restored.unfit) {
      logger(Logger::Severity::warning, source)
          << "persisted value not used: " << why << "; it keeps its start value " << keptBy(path);
    }
    for(auto& refusal : restored.refused) {
      const auto kept = keptBy(refusal.path);
      logger(Logger::Severity::warning, source)
          << "persisted value of " << shown(refusal.path) << " not restored: " << refusal.value
          << " is refused as a write of it would be (" << refusal.rule << "); it keeps its start value " << kept;
    }
  }

  std::size_t PersistentSettings::restoredCount() const {
    std::lock_guard lock(_restored->mutex);
    return _restored->count;
  }

  bool PersistentSettings::saveIfChanged() {
    std::lock_guard lock(_saveMutex);
    // The first call saves even when nothing has changed, so the file is rewritten in the current
    // format at least once.
    bool changed = !_everSaved;
    for(std::size_t i = 0; i < _persisted.size() && !changed; ++i)
      changed = _persisted[i]->updateCount() != _savedCounts[i];
    if(!changed) return true;
    return save();
  }

  void PersistentSettings::saveWaitingWrites() {
    std::lock_guard lock(_saveMutex);
    const bool waiting = std::ranges::any_of(_persisted,
        [](const ControlSystemVariable* variable) { return static_cast<bool>(variable->pendingValue()); });
    // save(true) writes the values that wait for a decision in place of the values in force.
    if(waiting) save(true);
  }

  bool PersistentSettings::save(bool atStop) {
    // before the first save replaces what the variables could not take
    if(!_everSaved) setAsideBeforeTheFirstSave();
    // Entries of unknown paths come first; every persisted variable then overwrites or adds its
    // own.
    Entries entries = _kept;
    std::vector<std::uint64_t> counts(_persisted.size());
    for(std::size_t i = 0; i < _persisted.size(); ++i) {
      auto* variable = _persisted[i];
      // the count first: a value arriving in between is saved next time
      counts[i] = variable->updateCount();
      auto value = variable->latestValue();
      auto pending = variable->pendingValue();
      if(atStop) {
        // At stop a waiting value is saved in place of the value in force, but only if it has the
        // variable's type.
        if(pending && pending.type() == variable->type()) value = pending;
      }
      else if(pending) {
        // a request waits for its modules (a restored value among them): the file keeps what it holds for it
        const auto& before = _everSaved ? _lastSaved : _loaded;
        if(auto it = before.find(variable->path()); it != before.end()) {
          entries[variable->path()] = it->second;
          // saved again once decided, whether or not the value in force changes (a refusal keeps it)
          counts[i] = std::numeric_limits<std::uint64_t>::max();
          continue;
        }
      }
      // A variable with no value and no earlier entry is left out of the file.
      if(!value) continue;
      std::string text;
      ValueCodec::appendJson(text, variable->nElements(), value, ValueCodec::nanFormOf(*variable));
      // The value is written as JSON text and parsed back into a Json value.
      entries[variable->path()] = Entry{std::string(dataTypeName(variable->type())), Json::parse(text)};
    }
    auto content = encode(entries);
    if(content.size() > _options.maxFileBytes) {
      // a file that the next start would refuse to read would lose every setting: the last one stays
      if(!_tooLargeReported) {
        logger(Logger::Severity::error, source)
            << "settings not saved: they would take " << content.size() << " bytes, more than the "
            << _options.maxFileBytes << " a settings file may hold to be read at the next start; " << _file.string()
            << " keeps the settings saved last (" << largestEntries(entries) << ")";
      }
      _tooLargeReported = true;
      // tried again once something changes
      _savedCounts = std::move(counts);
      // Counted as saved although nothing was written, so the file is not set aside a second time
      // and the save is tried again only after a change.
      _everSaved = true;
      _unsaved = true;
      return false;
    }
    auto error = writeAtomically(_file, content);
    // On a failed write the counts and `_everSaved` stay as they were, so the next interval tries
    // again.
    if(!error.empty()) {
      logger(Logger::Severity::error, source) << "settings not saved: " << error;
      _unsaved = true;
      return false;
    }
    _unsaved = false;
    _lastSaved = std::move(entries);
    if(_tooLargeReported) logger(Logger::Severity::info, source) << "settings saved again to " << _file.string();
    _tooLargeReported = false;
    _savedCounts = std::move(counts);
    _everSaved = true;
    return true;
  }

  void PersistentSettings::start() {
    if(_thread.joinable()) return;
    // Cleared so that the thread can be started again after a stop.
    _stopRequested = false;
    _thread = std::thread([this] { run(); });
  }

  void PersistentSettings::run() {
    std::unique_lock lock(_mutex);
    while(!_stopRequested) {
      // The wait ends after `interval` or as soon as stop() sets the flag and notifies.
      _wake.wait_for(lock, _options.interval, [&] { return _stopRequested; });
      if(_stopRequested) break;
      // `_mutex` is released during the save, so stop() can set the flag without waiting for the
      // file to be written.
      lock.unlock();
      saveIfChanged();
      lock.lock();
    }
  }

  bool PersistentSettings::stop() {
    if(_thread.joinable()) {
      {
        std::lock_guard lock(_mutex);
        _stopRequested = true;
      }
      _wake.notify_all();
      _thread.join();
      // The thread is joined first, so these last saves cannot run at the same time as a periodic
      // one; saveWaitingWrites then writes any values still waiting for a decision.
      saveIfChanged();
      saveWaitingWrites();
    }
    std::lock_guard lock(_saveMutex);
    // Without a running thread this only reports whether the last save failed.
    return !_unsaved;
  }

} // namespace Corvane::Cs
