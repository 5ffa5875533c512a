// Persisted settings: what is saved (no commands, no triggers), the round trip into a new
// application, damaged, oversized and orphaned files, entries that no longer fit, settings of
// paths the application lacks, saves too large to be read back, and the configuration's
// precedence.
#include "TestApplication.h"

#include <Corvane/Cs/PersistentSettings.h>
#include <Corvane/Cs/ValueCodec.h>
#include <Corvane/LogCapture.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

using namespace Corvane;
using namespace Corvane::Cs;
using CsTest::App;
using CsTest::TemporaryDirectory;

namespace {

  std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::vector<std::string> damagedCopies(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for(auto& entry : std::filesystem::directory_iterator(directory))
      if(entry.path().filename().string().find(".damaged-") != std::string::npos)
        names.push_back(entry.path().string());
    return names;
  }

  /// Makes `file` a file that opening for reading refuses: without permissions, or for root (who
  /// may open anything of its own) a link to a write-only attribute of the kernel. Nothing when
  /// neither is at hand.
  void makeUnopenable(const std::filesystem::path& file) {
    if(geteuid() != 0) {
      std::ofstream(file) << "{}";
      std::filesystem::permissions(file, std::filesystem::perms::none);
    }
    else if(std::filesystem::exists("/sys/bus/pci/rescan")) {
      std::filesystem::create_symlink("/sys/bus/pci/rescan", file);
    }
  }

  std::vector<std::string> errorsContaining(LogCapture& log, const std::string& part) {
    std::vector<std::string> texts;
    for(auto& message : log.messages())
      if(message.severity == Logger::Severity::error && message.text.find(part) != std::string::npos)
        texts.push_back(message.text);
    return texts;
  }

  /// Runs a first application, writes settings, saves them.
  void saveSomeSettings(const std::filesystem::path& file) {
    App app;
    TestFacility test{app};
    test.runApplication();
    test.writeScalar<double>("/S/gain", 3.5);
    test.writeScalar<std::int32_t>("/S/mode", -2);
    test.writeScalar<std::int64_t>("/S/wide", INT64_MIN);
    test.writeScalar<std::uint64_t>("/S/count", UINT64_MAX);
    test.writeScalar<float>("/S/level", 0.1f);
    test.writeScalar<Boolean>("/S/flag", true);
    test.writeScalar<std::string>("/S/text", "caf\xc3\xa9 \"quoted\"");
    test.writeArray<float>("/S/table", {1.f, -2.f, 3.5f, 1e-7f});
    test.writeArray<double>("/S/big", std::vector<double>(2048, 1.0));
    test.writeScalar<std::int32_t>("/S/secret", 5);
    test.writeScalar<std::uint64_t>("/Server/triggerNumber", 77);
    test.writeScalar<double>("/S/rotateBy", 45.0);
    test.stepApplication();
    PersistentSettings settings(app.getControlSystem(), file);
    EXPECT_TRUE(settings.saveIfChanged());
  }

  struct Restarted {
    explicit Restarted(const std::filesystem::path& file, const std::string& config = {},
        PersistentSettings::Options options = {})
    : app(config), test(app), settings((app.initialise(), app.getControlSystem()), file, options) {
      settings.load();
      settings.installInitialValues();
      test.runApplication();
    }
    App app;
    TestFacility test;
    PersistentSettings settings;
  };

} // namespace

TEST(PersistentSettings, RestartRestoresTheSettings) {
  TemporaryDirectory directory;
  auto file = directory.path / "cstest_settings.json";
  saveSomeSettings(file);

  Restarted next(file);
  auto& test = next.test;
  EXPECT_EQ(test.readScalar<double>("/S/gain"), 3.5);
  EXPECT_EQ(test.readScalar<std::int32_t>("/S/mode"), -2);
  EXPECT_EQ(test.readScalar<std::int64_t>("/S/wide"), INT64_MIN);
  EXPECT_EQ(test.readScalar<std::uint64_t>("/S/count"), UINT64_MAX);
  EXPECT_EQ(test.readScalar<float>("/S/level"), 0.1f);
  EXPECT_TRUE(test.readScalar<Boolean>("/S/flag"));
  EXPECT_EQ(test.readScalar<std::string>("/S/text"), "caf\xc3\xa9 \"quoted\"");
  EXPECT_EQ(test.readArray<float>("/S/table"), (std::vector<float>{1.f, -2.f, 3.5f, 1e-7f}));
  // the application started from the restored value
  EXPECT_EQ(test.readScalar<double>("/R/doubled"), 7.0);
  // triggers, commands, large arrays, tagged variables and Void commands are not persisted
  EXPECT_EQ(test.readScalar<std::uint64_t>("/Server/triggerNumber"), 0u);
  EXPECT_EQ(test.readScalar<double>("/S/rotateBy"), 0.0);
  EXPECT_EQ(test.readArray<double>("/S/big"), std::vector<double>(2048, 0.0));
  EXPECT_EQ(test.readScalar<std::int32_t>("/S/secret"), 0);
  EXPECT_EQ(next.settings.restoredCount(), 9u);

  auto text = readFile(file);
  for(auto absent : {"/Server/triggerNumber", "/S/rotateBy", "/S/big", "/S/secret", "/S/poke", "/R/doubled"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(PersistentSettings, WhatIsPersisted) {
  App app;
  TestFacility test{app};
  test.runApplication();
  PersistentSettings::Options options;
  options.maxArrayElements = 4;
  auto& cs = app.getControlSystem();
  struct Case {
    std::string path;
    bool persisted;
  };
  for(const auto& c : std::vector<Case>{{"/S/gain", true}, {"/S/table", true}, {"/S/big", false},
          {"/Server/triggerNumber", false}, {"/S/rotateBy", false}, {"/S/secret", false}, {"/S/poke", false},
          {"/R/doubled", false}}) {
    EXPECT_EQ(PersistentSettings::isPersisted(cs.variable(c.path), options), c.persisted) << c.path;
  }
}

TEST(PersistentSettings, DamagedFilesAreSetAsideAndTheirSoundEntriesRestored) {
  TemporaryDirectory reference;
  auto good = reference.path / "settings.json";
  saveSomeSettings(good);
  auto text = readFile(good);
  auto replace = [&](const std::string& from, const std::string& to) {
    auto copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  struct Case {
    std::string name;
    std::string damaged;
    std::size_t restored; ///< of the nine settings in the file
    double gain;
    std::int32_t mode;
  };
  const std::vector<Case> cases{
      // the checksum flags the change; the entry itself is well formed and fits
      {"value changed", replace("3.5", "4.5"), 9, 4.5, -2},
      {"one entry malformed", replace("\"type\":\"double\",", ""), 8, 0.0, -2},
      {"one line garbled", replace("\"/S/mode\":{", "\"/S/mode\":{{"), 8, 3.5, 0},
      // the lines before the cut are whole: /S/count, /S/flag, /S/gain
      {"cut short", text.substr(0, text.find("\"/S/level\"") + 12), 3, 3.5, 0},
      {"header garbled", replace("\"format\":", "\"format\""), 0, 0.0, 0},
      {"other format", replace("corvane-settings", "other-format"), 0, 0.0, 0},
      {"other version", replace("\"version\":1", "\"version\":2"), 0, 0.0, 0},
      {"settings not an object", "{\"format\":\"corvane-settings\",\"version\":1,\"settings\":[]}", 0, 0.0, 0},
      {"empty", "", 0, 0.0, 0},
      {"garbage", "\x01\x02garbage", 0, 0.0, 0},
  };
  for(const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    auto file = directory.path / "settings.json";
    std::ofstream(file) << c.damaged;
    LogCapture log("PersistentSettings");
    Restarted next(file);
    EXPECT_EQ(next.settings.restoredCount(), c.restored);
    EXPECT_EQ(next.test.readScalar<double>("/S/gain"), c.gain);
    EXPECT_EQ(next.test.readScalar<std::int32_t>("/S/mode"), c.mode);
    // reported once and kept for the operator, unchanged
    std::size_t errors = 0;
    for(auto& message : log.messages()) errors += message.severity == Logger::Severity::error ? 1 : 0;
    EXPECT_EQ(errors, 1u);
    // in place until the first save: a start refused before it leaves the file as it was
    EXPECT_EQ(readFile(file), c.damaged);
    EXPECT_TRUE(damagedCopies(directory.path).empty());
    // the next save sets it aside and writes a sound file again
    EXPECT_TRUE(next.settings.saveIfChanged());
    auto copies = damagedCopies(directory.path);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies.front()), c.damaged);
    EXPECT_NO_THROW(PersistentSettings::decode(readFile(file)));
  }
}

TEST(PersistentSettings, FilesBeyondTheSizeLimitOrNotRegularAreSetAsideUnread) {
  TemporaryDirectory reference;
  auto good = reference.path / "settings.json";
  saveSomeSettings(good);
  auto size = std::filesystem::file_size(good);
  struct Case {
    std::string name;
    std::uintmax_t limit;
    bool directory;
    std::size_t restored;
  };
  for(const auto& c : std::vector<Case>{{"at the limit", size, false, 9}, {"one byte beyond", size - 1, false, 0},
          {"a directory", size, true, 0}}) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    auto file = directory.path / "settings.json";
    if(c.directory) std::filesystem::create_directory(file);
    else std::filesystem::copy_file(good, file);
    PersistentSettings::Options options;
    options.maxFileBytes = c.limit;
    LogCapture log("PersistentSettings");
    Restarted next(file, {}, options);
    EXPECT_EQ(next.settings.restoredCount(), c.restored);
    EXPECT_TRUE(damagedCopies(directory.path).empty()) << "nothing is set aside before the first save";
    EXPECT_TRUE(next.settings.saveIfChanged());
    auto copies = damagedCopies(directory.path);
    EXPECT_EQ(copies.size(), c.restored ? 0u : 1u);
    if(!c.restored) {
      EXPECT_EQ(std::filesystem::is_directory(copies.front()), c.directory);
      EXPECT_EQ(errorsContaining(log, "").size(), 1u);
      EXPECT_EQ(log.messages().front().severity, Logger::Severity::error);
      EXPECT_NE(log.messages().front().text.find("is not read"), std::string::npos) << log.messages().front().text;
    }
  }
}

// Without a file to read the application starts without settings. What kept the file from being
// read decides whether it is set aside: a file that cannot be read at all stays where it is.
TEST(PersistentSettings, MissingUnreadableAndGrowingFilesAreToldApart) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    Logger::Severity severity;
    std::string text;
    bool setAside;
    std::uintmax_t limit{PersistentSettings::Options{}.maxFileBytes};
  };
  const std::vector<Case> cases{{"missing", [](auto&) {}, Logger::Severity::info, "no persisted settings in", false},
      {"a symbolic link to itself (cannot be looked at)",
          [](auto& file) { std::filesystem::create_symlink(file.filename(), file); }, Logger::Severity::info,
          "no persisted settings in", false},
      {"a pipe", [](auto& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, Logger::Severity::error,
          "is not read: it is not a regular file", true},
      {"cannot be opened", [](auto& file) { makeUnopenable(file); }, Logger::Severity::error,
          "cannot be read (Permission denied), starting without", false},
      // the kernel refuses to read address 0 of the process: an I/O error on a file that opened
      {"an I/O error while read", [](auto& file) { std::filesystem::create_symlink("/proc/self/mem", file); },
          Logger::Severity::error, "is damaged (not a JSON document", true},
      // a regular file that reports size 0 and gives more than the limit
      {"grew while read", [](auto& file) { std::filesystem::create_symlink("/proc/self/status", file); },
          Logger::Severity::error, "is damaged (it grew beyond the size limit while read); 0 well-formed", true, 64}};
  for(const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    auto file = directory.path / "settings.json";
    c.make(file);
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(file));
    if(c.name == "cannot be opened" && !present) {
      std::cout << "skipped: as root there is no file here that cannot be opened\n";
      continue;
    }
    PersistentSettings::Options options;
    options.maxFileBytes = c.limit;
    LogCapture log("PersistentSettings");
    Restarted next(file, {}, options);
    EXPECT_EQ(next.settings.restoredCount(), 0u);
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().severity, c.severity);
    EXPECT_NE(messages.front().text.find(c.text), std::string::npos) << messages.front().text;
    // nothing moves before the first save; then a file to set aside goes, one that is not read is replaced
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(file)), present);
    EXPECT_TRUE(damagedCopies(directory.path).empty());
    next.settings.saveIfChanged();
    EXPECT_EQ(damagedCopies(directory.path).size(), c.setAside ? 1u : 0u);
  }
}

TEST(PersistentSettings, AnOrphanTemporaryFileIsRemovedAtStart) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  saveSomeSettings(file);
  auto temporary = file.string() + ".tmp";
  // what a save killed before its rename leaves behind
  std::ofstream(temporary) << "{\"format\":\"corvane-settings\",\"vers";
  Restarted next(file);
  EXPECT_EQ(next.settings.restoredCount(), 9u);
  EXPECT_TRUE(std::filesystem::exists(temporary)) << "removed by the first save, not by a start that may be refused";
  EXPECT_TRUE(next.settings.saveIfChanged());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(damagedCopies(directory.path).empty());
}

TEST(PersistentSettings, EntriesThatNoLongerFitAreSkipped) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  PersistentSettings::Entries entries;
  entries["/S/gain"] = {"float", Json::number(2.0)};                      // type changed
  entries["/S/table"] = {"float", Json::parse("[1,2,3]")};                // length changed
  entries["/S/small"] = {"uint8", Json::number(std::int64_t{300})};       // out of range
  entries["/S/mode"] = {"int32", Json::number(std::int64_t{12})};         // fits
  entries["/S/rotateBy"] = {"double", Json::number(30.0)};                // a command, saved by an older version
  entries["/Gone/setting"] = {"int32", Json::number(std::int64_t{1})};    // paths this application lacks
  entries["/Gone/other"] = {"int32", Json::number(std::int64_t{2})};
  const auto original = PersistentSettings::encode(entries);
  std::ofstream(file) << original;
  {
    LogCapture log("PersistentSettings");
    Restarted next(file);
    EXPECT_EQ(next.test.readScalar<double>("/S/gain"), 0.0);
    EXPECT_EQ(next.test.readArray<float>("/S/table"), std::vector<float>(4, 0.f));
    EXPECT_EQ(next.test.readScalar<std::uint8_t>("/S/small"), 0);
    EXPECT_EQ(next.test.readScalar<std::int32_t>("/S/mode"), 12);
    EXPECT_EQ(next.test.readScalar<double>("/S/rotateBy"), 0.0);
    EXPECT_EQ(next.settings.restoredCount(), 1u);
    // one warning per entry the variable cannot take
    for(auto path : {"/S/gain", "/S/table", "/S/small"}) EXPECT_EQ(log.warningsContaining(path).size(), 1u) << path;
    // one warning names both unknown paths
    auto warnings = log.warningsContaining("does not have");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("/Gone/setting"), std::string::npos) << warnings.front();
    EXPECT_NE(warnings.front().find("/Gone/other"), std::string::npos) << warnings.front();
    EXPECT_TRUE(damagedCopies(directory.path).empty()) << "nothing is set aside before a save would replace it";
    EXPECT_TRUE(next.settings.saveIfChanged());
    // the file with the entries that could not be taken is kept as it was, the error names them
    auto errors = errorsContaining(log, "cannot take");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("/S/small"), std::string::npos) << errors.front();
    EXPECT_TRUE(next.settings.saveIfChanged());
    EXPECT_EQ(errorsContaining(log, "cannot take").size(), 1u) << "set aside once";
  }
  auto copies = damagedCopies(directory.path);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readFile(copies.front()), original);
  // the next save holds the application's settings and, unchanged, those of the paths it lacks
  auto saved = PersistentSettings::decode(readFile(file));
  EXPECT_FALSE(saved.count("/S/rotateBy"));
  EXPECT_EQ(saved["/Gone/setting"].type, "int32");
  EXPECT_EQ(saved["/Gone/setting"].value.text(), "1");
  EXPECT_EQ(saved["/Gone/other"].value.text(), "2");
  EXPECT_EQ(saved["/S/gain"].type, "double");
  EXPECT_EQ(saved["/S/mode"].value.text(), "12");
}

TEST(PersistentSettings, SettingsOfPathsTheApplicationLacksAreKeptForWhenTheyComeBack) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  PersistentSettings::Entries entries;
  entries["/S/mode"] = {"int32", Json::number(std::int64_t{7})};
  entries["/Automation/Rampup/stepsize"] = {"double", Json::number(0.25)};
  entries["/Model/simulatedQl"] = {"double", Json::number(3e6)};
  entries["/Model/table"] = {"float", Json::parse("[1,2.5,-3]")};
  std::ofstream(file) << PersistentSettings::encode(entries);
  // restarted twice, the second time after a change: the entries stay as they were
  for(int run = 0; run < 2; ++run) {
    LogCapture log("PersistentSettings");
    Restarted next(file);
    EXPECT_EQ(next.test.readScalar<std::int32_t>("/S/mode"), 7) << run;
    next.test.writeScalar<double>("/S/gain", 1.5 + run);
    next.test.stepApplication();
    EXPECT_TRUE(next.settings.saveIfChanged());
    EXPECT_EQ(log.warningsContaining("kept unchanged").size(), 1u) << run;
    EXPECT_TRUE(errorsContaining(log, "").empty()) << run;
    EXPECT_TRUE(damagedCopies(directory.path).empty()) << run;
    auto saved = PersistentSettings::decode(readFile(file));
    for(auto path : {"/Automation/Rampup/stepsize", "/Model/simulatedQl", "/Model/table"}) {
      ASSERT_TRUE(saved.count(path)) << path << " " << run;
      EXPECT_EQ(saved[path].type, entries[path].type) << path;
      EXPECT_EQ(saved[path].value.dump(), entries[path].value.dump()) << path;
    }
    EXPECT_EQ(saved["/S/gain"].value.text(), run == 0 ? "1.5" : "2.5");
  }
}

TEST(PersistentSettings, ASaveTheNextStartCouldNotReadIsRefusedAndTheLastFileKept) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  PersistentSettings::Options options;
  options.maxFileBytes = 4096;
  LogCapture log("PersistentSettings");
  Restarted next(file, {}, options);
  next.test.writeScalar<std::string>("/S/text", "short");
  next.test.stepApplication();
  ASSERT_TRUE(next.settings.saveIfChanged());
  const auto good = readFile(file);
  // a text that makes the file larger than a load takes: refused, reported once with the culprit
  for(auto length : {5000, 6000}) {
    next.test.writeScalar<std::string>("/S/text", std::string(length, 'x'));
    next.test.stepApplication();
    EXPECT_FALSE(next.settings.saveIfChanged()) << length;
    EXPECT_EQ(readFile(file), good) << length;
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  }
  auto errors = errorsContaining(log, "settings not saved");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.front().find("more than the 4096"), std::string::npos) << errors.front();
  EXPECT_NE(errors.front().find("/S/text"), std::string::npos) << errors.front();
  EXPECT_TRUE(next.settings.saveIfChanged()) << "nothing changed since the refusal: nothing to try";
  // the file that was kept is read at the next start
  EXPECT_EQ(PersistentSettings::decode(readFile(file))["/S/text"].value.text(), "short");
  // a shorter text is saved again
  next.test.writeScalar<std::string>("/S/text", "fits again");
  next.test.stepApplication();
  EXPECT_TRUE(next.settings.saveIfChanged());
  EXPECT_EQ(PersistentSettings::decode(readFile(file))["/S/text"].value.text(), "fits again");
}

TEST(PersistentSettings, ConfigurationValuesWin) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  saveSomeSettings(file);
  auto config = directory.write("cstest_base_config.xml",
      "<configuration><module name=\"S\"><variable name=\"gain\" type=\"double\" "
      "value=\"9\"/></module></configuration>");
  Restarted next(file, config);
  EXPECT_EQ(next.test.readScalar<double>("/S/gain"), 9.0);
  EXPECT_EQ(next.test.readScalar<std::int32_t>("/S/mode"), -2);
  EXPECT_FALSE(PersistentSettings::isPersisted(next.app.getControlSystem().variable("/S/gain"), {}));
}

TEST(PersistentSettings, EntriesOfVariablesThatAreNoSettingsAreWarnedAboutWithTheReasonAndNotSavedAgain) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  saveSomeSettings(file);
  auto entries = PersistentSettings::decode(readFile(file));
  entries["/R/doubled"] = {"double", Json::number(1.0)}; // a module's output
  std::ofstream(file) << PersistentSettings::encode(entries);
  // the gain becomes a configuration key that its module takes with write-back
  auto config = directory.write("cstest_base_config.xml",
      "<configuration><module name=\"S\"><variable name=\"gain\" type=\"double\" "
      "value=\"9\"/></module></configuration>");
  LogCapture log("PersistentSettings");
  Restarted next(file, config);
  struct Case {
    std::string path, reason;
  };
  for(const auto& c : {Case{"/S/gain", "it is the configuration value 'S/gain' in " + config +
                                           ":1, whose value the station starts with at every start"},
          Case{"/R/doubled", "it is no setting: it is fed by the output"}}) {
    SCOPED_TRACE(c.path);
    auto warnings = log.warningsContaining("persisted setting " + c.path + " not used, and not saved again: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find(c.reason), std::string::npos) << warnings.front();
  }
  // the settings that are used are not warned about
  EXPECT_TRUE(log.warningsContaining("/S/mode").empty());
  EXPECT_EQ(next.test.readScalar<double>("/S/gain"), 9.0);
  // an operator's change of the key holds until the next start, and is not saved
  next.test.writeScalar<double>("/S/gain", 4.0);
  next.test.stepApplication();
  EXPECT_EQ(next.test.readScalar<double>("/S/gain"), 4.0);
  ASSERT_TRUE(next.settings.saveIfChanged());
  auto saved = PersistentSettings::decode(readFile(file));
  EXPECT_EQ(saved.count("/S/gain"), 0u);
  EXPECT_EQ(saved.count("/R/doubled"), 0u);
  EXPECT_EQ(saved.count("/S/mode"), 1u);
}

TEST(PersistentSettings, SavesWhatChangedIncludingWriteBacksAndAtStop) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  App app;
  TestFacility test{app};
  test.runApplication();
  PersistentSettings settings(app.getControlSystem(), file);
  EXPECT_TRUE(settings.saveIfChanged());
  auto first = std::filesystem::last_write_time(file);
  std::filesystem::last_write_time(file, first - std::chrono::hours(1));
  EXPECT_TRUE(settings.saveIfChanged());
  EXPECT_EQ(std::filesystem::last_write_time(file), first - std::chrono::hours(1))
      << "nothing changed, nothing written";

  // a module's write-back is the latest value, and it is what gets saved
  settings.start();
  app.settings.gain.setAndWrite(-1.25);
  settings.stop();
  EXPECT_EQ(PersistentSettings::decode(readFile(file))["/S/gain"].value.text(), "-1.25");
}

TEST(PersistentSettings, AnUnwritableFileIsReportedNotFatal) {
  App app;
  TestFacility test{app};
  test.runApplication();
  PersistentSettings settings(app.getControlSystem(), "/nonexistent-directory/settings.json");
  settings.load();
  EXPECT_FALSE(settings.saveIfChanged());
}

TEST(PersistentSettings, DamagedFilesSetAsideOneAfterAnotherAreAllKept) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  // three damaged files within (most likely) one second: none replaces the copy of another
  for(int i = 0; i < 3; ++i) {
    std::ofstream(file) << "not a settings file " << i;
    LogCapture log("PersistentSettings");
    Restarted next(file);
    EXPECT_EQ(next.settings.restoredCount(), 0u);
    EXPECT_TRUE(next.settings.saveIfChanged());
  }
  auto copies = damagedCopies(directory.path);
  ASSERT_EQ(copies.size(), 3u);
  std::set<std::string> texts;
  for(auto& copy : copies) {
    std::ifstream in(copy);
    texts.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  EXPECT_EQ(texts, (std::set<std::string>{"not a settings file 0", "not a settings file 1", "not a settings file 2"}));
}

TEST(PersistentSettings, APathHeldTwiceUnderAValidChecksumIsUsedWithAWarningNamingIt) {
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  saveSomeSettings(file);
  // a hand edit that repeats /S/gain with another value and signs the file again
  auto text = readFile(file);
  const std::string original = "\"/S/gain\":{\"type\":\"double\",\"value\":3.5},\n";
  ASSERT_NE(text.find(original), std::string::npos);
  text.insert(text.find(original) + original.size(), "\"/S/gain\":{\"type\":\"double\",\"value\":7.5},\n");
  auto open = text.find("\"settings\":") + std::string("\"settings\":").size();
  auto settings = text.substr(open, text.rfind('}') - open);
  auto signedAt = text.find("\"checksum\":\"") + std::string("\"checksum\":\"").size();
  text.replace(signedAt, 16, PersistentSettings::checksum(Json::parse(settings).dump()));
  std::ofstream(file) << text;

  LogCapture log("PersistentSettings");
  Restarted next(file);
  EXPECT_EQ(next.test.readScalar<double>("/S/gain"), 7.5);
  EXPECT_TRUE(errorsContaining(log, "damaged").empty()) << "the checksum holds: the file is not set aside";
  EXPECT_TRUE(std::filesystem::exists(file));
  std::size_t warnings = 0;
  for(auto& message : log.messages()) {
    if(message.severity != Logger::Severity::warning || message.text.find("more than once") == std::string::npos) {
      continue;
    }
    ++warnings;
    EXPECT_NE(message.text.find("/S/gain"), std::string::npos) << message.text;
    EXPECT_EQ(message.text.find("/S/mode"), std::string::npos) << message.text;
  }
  EXPECT_EQ(warnings, 1u);
}

TEST(PersistentSettings, StopSaysWhetherTheFileHoldsTheLatestSettings) {
  if(!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  TemporaryDirectory directory;
  auto file = directory.path / "settings.json";
  App app;
  TestFacility test{app};
  test.runApplication();
  PersistentSettings::Options options;
  options.interval = std::chrono::hours(1); // only the final save of stop()
  PersistentSettings settings(app.getControlSystem(), file, options);
  EXPECT_TRUE(settings.saveIfChanged());

  // the final save meets a full disk: its temporary file is a link to a device that is always full
  settings.start();
  app.settings.gain.setAndWrite(2.5);
  std::filesystem::create_symlink("/dev/full", directory.path / "settings.json.tmp");
  {
    LogCapture log("PersistentSettings");
    EXPECT_FALSE(settings.stop());
    EXPECT_EQ(errorsContaining(log, "No space left on device").size(), 1u);
  }
  EXPECT_NE(PersistentSettings::decode(readFile(file))["/S/gain"].value.text(), "2.5");

  // nothing changed since, and still the file lacks the latest settings: a later stop says so too
  EXPECT_FALSE(settings.stop());
  // a save that succeeds again clears it
  EXPECT_TRUE(settings.saveIfChanged());
  EXPECT_TRUE(settings.stop());
  EXPECT_EQ(PersistentSettings::decode(readFile(file))["/S/gain"].value.text(), "2.5");
}

namespace restorerules {

  /// Settings with the rules of a write: a name that a write check refuses with a '/', a scale that a
  /// consumer takes only within -10 .. 10, and a plain number that takes any value.
  struct Checked : ApplicationModule {
    explicit Checked(Module* owner) : ApplicationModule(owner, "Checked", "settings with rules") {
      name.addWriteCheck([](const std::string& value) {
        return value.find('/') == std::string::npos ? std::string() : "a file name holds no '/'";
      });
      scale.acceptOnly(ValueRange(-10.0, 10.0, 0.0, "the test's scale"));
    }
    ScalarPushInput<std::string> name{this, "/C/name", "", "a file name"};
    ScalarPushInput<double> scale{this, "/C/scale", "", "a scale"};
    ScalarPushInput<double> plain{this, "/C/plain", "", "any number"};
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) group.readAny();
    }
  };

  struct CheckedApp : Application {
    CheckedApp() : Application("checked") {}
    Checked checked{this};
  };

  /// A module that adds its write check too late: the restored values were checked without it.
  struct LateChecker : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<double> level{this, "/L/level", "", "a level"};
    void prepare() override {
      level.addWriteCheck([](const double& value) { return value >= 0 ? std::string() : "never negative"; });
    }
    void mainLoop() override {}
  };

  struct LateApp : Application {
    LateApp() : Application("late") {}
    LateChecker checker{this, "Late", ""};
  };

} // namespace restorerules

// A restored value meets the rules that a write of it meets (one judgement, ValueCodec::writeRefusal): one
// that a write would be refused for is not restored, the variable keeps its start value (here the type's
// zero), a warning names the path, the value, the rule and the value kept,
// the file is not set aside for it, and the next save holds the value in force.
TEST(PersistentSettings, RestoredValuesMeetTheRulesOfAWrite) {
  struct Case {
    std::string name;
    std::string path;
    PersistentSettings::Entry entry;
    std::string rule;
    std::string kept; ///< JSON of the value in force afterwards
  };
  const std::vector<Case> cases{
      {"a write check", "/C/name", {"string", Json::string("../outside/x")}, "a file name holds no '/'", "\"\""},
      {"a consumer's range", "/C/scale", {"double", Json::number(1e3)}, "does not fit the test's scale", "0"},
      {"within the rules", "/C/scale", {"double", Json::number(-10.0)}, "", "-10"},
  };
  for(const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    auto file = directory.path / "checked_settings.json";
    PersistentSettings::Entries entries;
    entries[c.path] = c.entry;
    entries["/C/plain"] = {"double", Json::number(7.5)};
    std::ofstream(file) << PersistentSettings::encode(entries);
    LogCapture log("PersistentSettings");
    restorerules::CheckedApp app;
    TestFacility test{app};
    app.initialise();
    PersistentSettings settings(app.getControlSystem(), file);
    settings.load();
    settings.installInitialValues();
    test.runApplication();

    auto& variable = app.getControlSystem().variable(c.path);
    std::string inForce;
    ValueCodec::appendJson(inForce, 1, variable.latestValue());
    EXPECT_EQ(inForce, c.kept);
    EXPECT_EQ(test.readScalar<double>("/C/plain"), 7.5) << "the other settings are restored";
    EXPECT_EQ(settings.restoredCount(), c.rule.empty() ? 2u : 1u);
    auto warnings = log.warningsContaining(c.path);
    if(c.rule.empty()) {
      EXPECT_TRUE(warnings.empty());
    }
    else {
      ASSERT_EQ(warnings.size(), 1u);
      // the rule as a write of the value is refused for: the same judgement
      auto written = ValueCodec::decodeJson(c.entry.value, variable.type(), 1, c.path);
      auto refusal = ValueCodec::writeRefusal(variable, written, c.path);
      EXPECT_NE(refusal.find(c.rule), std::string::npos) << refusal;
      for(const auto& part : {c.entry.value.dump(), refusal, "keeps its start value " + c.kept})
        EXPECT_NE(warnings.front().find(part), std::string::npos) << warnings.front() << "\nlacks " << part;
    }
    EXPECT_TRUE(errorsContaining(log, "").empty());
    EXPECT_TRUE(settings.saveIfChanged());
    EXPECT_TRUE(damagedCopies(directory.path).empty()) << "a refused value is no damage";
    EXPECT_EQ(PersistentSettings::decode(readFile(file))[c.path].value.dump(), c.kept) << "the value in force is saved";
  }
}

// The restored values are checked before any module prepares: a write check added later would miss them,
// so the framework refuses it.
TEST(PersistentSettings, AWriteCheckAddedAfterTheApplicationIsInitialisedIsRefused) {
  restorerules::LateApp app;
  TestFacility test{app};
  try {
    test.runApplication();
    FAIL() << "a write check added in prepare() was taken";
  }
  catch(logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("/L/level"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("constructor"), std::string::npos) << e.what();
  }
}
