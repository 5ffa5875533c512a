// llrf::RotationParameter: the variable layout in its three forms, and the module at work:
// tables from scale, angle and the enabled cascades, rotation commands written back to the
// angle, refused inputs returned to their last valid values, and restored inputs whose tables the registers refuse
// given way to the identity before any table is computed.
#include "common/RotationParameter.h"

#include <Corvane/Corvane.h>
#include <Corvane/LogCapture.h>
#include <Corvane/TestFacility.h>
#include <Corvane/VariableTags.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

using namespace Corvane;

namespace {

  // `tableSize` becomes the `RotationParameter`'s table size and `flag` its `cascade` option.
  struct Layout {
    std::uint32_t tableSize;
    bool flag;
  };

  // One `RotationParameter` named "Rot" with a 90 deg phase step and sinSign −1, so the tests vary
  // only the table size and the cascade option.
  struct RotationApp : Application {
    explicit RotationApp(Layout layout)
    : Application("rotationApp"), rotation(this, "Rot", "A rotation",
          {.tableSize = layout.tableSize, .phaseStep = 90.0, .sinSign = -1.0, .cascade = layout.flag}) {}
    llrf::RotationParameter rotation;
  };

  // Maps the path of every accessor below the root to its tags. If a path occurs twice, the last
  // accessor's tags are kept.
  std::map<std::string, std::unordered_set<std::string>> tagsByPath(const EntityOwner& root) {
    std::map<std::string, std::unordered_set<std::string>> result;
    for(auto& n : root.getAccessorListRecursive()) result[n.getPath()] = n.getTags();
    return result;
  }

  std::set<std::string> pathsOf(const std::map<std::string, std::unordered_set<std::string>>& vars) {
    std::set<std::string> paths;
    for(auto& [p, t] : vars) paths.insert(p);
    return paths;
  }

  // The five variables that every layout declares.
  const std::set<std::string> basePaths{
      "/Rot/scale", "/Rot/angle", "/Rot/performPhaseRotation", "/Rot/sineTable", "/Rot/cosineTable"};

  TEST(RotationParameter, SingleElementWithoutCascadeHasFiveVariables) {
    RotationApp app({1, false});
    auto vars = tagsByPath(app);
    EXPECT_EQ(pathsOf(vars), basePaths);
    // With a single element and no cascade option, neither cascade is in use.
    EXPECT_FALSE(app.rotation.firstCascadeInUse);
    EXPECT_FALSE(app.rotation.secondCascadeInUse);
    EXPECT_EQ(app.rotation.output.sineTable.getNElements(), 1u);
    EXPECT_EQ(vars["/Rot/scale"], std::unordered_set<std::string>{"DAQ"});
    EXPECT_EQ(vars["/Rot/angle"], std::unordered_set<std::string>{"DAQ"});
    // a command, not a setting: it is not persisted
    EXPECT_EQ(vars["/Rot/performPhaseRotation"], std::unordered_set<std::string>{Corvane::Tags::command});
    // The tables carry no tags.
    EXPECT_TRUE(vars["/Rot/sineTable"].empty());
  }

  // With one element, the cascade option adds enable, scale and angle for each of two cascades: 5
  // + 2 × 3 = 11 variables.
  TEST(RotationParameter, CascadeFlagAddsOvcAndAutomationInputs) {
    RotationApp app({1, true});
    auto vars = tagsByPath(app);
    auto expected = basePaths;
    for(auto* c : {"CascadeInputOVC", "CascadeInputAutomation"}) {
      for(auto* v : {"enable", "scale", "angle"}) expected.insert(std::string("/Rot/") + c + "/" + v);
    }
    EXPECT_EQ(pathsOf(vars), expected);
    EXPECT_EQ(vars.size(), 11u);
    EXPECT_EQ(vars["/Rot/CascadeInputOVC/scale"], std::unordered_set<std::string>{"DAQ"});
    EXPECT_EQ(vars["/Rot/CascadeInputOVC/enable"], std::unordered_set<std::string>{"DAQ"});
    // The Automation cascade's angle and enable are untagged, while the OVC cascade's scale and
    // enable are tagged DAQ.
    EXPECT_TRUE(vars["/Rot/CascadeInputAutomation/angle"].empty());
    EXPECT_TRUE(vars["/Rot/CascadeInputAutomation/enable"].empty());
    EXPECT_EQ(app.rotation.firstCascade.getDescription(), "CascadeInput for OVC algorithm");
    EXPECT_EQ(app.rotation.secondCascade.getDescription(), "CascadeInput for Automation");
  }

  // With four elements, the option no longer changes the layout. There is a common calibration,
  // with its scale and angle under /Configuration and its enable under /Rot, plus one Cascade
  // group, and both cascade flags report in use.
  TEST(RotationParameter, LargerTablesShareTheCommonCalibrationWhateverTheFlag) {
    for(bool flag : {false, true}) {
      RotationApp app({4, flag});
      auto vars = tagsByPath(app);
      auto expected = basePaths;
      expected.insert({"/Rot/CommonCalibration/enable", "/Configuration/CommonCalibration/scale",
          "/Configuration/CommonCalibration/angle", "/Rot/Cascade/enable", "/Rot/Cascade/scale", "/Rot/Cascade/angle"});
      EXPECT_EQ(pathsOf(vars), expected) << "flag " << flag;
      EXPECT_EQ(vars["/Configuration/CommonCalibration/scale"], std::unordered_set<std::string>{"DAQ"});
      EXPECT_EQ(app.rotation.output.cosineTable.getNElements(), 4u);
      EXPECT_TRUE(app.rotation.firstCascadeInUse && app.rotation.secondCascadeInUse);
    }
  }

  // Each test calls `start` once to build the application and a `TestFacility` on it and to run
  // it. The tests then write inputs, step the application and read the tables.
  class RotationRun : public ::testing::Test {
   protected:
    void start(Layout layout) {
      app = std::make_unique<RotationApp>(layout);
      test = std::make_unique<TestFacility>(*app);
      test->runApplication();
    }
    // The facility is reset before the application it was constructed on.
    void TearDown() override {
      test.reset();
      app.reset();
    }
    // Sizes are asserted first so the loop indexes only within both tables. Entries are compared
    // within 1e-6.
    void expectTables(const std::vector<float>& cosine, const std::vector<float>& sine) {
      auto c = test->readArray<float>("/Rot/cosineTable");
      auto s = test->readArray<float>("/Rot/sineTable");
      ASSERT_EQ(c.size(), cosine.size());
      ASSERT_EQ(s.size(), sine.size());
      for(std::size_t k = 0; k < c.size(); ++k) {
        EXPECT_NEAR(c[k], cosine[k], 1e-6) << "cosine " << k;
        EXPECT_NEAR(s[k], sine[k], 1e-6) << "sine " << k;
      }
    }
    std::unique_ptr<RotationApp> app;
    std::unique_ptr<TestFacility> test;
  };

  TEST_F(RotationRun, TablesFollowScaleAngleAndPhaseStep) {
    start({4, false});
    test->writeScalar<double>("/Rot/scale", 2.0);
    test->stepApplication();
    // the kernel cos(k 90 deg) + i sinSign sin(k 90 deg) with sinSign -1, scaled
    expectTables({2, 0, -2, 0}, {0, -2, 0, 2});
    // and turned positively by the angle: 2 e^(i (90 - k 90) deg)
    test->writeScalar<double>("/Rot/angle", 90.0);
    // With angle 90, k = 0..3 gives the angles 90, 0, −90, −180 deg. Times 2 that makes the
    // cosines 0, 2, 0, −2 and the sines 2, 0, −2, 0.
    test->stepApplication();
    expectTables({0, 2, 0, -2}, {2, 0, -2, 0});
  }

  TEST_F(RotationRun, EnabledCascadesScaleAndRotate) {
    // Cascades multiply the scale and add the angle. The OVC cascade gives 2 × 0.5 = 1 at 60 deg,
    // so the table is cos 60 and sin 60. Automation then adds scale 1 and 30 deg, giving 1 at 90
    // deg: cosine 0, sine 1.
    start({1, true});
    test->writeScalar<double>("/Rot/scale", 2.0);
    test->writeScalar<double>("/Rot/CascadeInputOVC/scale", 0.5);
    test->writeScalar<double>("/Rot/CascadeInputOVC/angle", 60.0);
    test->stepApplication();
    // A cascade's values do not enter until its enable is set: scale 2 at 0 deg.
    expectTables({2}, {0}); // not enabled yet
    test->writeScalar<std::int32_t>("/Rot/CascadeInputOVC/enable", 1);
    test->stepApplication();
    expectTables({float(std::cos(M_PI / 3))}, {float(std::sin(M_PI / 3))});
    test->writeScalar<double>("/Rot/CascadeInputAutomation/scale", 1.0);
    test->writeScalar<double>("/Rot/CascadeInputAutomation/angle", 30.0);
    test->writeScalar<std::int32_t>("/Rot/CascadeInputAutomation/enable", 1);
    test->stepApplication();
    expectTables({0}, {1});
  }

  TEST_F(RotationRun, RotationCommandAddsToTheAngleAndWritesItBack) {
    start({1, false});
    test->writeScalar<double>("/Rot/scale", 1.0);
    test->writeScalar<double>("/Rot/angle", 170.0);
    test->stepApplication();
    test->writeScalar<double>("/Rot/performPhaseRotation", 20.0);
    test->stepApplication();
    // 170 + 20 = 190 deg comes back as −170 deg, the same direction, and the tables follow the
    // angle written back.
    EXPECT_DOUBLE_EQ(test->readScalar<double>("/Rot/angle"), -170.0);
    expectTables({float(std::cos(-170 * M_PI / 180))}, {float(std::sin(-170 * M_PI / 180))});
  }

  // A NaN scale is refused, and the scale reads back as its last valid value 1.5 with the tables
  // unchanged. An infinite rotation command leaves the angle at 0.
  TEST_F(RotationRun, NonFiniteInputsAreRefusedAndTheLastValidOnesReturn) {
    start({1, false});
    test->writeScalar<double>("/Rot/scale", 1.5);
    test->stepApplication();
    test->writeScalar<double>("/Rot/scale", std::numeric_limits<double>::quiet_NaN());
    test->stepApplication();
    EXPECT_DOUBLE_EQ(test->readScalar<double>("/Rot/scale"), 1.5);
    expectTables({1.5}, {0});
    test->writeScalar<double>("/Rot/performPhaseRotation", std::numeric_limits<double>::infinity());
    test->stepApplication();
    EXPECT_DOUBLE_EQ(test->readScalar<double>("/Rot/angle"), 0.0);
    expectTables({1.5}, {0});
  }

  /// The registers of 4-entry tables that hold -2 to 2 (18 bits, 16 fractional), reading every table published.
  struct TableRegisters : ApplicationModule {
    TableRegisters(ModuleGroup* owner) : ApplicationModule(owner, "Registers", "the tables' registers") {
      for(auto* table : {&cosineTable, &sineTable}) {
        // The range runs from −2 to 2 − 1/65536 (about 1.99998) in steps of 1/65536. A published
        // table with an entry outside it is refused.
        table->acceptOnly(ValueRange(-2.0, 2.0 - 1.0 / 65536, 1.0 / 65536, "the register of 18 bits, 16 fractional"));
      }
    }
    ArrayPushInput<float> cosineTable{this, "/Rot/cosineTable", "", 4, ""};
    ArrayPushInput<float> sineTable{this, "/Rot/sineTable", "", 4, ""};
    ScalarOutput<float> largestEntry{this, "/largestEntry", "", "the largest entry the registers received"};

    // `largestEntry` only grows. It holds the largest absolute entry of every table the registers
    // have read, including the first values before `readAny`, so it shows whether a refused table
    // ever reached them.
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        for(auto* table : {&cosineTable, &sineTable})
          for(float entry : table->value()) largestEntry = std::max<float>(largestEntry, std::abs(entry));
        largestEntry.write();
        group.readAny();
      }
    }
  };

  /// Feeds the cascade "Cascade" (enabled, the scale given) from its main loop, as another module would.
  struct CascadeFeeder : ApplicationModule {
    CascadeFeeder(ModuleGroup* owner, double scale)
    : ApplicationModule(owner, "CascadeFeeder", "feeds the cascade"), scale(scale) {}
    double scale;
    ScalarOutput<std::int32_t> enable{this, "/Rot/Cascade/enable", "", ""};
    ScalarOutput<double> cascadeScale{this, "/Rot/Cascade/scale", "", ""};
    ScalarOutput<double> angle{this, "/Rot/Cascade/angle", "", ""};
    // Writes enable 1 and the scale once and returns. `writeAll` also writes the angle at its
    // default.
    void mainLoop() override {
      enable = 1;
      cascadeScale = scale;
      writeAll();
    }
  };

  struct RegisterApp : Application {
    // Without a scale, the feeder is disabled and the Cascade inputs keep their defaults.
    explicit RegisterApp(std::optional<double> cascadeScale = std::nullopt)
    : Application("rotationRegisters"), feeder(this, cascadeScale.value_or(1.0)) {
      if(!cascadeScale) feeder.disable();
    }
    llrf::RotationParameter rotation{this, "Rot", "A rotation", {.tableSize = 4, .phaseStep = 90.0, .sinSign = -1.0}};
    TableRegisters registers{this};
    CascadeFeeder feeder;
  };

  // Restored values arrive as defaults before the application runs. A scale of −1e6 or 1e9 would
  // put entries far outside ±2 into the tables, so the scale falls back to its default 1 while the
  // angle is kept. A scale of 1.5 fits and is kept.
  TEST(RotationParameter, RestoredValuesWhoseTablesTheRegistersRefuseGiveWayToTheIdentity) {
    struct Case {
      double scale, angle;
      double keptScale, keptAngle;
      std::vector<float> cosine, sine;
      std::string warning;
    };
    // the tables are scale e^(i (angle - k 90 deg)); the registers hold -2 to 2
    const Case cases[] = {
        {-1e6, 0.0, 1.0, 0.0, {1, 0, -1, 0}, {0, -1, 0, 1},
            "/Rot/scale -1e+06 replaced by its default 1: tables refused: "},
        {1e9, 90.0, 1.0, 90.0, {0, 1, 0, -1}, {1, 0, -1, 0},
            "/Rot/scale 1e+09 replaced by its default 1: tables refused: "},
        {1.5, 0.0, 1.5, 0.0, {1.5, 0, -1.5, 0}, {0, -1.5, 0, 1.5}, ""},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE("scale " + std::to_string(c.scale));
      LogCapture log("UserInputValidator");
      RegisterApp app;
      TestFacility test(app);
      // Defaults set before `runApplication` stand for values restored from persisted settings.
      test.setScalarDefault<double>("/Rot/scale", c.scale);
      test.setScalarDefault<double>("/Rot/angle", c.angle);
      test.runApplication();
      EXPECT_EQ(test.readScalar<double>("/Rot/scale"), c.keptScale);
      EXPECT_EQ(test.readScalar<double>("/Rot/angle"), c.keptAngle);
      const auto cosine = test.readArray<float>("/Rot/cosineTable");
      const auto sine = test.readArray<float>("/Rot/sineTable");
      for(std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(cosine.at(k), c.cosine[k], 1e-6) << k;
        EXPECT_NEAR(sine.at(k), c.sine[k], 1e-6) << k;
      }
      // the registers received no table but the one of the values kept
      EXPECT_NEAR(test.readScalar<float>("/largestEntry"), std::max(std::abs(c.keptScale), 0.0), 1e-6);
      const auto warnings = log.warningsContaining("/Rot/");
      if(c.warning.empty()) {
        EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
        continue;
      }
      ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
      // `rfind` at position 0 checks that the warning starts with the expected text.
      EXPECT_EQ(warnings.front().rfind(c.warning, 0), 0u) << warnings.front();
      EXPECT_NE(warnings.front().find("which holds -2 to 1.99998"), std::string::npos) << warnings.front();
    }
  }

  TEST(RotationParameter, ARestoredScaleWithACascadeThatAModuleFeedsGivesWayAtTheFirstUpdate) {
    // the cascade's values are not known before the modules run: the scale is judged with them at the first update
    LogCapture log("UserInputValidator");
    // The feeder enables the cascade with scale 0.5. 1e9 × 0.5 is still far outside ±2, so the
    // scale falls back to 1 and the first cosine entry is 1 × 0.5, with exactly one warning.
    RegisterApp app(0.5);
    TestFacility test(app);
    test.setScalarDefault<double>("/Rot/scale", 1e9);
    test.runApplication();
    EXPECT_EQ(test.readScalar<double>("/Rot/scale"), 1.0);
    const auto cosine = test.readArray<float>("/Rot/cosineTable");
    EXPECT_NEAR(cosine.at(0), 0.5, 1e-6);
    EXPECT_EQ(log.warningsContaining("/Rot/scale 1e+09 replaced by its default 1: tables refused: ").size(), 1u);
  }

} // namespace
