// The recorder holds the directory it writes in, not its name: a directory moved, deleted or replaced by a symbolic
// link while it records is noticed at the next file, no file ever goes where a link leads out of the root, and the
// status or the last error says what happened. A file that cannot be created leaves no HDF5 object open.
#include "DaqTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/resource.h>

using namespace Corvane;
using namespace daqtest;

namespace {

  /// Trigger numbers of the complete files in each real directory below `root` (links not followed), by name.
  std::map<std::string, std::set<std::int64_t>> triggersBelow(const fs::path& root) {
    std::map<std::string, std::set<std::int64_t>> found;
    for(auto& entry : fs::recursive_directory_iterator(root)) {
      if(!entry.is_regular_file() || entry.path().extension() != ".h5") continue;
      auto& numbers = found[entry.path().parent_path().filename().string()];
      for(auto number : DaqFile(entry.path()).triggerNumbers()) numbers.insert(number);
    }
    return found;
  }

  std::size_t filesBelow(const fs::path& root) {
    std::size_t count = 0;
    for(auto& entry : fs::recursive_directory_iterator(root)) count += entry.is_directory() ? 0 : 1;
    return count;
  }

  /// Records with a file that cannot be created, then with room again; ends the process with a status other than 0
  /// when anything is not as it should be.
  void recordAfterAFailedCreate() {
    TempDirectory dir;
    DaqApp app;
    TestFacility test(app);
    configure(test, dir.path(), 2, 10, false);
    test.runApplication();
    const auto openBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    {
      // nothing at all can be written: not even the beginning of a file
      FileSizeLimit limit(0);
      test.writeScalar<Boolean>("/MicroDAQ/enable", true);
      trigger(test, 1);
      trigger(test, 2);
      if(status(test) != StatusOutput::WARNING || statusMessage(test).find("cannot create ") == std::string::npos) {
        std::fprintf(stderr, "unexpected status %d: %s\n", status(test), statusMessage(test).c_str());
        std::exit(2);
      }
      if(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != openBefore) {
        std::fprintf(stderr, "objects left open\n");
        std::exit(3);
      }
    }
    // no file left half made, and recording resumes with room again
    if(!dir.files().empty()) std::exit(4);
    trigger(test, 3);
    trigger(test, 4);
    test.writeScalar<Boolean>("/MicroDAQ/enable", false);
    trigger(test, 5);
    if(status(test) != StatusOutput::OFF ||
        DaqFile(dir.path() / "MicroDAQ_0.h5").triggerNumbers() != std::vector<std::int64_t>{3, 4}) {
      std::exit(5);
    }
  }

} // namespace

TEST(MicroDAQHeldDirectory, AChangedDirectorySendsNoFileOutOfTheRootAndTheStatusSaysWhatHappened) {
  struct Case {
    std::string what;
    /// Changes the directory "d" below `dir` while the recorder writes in it; `outside` lies outside the root.
    std::function<void(const fs::path& dir, const fs::path& outside)> change;
    std::int32_t status;
    /// In the status message when it is a WARNING, else in the last error; empty: no error at all.
    std::vector<std::string> said;
    /// Trigger numbers in the complete files, by directory (after recording is switched off).
    std::map<std::string, std::set<std::int64_t>> files;
  };
  const auto moveAway = [](const fs::path& dir) { fs::rename(dir / "d", dir / "d.moved"); };
  const auto linkOut = [](const fs::path& dir, const fs::path& outside) {
    fs::create_directory_symlink(outside, dir / "d");
  };
  const std::vector<Case> cases{
      {"moved", [&](const fs::path& dir, const fs::path&) { moveAway(dir); }, StatusOutput::OK,
          {"directory '", "/d' was moved to ", "d.moved; recording goes on in "},
          {{"d.moved", {1, 2, 3}}, {"d", {4, 5, 6, 7}}}},
      {"deleted", [](const fs::path& dir, const fs::path&) { fs::remove_all(dir / "d"); }, StatusOutput::OK,
          {"/d' was deleted while ", "MicroDAQ_1.h5.tmp was written: its 1 trigger was deleted with it"},
          {{"d", {4, 5, 6, 7}}}},
      {"moved and replaced by a link out",
          [&](const fs::path& dir, const fs::path& outside) {
            moveAway(dir);
            linkOut(dir, outside);
          },
          StatusOutput::WARNING, {"/d' refused: a symbolic link leads it to ", "; recording goes on in ", "d.moved"},
          {{"d.moved", {1, 2, 3, 4, 5, 6, 7}}}},
      {"deleted and replaced by a link out",
          [&](const fs::path& dir, const fs::path& outside) {
            fs::remove_all(dir / "d");
            linkOut(dir, outside);
          },
          StatusOutput::WARNING,
          {"/d' refused: a symbolic link leads it to ", "/d' was deleted while ", "its 1 trigger was deleted with it",
              "; nothing is recorded until a directory below "},
          {}},
      {"moved and replaced by a link to another directory inside",
          [&](const fs::path& dir, const fs::path&) {
            moveAway(dir);
            fs::create_directory(dir / "other");
            fs::create_directory_symlink("other", dir / "d");
          },
          StatusOutput::OK, {"d.moved; recording goes on in ", "/other"},
          {{"d.moved", {1, 2, 3}}, {"other", {4, 5, 6, 7}}}},
      {"moved and replaced by a link to where it now lies",
          [&](const fs::path& dir, const fs::path&) {
            moveAway(dir);
            fs::create_directory_symlink("d.moved", dir / "d");
          },
          StatusOutput::OK, {}, {{"d.moved", {1, 2, 3, 4, 5, 6, 7}}}},
  };
  for(const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Corvane::TemporaryDirectory outside("microdaq-outside"); // below the system's temporary directory
    TempDirectory dir;
    DaqApp app;
    TestFacility test(app);
    configure(test, dir.path() / "d", 2, 10);
    test.runApplication();
    // d/MicroDAQ_0.h5 holds 1 and 2, trigger 3 is in the open d/MicroDAQ_1.h5.tmp
    for(std::int64_t t = 1; t <= 3; ++t) trigger(test, t);
    ASSERT_EQ(status(test), StatusOutput::OK) << statusMessage(test);

    c.change(dir.path(), outside.path());
    for(std::int64_t t = 4; t <= 7; ++t) trigger(test, t);
    EXPECT_EQ(status(test), c.status) << statusMessage(test);
    const auto said =
        c.status == StatusOutput::WARNING ? statusMessage(test) : test.readScalar<std::string>("/MicroDAQ/lastError");
    if(c.said.empty()) {
      EXPECT_EQ(said, "");
    }
    for(auto& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
    EXPECT_EQ(filesBelow(outside.path()), 0u) << "files outside the root";

    test.writeScalar<Boolean>("/MicroDAQ/enable", false);
    trigger(test, 8);
    EXPECT_EQ(filesBelow(outside.path()), 0u) << "files outside the root";
    auto files = triggersBelow(dir.path());
    files.erase("d.moved"); // the directory moved away keeps what it held: compared only where expected
    auto expected = c.files;
    if(auto moved = expected.extract("d.moved")) {
      EXPECT_EQ(triggersBelow(dir.path())["d.moved"], moved.mapped());
    }
    EXPECT_EQ(files, expected);
  }
}

TEST(MicroDAQHeldDirectory, RecordingResumesOnceTheSettingLeadsBelowTheRootAgain) {
  Corvane::TemporaryDirectory outside("microdaq-outside");
  TempDirectory dir;
  DaqApp app;
  TestFacility test(app);
  configure(test, dir.path() / "d", 2, 10);
  test.runApplication();
  trigger(test, 1);
  fs::remove_all(dir.path() / "d");
  fs::create_directory_symlink(outside.path(), dir.path() / "d");
  trigger(test, 2);
  trigger(test, 3);
  EXPECT_EQ(status(test), StatusOutput::WARNING);
  EXPECT_NE(statusMessage(test).find("nothing is recorded"), std::string::npos) << statusMessage(test);
  EXPECT_EQ(test.readScalar<std::uint64_t>("/MicroDAQ/recordedTriggers"), 1u);

  // the link taken away: the same setting leads to a directory below the root again
  fs::remove(dir.path() / "d");
  trigger(test, 4);
  trigger(test, 5);
  EXPECT_EQ(status(test), StatusOutput::OK) << statusMessage(test);
  EXPECT_EQ(DaqFile(dir.path() / "d" / "MicroDAQ_0.h5").triggerNumbers(), (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(filesBelow(outside.path()), 0u);
}

TEST(MicroDAQHeldDirectoryDeathTest, AFileThatCannotBeCreatedLeavesNothingOfTheLibraryOpen) {
  // the library's own closing at the end of the process says what it could not close (HDF5 "infinite loop closing
  // library"): the recorder runs in a process of its own that ends normally
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto failedCreate = [] {
    recordAfterAFailedCreate();
    std::fprintf(stderr, "recorded after the failure\n");
    std::exit(0); // the library closes itself now
  };
  EXPECT_EXIT(failedCreate(), testing::ExitedWithCode(0),
      testing::AllOf(testing::HasSubstr("recorded after the failure"), testing::Not(testing::HasSubstr("HDF5"))));
}
