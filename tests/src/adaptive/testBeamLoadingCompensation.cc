// The beam loading compensation: the user tables with their swap flags (a table the board's register cannot hold is
// set back to the one in force), the pulse and beam timing in samples of
// 81.25 MHz / 9, and the limiter's cosines and sines; timing and angles that are not representable keep the
// previous outputs; the limits take only angles with a finite cosine and sine.
#include "AdaptiveStation.h"

#include "common/TableNumerics.h"

#include <Corvane/ControlSystem.h>
#include <Corvane/ValueRange.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace adaptivetest;

namespace {

  using Compensation = Running<CompensationApp>;

  // Parent path of the absolute sample outputs, which samplesOf reads.
  const std::string timing = blc + "PulseShape/";

  /// The compensation whose I table goes to a register of 18 bits, which takes fewer values than the table's type.
  struct NarrowRegisterApp : CompensationApp {
    NarrowRegisterApp() : CompensationApp(1) {}
    // The register module declares -131072 .. 131071, the range of a signed 18-bit value. Any
    // table element outside it makes the whole table refused.
    struct Register : Corvane::ApplicationModule {
      Register(Corvane::ModuleGroup* owner, const std::string& name) : ApplicationModule(owner, name, "") {
        table.acceptOnly(Corvane::ValueRange(-131072, 131071, 1, "an 18-bit register"));
      }
      // Uses the same path as the compensation's userTableI output with 16 elements, so every
      // table the compensation sends reaches this checked input.
      Corvane::ArrayPushInput<std::int32_t> table{this, blc + "userTableI", "", 16, ""};
      // Reads each pushed table as it arrives, so the range check is applied to every one.
      void mainLoop() override {
        while(true) table.read();
      }
    } board{this, "Board"};
  };
  const std::string phase = blc + "Limiter/Phase/";

  struct Timing {
    double delay, filling, flattop, beamStart, beamDuration;
  };

  // All five times go in before a single step. The application therefore works from the full set
  // rather than from a partly written one.
  void writeTiming(Compensation& c, const Timing& t) {
    c.test.writeScalar(pulseShape + "delay", t.delay);
    c.test.writeScalar(pulseShape + "fillingDuration", t.filling);
    c.test.writeScalar(pulseShape + "flattopDuration", t.flattop);
    c.test.writeScalar(pulseShape + "beamStart", t.beamStart);
    c.test.writeScalar(pulseShape + "beamDuration", t.beamDuration);
    c.test.stepApplication();
  }

  // Returns the pulse stop, the beam start and the beam stop, in that order.
  std::vector<std::uint32_t> samplesOf(Compensation& c) {
    return {c.read<std::uint32_t>(timing + "pulseStopAbsolute"), c.read<std::uint32_t>(timing + "beamStartAbsolute"),
        c.read<std::uint32_t>(timing + "beamStopAbsolute")};
  }

  TEST(BeamLoadingCompensation, TimingInSamplesIsTruncatedAndKeptInThirtyTwoBits) {
    struct Case {
      Timing times;
      std::vector<std::uint32_t> samples;
    };
    // Pulse stop is (delay + filling + flattop) x 81.25 / 9 = 1310 x 9.0278 = 11826.39, giving
    // 11826. Beam start is (delay + filling + beamStart) = 610, giving 5506.94, then 5506. Beam
    // stop is 1210, giving 10923.6, then 10923. A delay of -20 gives -180, which becomes 2^32 -
    // 180 in 32 bits.
    const Case cases[] = {
        {{10, 500, 800, 100, 600}, {11826, 5506, 10923}}, // 1310 f = 11826.39, 610 f = 5506.94 (not rounded)
        {{-20, 0, 0, 0, 0}, {4294967116U, 4294967116U, 4294967116U}}, // -180.55 truncates to -180
        {{0, 0, 0, 0, 0}, {0, 0, 0}},
    };
    for(const auto& c : cases) {
      Compensation compensation(1);
      compensation.test.runApplication();
      writeTiming(compensation, c.times);
      EXPECT_EQ(samplesOf(compensation), c.samples);
    }
  }

  // In continuous wave mode the pulse stop and beam stop both become the largest 32-bit value and
  // the beam start becomes 0. Leaving the mode brings back the samples of the stored timing.
  TEST(BeamLoadingCompensation, ContinuousWaveModeMeansAPulseAndBeamWithoutEnd) {
    Compensation compensation(1);
    compensation.test.runApplication();
    writeTiming(compensation, {10, 500, 800, 100, 600});
    compensation.write<std::int32_t>(pulseShape + "cwMode", 1);
    EXPECT_EQ(samplesOf(compensation), (std::vector<std::uint32_t>{4294967295U, 0, 4294967295U}));
    compensation.write<std::int32_t>(pulseShape + "cwMode", 0);
    EXPECT_EQ(samplesOf(compensation), (std::vector<std::uint32_t>{11826, 5506, 10923}));
  }

  TEST(BeamLoadingCompensation, TimingWithoutASampleNumberKeepsThePreviousOutputsWithAWarning) {
    // NaN and infinity have no sample number. ±1e300 gives one far beyond 32 bits.
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300};
    for(double value : values) {
      SCOPED_TRACE(value);
      Compensation compensation(1);
      compensation.test.runApplication();
      writeTiming(compensation, {10, 500, 800, 100, 600});
      const auto writes = compensation.test.updateCount(timing + "beamStopAbsolute");
      const auto warnings = compensation.warnings();
      compensation.write(pulseShape + "beamDuration", value);
      EXPECT_EQ(samplesOf(compensation), (std::vector<std::uint32_t>{11826, 5506, 10923}));
      // The beam stop output is not even rewritten with its old value, and the warning is counted
      // after a further step.
      EXPECT_EQ(compensation.test.updateCount(timing + "beamStopAbsolute"), writes);
      compensation.test.stepApplication();
      EXPECT_EQ(compensation.warnings(), warnings + 1);
    }
  }

  TEST(BeamLoadingCompensation, EachNewTableTogglesOnlyItsOwnSwapFlag) {
    Compensation compensation(1);
    compensation.test.runApplication();
    // the initial tables count as the first ones
    EXPECT_TRUE(compensation.read<Boolean>(blc + "swapTableI"));
    EXPECT_TRUE(compensation.read<Boolean>(blc + "swapTableQ"));

    // The values -7, -4, ..., 38 differ from the initial table.
    std::vector<std::int32_t> tableQ(16);
    for(std::size_t k = 0; k < tableQ.size(); ++k) tableQ[k] = std::int32_t(k) * 3 - 7;
    const auto writesI = compensation.test.updateCount(blc + "userTableI");
    const auto swapsI = compensation.test.updateCount(blc + "swapTableI");
    compensation.test.writeArray(blc + "UserTable/Q", tableQ);
    compensation.test.stepApplication();
    EXPECT_EQ(compensation.test.readArray<std::int32_t>(blc + "userTableQ"), tableQ);
    EXPECT_FALSE(compensation.read<Boolean>(blc + "swapTableQ"));
    EXPECT_TRUE(compensation.read<Boolean>(blc + "swapTableI"));
    EXPECT_EQ(compensation.test.updateCount(blc + "userTableI"), writesI);
    EXPECT_EQ(compensation.test.updateCount(blc + "swapTableI"), swapsI);

    std::vector<std::int32_t> tableI(16, 5);
    for(int table = 0; table < 2; ++table) {
      tableI[3] = table;
      compensation.test.writeArray(blc + "UserTable/I", tableI);
      compensation.test.stepApplication();
      EXPECT_EQ(compensation.test.readArray<std::int32_t>(blc + "userTableI"), tableI);
    }
    EXPECT_TRUE(compensation.read<Boolean>(blc + "swapTableI")); // two toggles: back where it was
    EXPECT_EQ(compensation.test.readArray<std::int32_t>(blc + "userTableQ"), tableQ);
  }

  TEST(BeamLoadingCompensation, AUserTableTheRegisterCannotHoldIsSetBackToTheTableInForce) {
    Running<NarrowRegisterApp> compensation;
    compensation.test.runApplication();
    const std::vector<std::int32_t> good(16, 100);
    compensation.test.writeArray(blc + "UserTable/I", good);
    compensation.test.stepApplication();
    const auto swaps = compensation.test.updateCount(blc + "swapTableI");

    std::vector<std::int32_t> beyond(good);
    // 2^20 = 1048576 is beyond the register's 131071; every other element is 100 and fits.
    beyond[5] = 1 << 20;
    // The write goes through the control system, so it returns a receipt that waits for the
    // application's decision. The decision comes during the next step.
    auto receipt = compensation.app.getControlSystem().variable(blc + "UserTable/I").setValue(
        &beyond, Corvane::VersionNumber{}, Corvane::DataValidity::ok);
    ASSERT_TRUE(receipt.needsDecision());
    compensation.test.stepApplication();
    EXPECT_TRUE(receipt.isAnswered());
    // the firmware keeps its table, and the input shows it again with the reason
    EXPECT_EQ(compensation.test.readArray<std::int32_t>(blc + "userTableI"), good);
    // A refused table does not toggle the swap flag, because the firmware did not take it.
    EXPECT_EQ(compensation.test.updateCount(blc + "swapTableI"), swaps);
    EXPECT_EQ(compensation.test.readArray<std::int32_t>(blc + "UserTable/I"), good);
    const auto reason = receipt.setBackReason();
    EXPECT_NE(reason.find("refused: "), std::string::npos) << reason;
    EXPECT_NE(reason.find("an 18-bit register"), std::string::npos) << reason;
    EXPECT_NE(reason.find("the firmware keeps its table"), std::string::npos) << reason;
  }

  TEST(BeamLoadingCompensation, LimiterTurnsAnglesIntoCosineAndSineAndKeepsThemForAnAngleThatIsNotFinite) {
    Compensation compensation(1);
    compensation.test.runApplication();
    compensation.write(phase + "max", 90.0);
    compensation.write(phase + "min", -30.0);
    // cos(pi / 2) in double is a tiny nonzero value that stays nonzero as a float. The test pins
    // that exact value rather than a rounded 0.
    EXPECT_EQ(compensation.read<float>(phase + "maxCosine"), float(std::cos(std::numbers::pi / 2)));
    EXPECT_NE(compensation.read<float>(phase + "maxCosine"), 0.F);
    EXPECT_EQ(compensation.read<float>(phase + "maxSine"), 1.F);
    EXPECT_FLOAT_EQ(compensation.read<float>(phase + "minCosine"), 0.8660254F);
    EXPECT_FLOAT_EQ(compensation.read<float>(phase + "minSine"), -0.5F);

    const auto warnings = compensation.warnings();
    // An infinite maximum keeps the previous pair (sine 1). A later finite minimum of 60 is still
    // taken (cosine 0.5), and a NaN minimum keeps it.
    compensation.write(phase + "max", std::numeric_limits<double>::infinity());
    compensation.write(phase + "min", 60.0);
    EXPECT_EQ(compensation.read<float>(phase + "maxSine"), 1.F);
    EXPECT_FLOAT_EQ(compensation.read<float>(phase + "minCosine"), 0.5F);
    compensation.write(phase + "min", std::nan(""));
    EXPECT_FLOAT_EQ(compensation.read<float>(phase + "minCosine"), 0.5F);
    EXPECT_GE(compensation.warnings(), warnings + 2);
  }

  TEST(BeamLoadingCompensation, LimiterTakesOnlyAnglesWithAFiniteCosineAndKeepsThePairForAHugeOne) {
    Compensation compensation(1);
    compensation.test.runApplication();
    // the control system refuses such a write at once: the limits declare their range
    for(const char* name : {"max", "min"}) {
      SCOPED_TRACE(name);
      // Each limit declares one write range. That range includes -3600 and 1e300 but excludes
      // 1e308 and the most negative double.
      const auto ranges = compensation.app.getControlSystem().variable(phase + name).writeRanges();
      ASSERT_EQ(ranges.size(), 1U);
      EXPECT_TRUE(ranges.front().fits(-3600.0));
      EXPECT_TRUE(ranges.front().fits(1e300));
      EXPECT_FALSE(ranges.front().fits(1e308));
      EXPECT_FALSE(ranges.front().fits(-std::numeric_limits<double>::max()));
      EXPECT_NE(ranges.front().describe().find("cosine and sine must be finite"), std::string::npos);
    }
    // a value that came another way (a settings file) keeps the last pair, finite
    compensation.write(phase + "max", 90.0);
    const auto warnings = compensation.warnings();
    // These values bypass the declared range through a direct write. The previous pair from 90 is
    // kept, and each write is expected to warn.
    for(const double huge : {1e308, -std::numeric_limits<double>::max()}) {
      compensation.write(phase + "max", huge);
      EXPECT_EQ(compensation.read<float>(phase + "maxSine"), 1.F) << huge;
      EXPECT_TRUE(std::isfinite(compensation.read<float>(phase + "maxCosine"))) << huge;
    }
    EXPECT_GE(compensation.warnings(), warnings + 2);
    // the largest angle taken still gives a finite pair
    compensation.write(phase + "max", TableNumerics::largestAngle);
    EXPECT_TRUE(std::isfinite(compensation.read<float>(phase + "maxCosine")));
    EXPECT_TRUE(std::isfinite(compensation.read<float>(phase + "maxSine")));
  }

  TEST(BeamLoadingCompensation, TheRotationLiesBelowTheGroup) {
    Compensation compensation(1);
    compensation.test.runApplication();
    // All five rotation variables are expected under blc + "Rotation/". The sine table has a
    // single element.
    for(const char* name : {"scale", "angle", "performPhaseRotation", "sineTable", "cosineTable"}) {
      EXPECT_TRUE(compensation.app.getControlSystem().has(blc + "Rotation/" + name)) << name;
    }
    EXPECT_EQ(compensation.test.readArray<float>(blc + "Rotation/sineTable").size(), 1U);
  }

} // namespace
