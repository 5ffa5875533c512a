// The "map" parameter of the built-in backends: resolution against the device map's folder, and
// refusals that name the descriptor as written and the device map file it came from.
#include "Corvane/DMapFile.h"
#include "Corvane/DummyBackend.h"
#include "Corvane/MmapBackend.h"
#include "Corvane/RegisterMapFile.h"
#include "Corvane/SharedMemoryDummyBackend.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <functional>

using Corvane::DeviceDescriptor;
using Corvane::registerMapFile;

namespace {

  // The common start of every missing-map message; the descriptor part is appended after it.
  const std::string noMapText = "No map file name given in the device descriptor. ";

  class RegisterMapFileTest : public ::testing::Test {
   protected:
    CorvaneTest::TempDirectory dir;
    std::string map = dir.write("config/maps/board.map", "Value 1 0 4 0\n");
    std::string absentMap = (dir.path() / "config/maps/absent.map").string();
    // The map lives in config/maps and the device map in config, so "maps/..." entries resolve to
    // files next to `map`. The empty `map=` of ShmNoMap counts as no map.
    std::string dmap = dir.write("config/station.dmap",
        "Board      (dummy:board?map=maps/board.map)\n"
        "NoMap      (dummy:nomap?note=x)\n"
        "Absent     (dummy:absent?map=maps/absent.map)\n"
        "ShmNoMap   (sharedMemoryDummy:shm?map=)\n"
        "ShmAbsent  (sharedMemoryDummy:shmabsent?map=maps/absent.map)\n"
        "MmapNoMap  (mmap:/dev/null?bar0=0)\n"
        "MmapAbsent (mmap:/dev/zero?map=maps/absent.map)\n");
    // Makes `dmap` the current device map for each test. The empty one made later in a test
    // overrides it within that scope.
    CorvaneTest::ScopedDMapFilePath scopedDMap{dmap};

    // Returns the `logic_error` text. If nothing is thrown it records a failure and returns empty;
    // other exception types propagate out of the test.
    static std::string refusal(const std::function<void()>& create) {
      try {
        create();
      }
      catch(const Corvane::logic_error& e) {
        return e.what();
      }
      ADD_FAILURE() << "accepted";
      return {};
    }
  };

  TEST_F(RegisterMapFileTest, BackendsRefuseAMissingOrAbsentMapNamingDescriptorAndDeviceMap) {
    using Creator = std::shared_ptr<Corvane::DeviceBackend> (*)(
        const std::string&, const std::map<std::string, std::string>&);
    struct Case {
      const char* alias;
      Creator create;
      std::string messageStart;
    };
    // The missing map is named by its resolved absolute path, not by "maps/absent.map".
    const std::string absentText = "register map file \"" + absentMap + "\" does not exist. ";
    const Case cases[] = {
        {"NoMap", &Corvane::DummyBackend::createInstance, noMapText},
        {"Absent", &Corvane::DummyBackend::createInstance, absentText},
        {"ShmNoMap", &Corvane::SharedMemoryDummyBackend::createInstance, noMapText},
        {"ShmAbsent", &Corvane::SharedMemoryDummyBackend::createInstance, absentText},
        {"MmapNoMap", &Corvane::MmapBackend::createInstance, noMapText},
        {"MmapAbsent", &Corvane::MmapBackend::createInstance, absentText},
    };
    auto entries = Corvane::DMapFile::load(dmap);
    for(const auto& c : cases) {
      SCOPED_TRACE(c.alias);
      const auto& entry = entries.getEntry(c.alias);
      auto message = refusal([&] { c.create(entry.descriptor.address, entry.descriptor.parameters); });
      // The expected message is the reason, then the descriptor text exactly as written in the
      // device map, then that file's path and the entry's line.
      EXPECT_EQ(message, c.messageStart + "Device descriptor " + entry.text + " in device map file " + dmap + ":" +
              std::to_string(entry.line) + ".");
    }
  }

  TEST_F(RegisterMapFileTest, ADescriptorFromElsewhereIsNamedInItsCanonicalForm) {
    const std::string given = "(dummy:x?map=maps/absent.map&note=y)";
    // A descriptor not taken from the device map is printed by `str()` and marked as not listed,
    // with a hint about where relative paths resolve.
    EXPECT_EQ(refusal([&] { registerMapFile(DeviceDescriptor::parse(given)); }),
        "register map file \"" + absentMap + "\" does not exist. Device descriptor " +
            DeviceDescriptor::parse(given).str() + ", not listed in device map file " + dmap +
            " (relative map paths resolve against its folder).");
    // An empty path means no device map is set, which the message states.
    CorvaneTest::ScopedDMapFilePath none("");
    EXPECT_EQ(refusal([&] { registerMapFile(DeviceDescriptor::parse("(dummy:x)")); }),
        noMapText + "Device descriptor (dummy:x), no device map file set.");
  }

  TEST_F(RegisterMapFileTest, RelativeMapPathsResolveAgainstTheDeviceMapFolder) {
    // A relative map resolves against the device map's folder, while an absolute one comes back
    // unchanged.
    EXPECT_EQ(registerMapFile(DeviceDescriptor::parse("(dummy?map=maps/board.map)")), map);
    EXPECT_EQ(registerMapFile(DeviceDescriptor::parse("(dummy?map=" + map + ")")), map);
    // from the device map, the path is absolute already
    EXPECT_EQ(registerMapFile(Corvane::DMapFile::load(dmap).getEntry("Board").descriptor), map);
    // A backend created directly, outside any device map entry, still resolves its relative map,
    // and `fileName()` reports the resolved path.
    auto board = Corvane::DummyBackend::createInstance("board", {{"map", "maps/board.map"}});
    EXPECT_EQ(board->getRegisterMap().fileName(), map);
  }

} // namespace
