// The main function of every test program: GoogleTest with GoogleMock, run in a working directory of the program's
// own (ScratchWorkingDirectory.h). The program's data files, named by absolute path in CORVANE_TEST_DATA (separated
// by ':'; the test registration sets it), are copied into that directory first. The child processes of death tests
// work in their parent's directory.
#include "ScratchWorkingDirectory.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace {

  constexpr const char* workingDirectoryVariable = "CORVANE_TEST_WORKING_DIRECTORY";

  void copyDataFiles(const std::filesystem::path& into) {
    const char* list = std::getenv("CORVANE_TEST_DATA");
    if(list == nullptr) return;
    std::istringstream files(list);
    for(std::string file; std::getline(files, file, ':');) {
      if(file.empty()) continue;
      const std::filesystem::path source(file);
      std::filesystem::copy(source, into / source.filename(),
          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
  }

  bool isDeathTestChild(int argc, char** argv) {
    for(int i = 1; i < argc; ++i) {
      if(std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) return true;
    }
    return false;
  }

} // namespace

int main(int argc, char** argv) {
  // A death test's child process (started again from the directory the program started in) works in its
  // parent's directory, which it finds in the environment: the parent reads what the child wrote there.
  if(isDeathTestChild(argc, argv)) {
    if(const char* parent = std::getenv(workingDirectoryVariable)) std::filesystem::current_path(parent);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
  }
  const ScratchWorkingDirectory scratch(std::filesystem::path(argv[0]).filename().string());
  ::setenv(workingDirectoryVariable, scratch.path().c_str(), 1);
  copyDataFiles(scratch.path());
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
