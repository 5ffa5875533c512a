// VersionInfoProvider: the published numbers, the full-version format with the configuration
// patch version from the file or (when the key is missing) from the control system, and the
// one-per-application rule.
#include "TempConfig.h"

#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <Corvane/VersionInfoProvider.h>
#include <gtest/gtest.h>

#include <optional>

using namespace Corvane;

namespace {

  // Test application whose provider reports version 8.7.1. The ConfigReader is emplaced in the
  // constructor body only when a file name is given, so it is created after versionInfo, which is
  // a member initialiser. With std::nullopt the application has no reader at all.
  struct VersionApp : Application {
    explicit VersionApp(const std::optional<std::string>& configFile) : Application("versionTest") {
      if(configFile) config.emplace(this, ".", *configFile);
    }
    std::optional<ConfigReader> config;
    VersionInfoProvider versionInfo{this, 8, 7, 1};
  };

} // namespace

TEST(VersionInfoProvider, FullVersionFormat) {
  struct Case {
    std::int32_t major, minor, patch, config;
    std::string text;
  };
  // The cases show the format. Major and minor are padded to two digits, and a wider patch number
  // is kept whole, as 123 gives "12.00.123-45". A negative configuration patch keeps its sign
  // after the separating hyphen, so -3 gives "08.07.01--3".
  for(const auto& c : std::vector<Case>{{8, 7, 1, 3, "08.07.01-03"}, {8, 7, 1, 0, "08.07.01-00"},
          {12, 0, 123, 45, "12.00.123-45"}, {8, 7, 1, -3, "08.07.01--3"}}) {
    EXPECT_EQ(VersionInfoProvider::formatFullVersion(c.major, c.minor, c.patch, c.config), c.text);
  }
}

TEST(VersionInfoProvider, PublishesVersionWithConfigurationPatch) {
  // The configuration sets Application/configPatchVersion to 3, and this becomes the "-03" suffix
  // of the full version.
  helpermodules::TempConfig config(R"(  <module name="Application">
    <variable name="configPatchVersion" type="int32" value="3"/>
  </module>
)");
  VersionApp app(config.file());
  // TestFacility is created before runApplication(); the values checked below are read after that
  // run.
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Application/majorVersion"), 8);
  EXPECT_EQ(test.readScalar<std::int32_t>("/Application/minorVersion"), 7);
  EXPECT_EQ(test.readScalar<std::int32_t>("/Application/patchVersion"), 1);
  EXPECT_EQ(test.readScalar<std::string>("/Application/fullVersion"), "08.07.01-03");
  auto& cs = app.getControlSystem();
  EXPECT_EQ(cs.variable("/Application/fullVersion").description(),
      "Full version of the application with configuration patch");
  EXPECT_EQ(cs.variable("/Application/majorVersion").description(), "Major version of the application");
  // the configuration value stays a constant
  EXPECT_FALSE(cs.variable("/Application/configPatchVersion").isWritable());
}

TEST(VersionInfoProvider, MissingConfigurationKeyDoesNotStopConstruction) {
  // This file has no configPatchVersion key, so the provider must fall back to a configuration
  // patch of 0.
  helpermodules::TempConfig config(R"(  <module name="Configuration">
    <variable name="other" type="int32" value="1"/>
  </module>
)");
  // Both ways of lacking the key are run: a reader without the key, and no reader at all.
  for(bool withReader : {true, false}) {
    std::optional<std::string> file;
    if(withReader) file = config.file();
    VersionApp app(file);
    TestFacility test(app);
    test.runApplication();
    EXPECT_EQ(test.readScalar<std::string>("/Application/fullVersion"), "08.07.01-00") << withReader;
    // the control system feeds it instead, and the full version follows
    test.writeScalar<std::int32_t>("/Application/configPatchVersion", 12);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<std::string>("/Application/fullVersion"), "08.07.01-12") << withReader;
  }
}

TEST(VersionInfoProvider, OnlyOnePerApplication) {
  VersionApp app(std::nullopt);
  struct Group : ModuleGroup {
    using ModuleGroup::ModuleGroup;
  } group(&app, "Nested", "");
  // A second provider is refused both directly under the application and below a nested module
  // group. Its constructor must throw, so FAIL() is reached only if it does not.
  for(Module* owner : std::vector<Module*>{&app, &group}) {
    try {
      VersionInfoProvider second(owner, 1, 0, 0);
      FAIL() << "no logic_error for a second provider below " << owner->getQualifiedName();
    }
    catch(const Corvane::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find("Only one VersionInfoProvider"), std::string::npos) << e.what();
    }
  }
  // the failed attempts left nothing behind: the application still runs with its one provider
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<std::string>("/Application/fullVersion"), "08.07.01-00");
}

TEST(VersionInfoProvider, PlaceholderCanBeReplaced) {
  struct App : Application {
    // The member is default-constructed first and then assigned a real provider in the constructor
    // body. The published full version "02.03.04-00" shows that the assigned provider takes over,
    // with configuration patch 0 because no reader exists.
    App() : Application("lateVersionTest") { versionInfo = VersionInfoProvider(this, 2, 3, 4); }
    VersionInfoProvider versionInfo;
  } app;
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<std::string>("/Application/fullVersion"), "02.03.04-00");
}
