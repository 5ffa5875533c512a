// Multiplier: start value, updates on input and factor, composed factor unit, placement by the
// names given, and products that do not fit the output type.
#include "TempConfig.h"

#include <Corvane/Corvane.h>
#include <Corvane/Multiplier.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace Corvane;

namespace {

  // One description shared by input, factor and output; UnitsAndDescriptions checks that all three
  // accessors carry it.
  const std::string description =
      "Bit scaling factor with cavity length scaling, as used for the individual cavity signals.";

  struct ScalingApp : Application {
    ScalingApp() : Application("multiplierTest") {}
    // Arguments in order: input path and unit, factor path, output path and unit, description,
    // then three tag lists; the placement test shows the first going to the input and the last to
    // the output.
    Multiplier<double> bitScaling{this, "Configuration/bitScaling", "digits/G.U.", "Configuration/lengthScale",
        "Configuration/bitScalingLengthScaled", "digits/G.U.L.S.", description, {}, {}, {}};
  };

  const std::string inputPath = "/Configuration/bitScaling";
  const std::string factorPath = "/Configuration/lengthScale";
  const std::string outputPath = "/Configuration/bitScalingLengthScaled";

} // namespace

TEST(Multiplier, WritesTheProductAtStartAndOnEveryChange) {
  ScalingApp app;
  TestFacility test(app);
  // Defaults are set before runApplication so the start product is 2000 * 0.5 = 1000, written
  // exactly once.
  test.setScalarDefault<double>(inputPath, 2000.);
  test.setScalarDefault<double>(factorPath, 0.5);
  test.runApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>(outputPath), 1000.);
  EXPECT_EQ(test.updateCount(outputPath), 1u);

  struct Change {
    std::string path;
    double value;
    double product;
  };
  // Traced: 3000 * 0.5 = 1500; factor 2 gives 3000 * 2 = 6000; -1.25 gives 3000 * -1.25 = -3750;
  // input 0 gives 0; the repeated 0 shows the write count still rises.
  std::vector<Change> changes{{inputPath, 3000., 1500.}, {factorPath, 2., 6000.}, {factorPath, -1.25, -3750.},
      {inputPath, 0., 0.}, {inputPath, 0., 0.}};
  // Starts at 1 to count the start write already made by runApplication.
  std::uint64_t writes = 1;
  for(const auto& change : changes) {
    test.writeScalar<double>(change.path, change.value);
    test.stepApplication();
    EXPECT_DOUBLE_EQ(test.readScalar<double>(outputPath), change.product) << change.path << " = " << change.value;
    // written on every update, also when the product stays the same
    EXPECT_EQ(test.updateCount(outputPath), ++writes);
  }
}

TEST(Multiplier, UnitsAndDescriptions) {
  ScalingApp app;
  // visible before the application is connected, as the unit substitution of the application needs
  auto accessors = app.bitScaling.getAccessorListRecursive();
  ASSERT_EQ(accessors.size(), 3u);
  for(auto& node : accessors) EXPECT_EQ(node.getDescription(), description) << node.getPath();
  EXPECT_EQ(app.bitScaling.input.getUnit(), "digits/G.U.");
  // The factor unit is composed as "(output unit)/(input unit)", so input times factor carries the
  // output unit.
  EXPECT_EQ(app.bitScaling.factor.getUnit(), "(digits/G.U.L.S.)/(digits/G.U.)");
  EXPECT_EQ(app.bitScaling.output.getUnit(), "digits/G.U.L.S.");

  TestFacility test(app);
  test.runApplication();
  auto& cs = app.getControlSystem();
  EXPECT_EQ(cs.variable(factorPath).unit(), "(digits/G.U.L.S.)/(digits/G.U.)");
  EXPECT_EQ(cs.variable(outputPath).unit(), "digits/G.U.L.S.");
  EXPECT_FALSE(cs.variable(outputPath).isWritable());
}

TEST(Multiplier, ModuleAddsNoLevelOfItsOwn) {
  struct Group : ModuleGroup {
    using ModuleGroup::ModuleGroup;
    // Three values per instance, with a float array of length 2 and a double factor; "raw" and
    // "Settings/gain" resolve below /Board, while "/calibrated" is absolute and ends at the root.
    Multiplier<float, double, 2> gain{this, "raw", "V", "Settings/gain", "/calibrated", "mV", "calibration",
        {"RAW"}, {}, {"DAQ"}};
  };
  struct App : Application {
    App() : Application("placementTest") {}
    Group group{this, "Board", "a board"};
  } app;
  TestFacility test(app);
  test.setArrayDefault<float>("/Board/raw", {1.5f, -2.f});
  test.setScalarDefault<double>("/Board/Settings/gain", 1000.);
  test.runApplication();
  // Element by element: 1.5 * 1000 = 1500 and -2 * 1000 = -2000.
  EXPECT_EQ(test.readArray<float>("/calibrated"), (std::vector<float>{1500.f, -2000.f}));
  auto& cs = app.getControlSystem();
  EXPECT_TRUE(cs.variable("/Board/raw").tags().count("RAW"));
  EXPECT_TRUE(cs.variable("/calibrated").tags().count("DAQ"));
  EXPECT_EQ(cs.variable("/Board/Settings/gain").unit(), "(mV)/(V)");
}

TEST(Multiplier, ProductsAreRoundedAndClampedToTheOutputType) {
  using M = Multiplier<std::int16_t, double>;
  struct Case {
    std::int16_t value;
    double factor;
    std::int16_t product;
    bool unrepresentable;
  };
  // Traced for int16: 3 * 0.5 = 1.5 gives 2 and -1.5 gives -2, rounding away from zero; 40000
  // clamps to 32767 and -40000 to -32768 without the flag; NaN gives 0 with the flag; infinity
  // clamps to 32767 without it.
  std::vector<Case> cases{{100, 2.5, 250, false}, {3, 0.5, 2, false}, {-3, 0.5, -2, false},
      {20000, 2., 32767, false}, {20000, -2., -32768, false}, {1, NAN, 0, true},
      {1, INFINITY, 32767, false}};
  for(const auto& c : cases) {
    bool unrepresentable = false;
    EXPECT_EQ(M::multiply(c.value, c.factor, unrepresentable), c.product) << c.value << " * " << c.factor;
    EXPECT_EQ(unrepresentable, c.unrepresentable) << c.value << " * " << c.factor;
  }
  // integer products are computed wide enough: no wrap-around
  bool unused = false;
  // 100000 * 100000 = 10000000000 exceeds the int32 range and clamps to its maximum instead of
  // wrapping.
  EXPECT_EQ((Multiplier<std::int32_t>::multiply(100000, 100000, unused)), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ((Multiplier<std::int64_t>::multiply(std::numeric_limits<std::int64_t>::max(), -3, unused)),
      std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((Multiplier<std::uint64_t>::multiply(std::numeric_limits<std::uint64_t>::max(), 3, unused)),
      std::numeric_limits<std::uint64_t>::max());
}

TEST(Multiplier, UnrepresentableProductIsFaultyUntilTheNextGoodOne) {
  struct App : Application {
    App() : Application("faultyProductTest") {}
    Multiplier<std::int32_t, double> scaled{this, "in", "", "factor", "out", "", ""};
  } app;
  TestFacility test(app);
  test.setScalarDefault<std::int32_t>("/in", 4);
  test.setScalarDefault<double>("/factor", 1.5);
  test.runApplication();
  // Start product 4 * 1.5 = 6, valid.
  EXPECT_EQ(test.readScalar<std::int32_t>("/out"), 6);
  EXPECT_EQ(test.getValidity("/out"), DataValidity::ok);

  // NaN makes the product unrepresentable, so the output is marked faulty.
  test.writeScalar<double>("/factor", NAN);
  test.stepApplication();
  EXPECT_EQ(test.getValidity("/out"), DataValidity::faulty);

  test.writeScalar<double>("/factor", 0.25);
  test.stepApplication();
  // 4 * 0.25 = 1 is representable, so the output turns valid again.
  EXPECT_EQ(test.readScalar<std::int32_t>("/out"), 1);
  EXPECT_EQ(test.getValidity("/out"), DataValidity::ok);
}

TEST(Multiplier, FedByConfigurationValues) {
  helpermodules::TempConfig config(R"(  <module name="Configuration">
    <variable name="bitScaling" type="double" value="4096"/>
    <variable name="lengthScale" type="double" value="1.038"/>
  </module>
)");
  struct App : Application {
    // config.file() names the file the ConfigReader reads the Configuration values from.
    explicit App(const std::string& file) : Application("configuredMultiplierTest"), config(this, ".", file) {}
    ConfigReader config;
    Multiplier<double> bitScaling{this, "Configuration/bitScaling", "digits/G.U.", "Configuration/lengthScale",
        "Configuration/bitScalingLengthScaled", "digits/G.U.L.S.", description};
  } app(config.file());
  TestFacility test(app);
  test.runApplication();
  // The configured 4096 and 1.038 give 4251.648, written once at start with no other writes.
  EXPECT_DOUBLE_EQ(test.readScalar<double>(outputPath), 4096. * 1.038);
  EXPECT_EQ(test.updateCount(outputPath), 1u);
}
