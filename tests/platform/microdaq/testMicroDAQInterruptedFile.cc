// A file that a writer left open when it was stopped without completing it (killed): the next
// writer in that directory keeps its complete triggers in the ring, or sets it aside when it
// cannot be read, and logs how many triggers were lost. The file a killed writer leaves is the
// open file as it stands on disk: a copy of it taken while the writer still runs.
#include "DaqTestSupport.h"

#include <Corvane/LogCapture.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Corvane;
using namespace daqtest;

namespace {

  /// Records `triggers` triggers (1, 2, ...) into a file of 10 and copies the open file to `target`.
  void leaveOpenFile(const fs::path& target, std::int64_t triggers) {
    TempDirectory running;
    DaqApp app;
    TestFacility test(app);
    configure(test, running.path(), 10, 3);
    test.runApplication();
    for(std::int64_t n = 1; n <= triggers; ++n) trigger(test, n);
    fs::copy_file(running.path() / "MicroDAQ_0.h5.tmp", target);
  }

  /// A trigger group whose objects were never written: a link that leads nowhere.
  void addIncompleteTrigger(const fs::path& file) {
    H5::H5File h5(file.string(), H5F_ACC_RDWR);
    H5Lcreate_soft("/nowhere", h5.getId(), "trigger_4", H5P_DEFAULT, H5P_DEFAULT);
  }

  void truncate(const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); }

} // namespace

TEST(MicroDAQInterruptedFile, NextWriterKeepsOrSetsAsideWhatAKilledWriterLeft) {
  struct Case {
    std::string what;
    std::int64_t triggersBeforeKill;
    std::function<void(const fs::path&)> damage;
    std::set<std::string> filesAfter;
    std::vector<std::int64_t> keptTriggers;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"killed between triggers", 3, [](const fs::path&) {}, {"MicroDAQ_0.h5", "MicroDAQ_1.h5"}, {1, 2, 3},
          "its 3 triggers are kept in "},
      {"killed while writing a trigger", 3, addIncompleteTrigger, {"MicroDAQ_0.h5", "MicroDAQ_1.h5"}, {1, 2, 3},
          "; 1 trigger lost (incomplete)"},
      {"killed before the first trigger", 0, [](const fs::path&) {}, {"MicroDAQ_0.h5"}, {},
          "held no complete trigger and is removed; 0 triggers lost"},
      {"file that cannot be read", 3, [](const fs::path& f) { truncate(f, 100); },
          {"MicroDAQ_0.h5.interrupted", "MicroDAQ_0.h5"}, {}, "set aside as "},
  };
  for(const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    const auto leftOver = dir.path() / "MicroDAQ_0.h5.tmp";
    leaveOpenFile(leftOver, c.triggersBeforeKill);
    c.damage(leftOver);
    const auto leftBytes = fs::file_size(leftOver);

    LogCapture log("/MicroDAQ");
    {
      DaqApp app;
      TestFacility test(app);
      configure(test, dir.path(), 10, 3);
      test.runApplication();
      trigger(test, 100);
      test.writeScalar<Boolean>("/MicroDAQ/enable", false);
      trigger(test, 101);
    }
    EXPECT_EQ(dir.files(), c.filesAfter);
    auto warnings = log.warningsContaining(leftOver.string() + " was left open by a writer that stopped");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.logged), std::string::npos) << warnings[0];
    if(!c.keptTriggers.empty()) {
      // kept where the ring continues after it, and not replaced by the new recording
      EXPECT_EQ(DaqFile(dir.path() / "MicroDAQ_0.h5").triggerNumbers(), c.keptTriggers);
      EXPECT_EQ(DaqFile(dir.path() / "MicroDAQ_1.h5").triggerNumbers(), (std::vector<std::int64_t>{100}));
    }
    else {
      EXPECT_EQ(DaqFile(dir.path() / "MicroDAQ_0.h5").triggerNumbers(), (std::vector<std::int64_t>{100}));
    }
    if(c.filesAfter.count("MicroDAQ_0.h5.interrupted")) {
      EXPECT_EQ(fs::file_size(dir.path() / "MicroDAQ_0.h5.interrupted"), leftBytes);
    }
  }
}

TEST(MicroDAQInterruptedFile, EveryTriggerIsOnDiskOnceWritten) {
  // what a kill at any moment after a trigger leaves holds that trigger
  TempDirectory dir;
  DaqApp app;
  TestFacility test(app);
  configure(test, dir.path(), 10, 3);
  test.runApplication();
  for(std::int64_t n = 1; n <= 4; ++n) {
    trigger(test, n);
    const auto copy = dir.path() / ("copy_" + std::to_string(n) + ".h5");
    fs::copy_file(dir.path() / "MicroDAQ_0.h5.tmp", copy);
    EXPECT_EQ(DaqFile(copy).triggerNumbers().size(), static_cast<std::size_t>(n));
  }
}
