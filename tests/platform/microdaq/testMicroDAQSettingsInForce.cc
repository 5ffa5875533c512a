// The recorder's settings show the values it uses: a setting left at 0 (an empty directory), as a
// settings file of an earlier start may still hold it, reads as the default in force, at the start
// and whenever an operator writes 0 again, whether the recorder runs or not.
#include "DaqTestSupport.h"

#include <gtest/gtest.h>

using namespace Corvane;
using namespace daqtest;

namespace {

  struct Shown {
    std::string directory;
    std::uint32_t triggersPerFile, numberOfFiles, decimationFactor;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
      return os << "directory \"" << s.directory << "\", triggersPerFile " << s.triggersPerFile << ", numberOfFiles "
                << s.numberOfFiles << ", decimationFactor " << s.decimationFactor;
    }
  };

  Shown shown(TestFacility& test) {
    return {test.readScalar<std::string>("/MicroDAQ/directory"),
        test.readScalar<std::uint32_t>("/MicroDAQ/triggersPerFile"),
        test.readScalar<std::uint32_t>("/MicroDAQ/numberOfFiles"),
        test.readScalar<std::uint32_t>("/MicroDAQ/decimationFactor")};
  }

  const Shown defaults{"uDAQ", 100, 10, 1};

} // namespace

TEST(MicroDAQSettingsInForce, SettingsAtZeroShowTheDefaultsInForce) {
  for(const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "recording" : "switched off");
    TempDirectory dir;
    DaqApp app;
    TestFacility test(app);
    // what a settings file saved before holds: every setting at 0, the directory empty
    test.setScalarDefault<Boolean>("/MicroDAQ/enable", enabled);
    test.setScalarDefault<std::string>("/MicroDAQ/directory", "");
    test.runApplication();
    EXPECT_EQ(shown(test), defaults);

    // values of the operator's are shown as written; a 0 written again shows its default once more
    test.writeScalar<std::string>("/MicroDAQ/directory", dir.path().string());
    test.writeScalar<std::uint32_t>("/MicroDAQ/triggersPerFile", 3);
    test.writeScalar<std::uint32_t>("/MicroDAQ/numberOfFiles", 2);
    test.writeScalar<std::uint32_t>("/MicroDAQ/decimationFactor", 4);
    trigger(test, 1);
    EXPECT_EQ(shown(test), (Shown{dir.path().string(), 3, 2, 4}));
    test.writeScalar<std::uint32_t>("/MicroDAQ/numberOfFiles", 0);
    test.writeScalar<std::uint32_t>("/MicroDAQ/decimationFactor", 0);
    trigger(test, 2);
    EXPECT_EQ(shown(test), (Shown{dir.path().string(), 3, 10, 1}));
    test.writeScalar<std::string>("/MicroDAQ/directory", "");
    test.writeScalar<std::uint32_t>("/MicroDAQ/triggersPerFile", 0);
    trigger(test, 3);
    EXPECT_EQ(shown(test), defaults);
  }
}
