// The range that a writer learns of the registers its output goes to (consumerRanges()): for each
// fixed-point format the largest and smallest value the register holds fit, one step beyond does not,
// and the range agrees with the conversion's own saturation at the rounding edges; an IEEE-754 register
// takes the finite single-precision values; a module input and a read-only register add no range.
#include <Corvane/Corvane.h>
#include <Corvane/DeviceModule.h>
#include <Corvane/FixedPointConverter.h>
#include <Corvane/SetDMapFilePath.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace Corvane;

// named: the test programs are unity builds
namespace registerranges {

  struct Format {
    std::string name;
    unsigned width;
    int fracBits;
    bool isSigned;
    double lowest, highest, step;
  };

  // The order of these entries is the order in which RangesApp creates the writer's outputs, so
  // formats[k] describes outputs[k]. The expectations follow from width, fractional bits and
  // signedness: S18F15 has step 2^-15, lowest -2^17 * 2^-15 = -4 and highest (2^17 - 1) * 2^-15;
  // S8Fm2, with -2 fractional bits, has step 4 and holds -128 * 4 = -512 .. 127 * 4 = 508.
  const Format formats[] = {
      {"S32", 32, 0, true, -2147483648.0, 2147483647.0, 1.0},
      {"U32", 32, 0, false, 0.0, 4294967295.0, 1.0},
      {"S18F15", 18, 15, true, -4.0, 131071.0 / 32768.0, 1.0 / 32768.0},
      {"U16F4", 16, 4, false, 0.0, 65535.0 / 16.0, 1.0 / 16.0},
      {"S8Fm2", 8, -2, true, -512.0, 508.0, 4.0},
      {"U1", 1, 0, false, 0.0, 1.0, 1.0},
  };

  // Each format gets a one-element 4-byte register at addresses 0, 4, 8 and so on, written as
  // name, element count, address, byte count, bar 0, width, fractional bits, the signed flag as 1
  // or 0, and access mode.
  std::string writeFiles() {
    std::ofstream map("ranges.map");
    std::uint64_t address = 0;
    for(const auto& f : formats) {
      map << "Board." << f.name << " 1 " << address << " 4 0 " << f.width << " " << f.fracBits << " "
          << (f.isSigned ? 1 : 0) << " RW\n";
      address += 4;
    }
    // After the six formats the address is 24, so Single sits at 24 and the read-only Status at
    // 28.
    map << "Board.Single 1 " << address << " 4 0 32 IEEE754 1 RW\n";
    map << "Board.Status 1 " << address + 4 << " 4 0 32 0 1 RO\n";
    std::ofstream("ranges.dmap") << "Board (dummy:ranges?map=ranges.map)\n";
    return "ranges.dmap";
  }

  struct Writer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    // Nothing is ever written: the tests only ask each output which ranges its consumers give it.
    void mainLoop() override {}
    std::vector<ScalarOutput<double>> outputs;
    ScalarOutput<double> single{this, "/Board/Single", "", ""};
    // Nothing reads this path, so the output has no consumer that could give it a range.
    ScalarOutput<double> unconsumed{this, "/nobody", "", ""};
    ScalarPollInput<double> status{this, "/Board/Status", "", ""};
  };

  struct RangesApp : Application {
    RangesApp() : Application("ranges") {
      // These outputs are added to the vector in the order of formats, so the index of an output
      // is the index of its format.
      for(const auto& f : formats) writer.outputs.emplace_back(&writer, "/Board/" + f.name, "", "");
    }
    // Members are constructed in declaration order, so the map files exist and the dmap path is
    // set before the DeviceModule below is built.
    SetDMapFilePath dmap{writeFiles()};
    DeviceModule board{this, "Board"};
    Writer writer{this, "Writer", ""};
  };

  struct Ranges : ::testing::Test {
    RangesApp app;
    TestFacility test{app};
    void SetUp() override { test.runApplication(); }
  };

  TEST_F(Ranges, EachFixedPointFormatHoldsItsExtremesAndNothingOneStepBeyond) {
    for(std::size_t k = 0; k < std::size(formats); ++k) {
      const auto& f = formats[k];
      SCOPED_TRACE(f.name);
      // Only the register consumes this output, so exactly one range is expected.
      const auto ranges = app.writer.outputs[k].consumerRanges();
      ASSERT_EQ(ranges.size(), 1u);
      const auto& range = ranges[0];
      EXPECT_EQ(range.lowest(), f.lowest);
      EXPECT_EQ(range.highest(), f.highest);
      EXPECT_EQ(range.step(), f.step);
      EXPECT_NE(range.what().find("register /Board/" + f.name + " of device Board"), std::string::npos)
          << range.what();
      EXPECT_TRUE(range.fits(f.highest));
      EXPECT_TRUE(range.fits(f.lowest));
      // One step beyond either end must no longer fit. For S18F15 that is 4 and -4 - 2^-15.
      EXPECT_FALSE(range.fits(f.highest + f.step));
      EXPECT_FALSE(range.fits(f.lowest - f.step));
      EXPECT_FALSE(range.fits(std::numeric_limits<double>::quiet_NaN()));
      EXPECT_FALSE(range.fits(std::numeric_limits<double>::infinity()));
      EXPECT_FALSE(range.fits(-std::numeric_limits<double>::infinity()));
      // at the rounding edges the range says what the conversion does: fits exactly when it does not saturate
      const FixedPointConverter converter("/Board/" + f.name, f.width, f.fracBits, f.isSigned);
      // A value half a step beyond an end is where rounding decides between the last code and
      // saturation. Its nextafter toward zero is just inside. The value -half, with its neighbour,
      // probes rounding near zero, which matters for the unsigned formats.
      const double half = f.step / 2;
      for(double value : {f.highest + half, std::nextafter(f.highest + half, 0.0), f.lowest - half,
              std::nextafter(f.lowest - half, 0.0), -half, std::nextafter(-half, 0.0), 0.0}) {
        bool saturated = false;
        converter.toRaw(value, &saturated);
        EXPECT_EQ(range.fits(value), !saturated) << "value " << value;
      }
    }
  }

  TEST_F(Ranges, AnIeee754RegisterTakesTheFiniteSinglePrecisionValues) {
    const auto ranges = app.writer.single.consumerRanges();
    ASSERT_EQ(ranges.size(), 1u);
    // The largest float is about 3.4e38, so 1e39 lies beyond what a single-precision register can
    // take.
    constexpr double largest = std::numeric_limits<float>::max();
    EXPECT_TRUE(ranges[0].fits(largest));
    EXPECT_TRUE(ranges[0].fits(-largest));
    EXPECT_FALSE(ranges[0].fits(1e39));
    EXPECT_FALSE(ranges[0].fits(-1e39));
    EXPECT_FALSE(ranges[0].fits(std::numeric_limits<double>::quiet_NaN()));
  }

  TEST_F(Ranges, OutputsWithoutAWritableRegisterHaveNoRange) {
    EXPECT_TRUE(app.writer.unconsumed.consumerRanges().empty());
    EXPECT_TRUE(app.writer.status.consumerRanges().empty());
  }

  // The range is that of S18F15. Of the values, 5.0, -7.5 and 6.0 lie outside it, giving a count
  // of 3, and -7.5 is the largest of them in magnitude. 3.99 fits.
  TEST(ValueRange, ExcessCountsTheEntriesBeyondAndKeepsTheLargestInMagnitude) {
    const ValueRange range(-4.0, 4.0 - 1.0 / 32768, 1.0 / 32768, "register");
    const std::vector<double> values{0.0, 5.0, -3.0, -7.5, 3.99, 6.0};
    const auto excess = range.excessOf(std::span<const double>(values));
    EXPECT_EQ(excess.count, 3u);
    EXPECT_EQ(excess.largest, -7.5);
    // Both ends themselves fit, so there is no excess.
    const std::vector<double> fitting{-4.0, 0.0, 4.0 - 1.0 / 32768};
    EXPECT_EQ(range.excessOf(std::span<const double>(fitting)).count, 0u);
  }

} // namespace registerranges
