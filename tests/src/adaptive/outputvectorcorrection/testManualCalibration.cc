// Operator writes of the output calibration and the flat-top ratio: limited, refused while the algorithm that
// owns the value is on, and refused (set back) when they are not numbers; every set-back and clamp reported.
#include "OvcStation.h"
#include "common/TableNumerics.h"

#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

  using namespace ovctest;
  using Corvane::Boolean;

  TEST(ManualCalibration, StartUpCopiesTheManualValuesToTheController) {
    Station s;
    s.test.setScalarDefault<double>(path::manualScale, 0.7);
    s.test.setScalarDefault<double>(path::manualAngle, 12.0);
    s.test.setScalarDefault<double>(path::manualRatio, 1.1);
    s.run();
    EXPECT_DOUBLE_EQ(s.read(path::scale), 0.7);
    EXPECT_DOUBLE_EQ(s.read(path::angle), 12.0);
    EXPECT_DOUBLE_EQ(s.read(path::ratio), 1.1);
    EXPECT_EQ(s.status(), Corvane::StatusOutput::OK);
  }

  struct ScaleCase {
    double written;
    double expected;
  };

  std::string scaleCaseName(const ScaleCase& c) {
    if(c.expected < c.written) return "AboveMaximum";
    if(c.expected > c.written) return "BelowMinimum";
    return "WithinLimits";
  }

  class ManualScale : public testing::TestWithParam<ScaleCase> {};

  TEST_P(ManualScale, IsClampedToTheTotalScalingLimits) {
    Station s;
    s.run();
    s.write<double>(path::manualScale, GetParam().written);
    EXPECT_DOUBLE_EQ(s.read(path::scale), GetParam().expected);
    EXPECT_DOUBLE_EQ(s.read(path::manualScale), GetParam().expected);
  }

  INSTANTIATE_TEST_SUITE_P(
      OVC, ManualScale, testing::Values(ScaleCase{3.0, 2.0}, ScaleCase{0.01, 0.1}, ScaleCase{1.5, 1.5}),
      [](const testing::TestParamInfo<ScaleCase>& info) { return scaleCaseName(info.param); });

  TEST(ManualCalibration, RatioIsLimitedSoThatTheFlattopScalingStaysWithinTheLimits) {
    Station s;
    s.run();
    s.write<double>(path::manualRatio, 2.5);
    EXPECT_DOUBLE_EQ(s.read(path::ratio), 2.0);
    EXPECT_DOUBLE_EQ(s.read(path::manualRatio), 2.0);
  }

  /// An operator's write of a manual value while an algorithm is enabled: refused (both the controller's value
  /// and the manual one keep the start value) while that algorithm owns the value, accepted otherwise.
  struct OwnedValueCase {
    const char* name;
    bool feedback; // closed-loop algorithms act only with feedback on
    const char* algorithm;
    const std::string* manual;
    const std::string* controller;
    double written;
    double expected;
  };

  class ManualWriteWhileAnAlgorithmIsEnabled : public testing::TestWithParam<OwnedValueCase> {};

  TEST_P(ManualWriteWhileAnAlgorithmIsEnabled, IsRefusedOnlyWhenTheAlgorithmOwnsTheValue) {
    const auto& c = GetParam();
    Station s;
    s.run();
    if(c.feedback) s.write<Boolean>(path::feedBack, true);
    s.enableAlgorithm(c.algorithm, 0.5);
    s.write<double>(*c.manual, c.written);
    EXPECT_DOUBLE_EQ(s.read(*c.controller), c.expected);
    EXPECT_DOUBLE_EQ(s.read(*c.manual), c.expected);
  }

  INSTANTIATE_TEST_SUITE_P(OVC, ManualWriteWhileAnAlgorithmIsEnabled,
      testing::Values(
          OwnedValueCase{"OpenLoopScalingRefusesTheScale", false, "OpenLoop/Scaling", &path::manualScale,
              &path::scale, 1.5, 1.0},
          OwnedValueCase{"OpenLoopRatioRefusesTheRatio", false, "OpenLoop/Ratio", &path::manualRatio, &path::ratio,
              1.5, 1.0},
          OwnedValueCase{"ClosedLoopRotationLeavesTheAngle", true, "ClosedLoop/Rotation", &path::manualAngle,
              &path::angle, 30.0, 30.0},
          OwnedValueCase{"ForwardRefusesTheAngle", true, "ClosedLoop/Forward", &path::manualAngle, &path::angle,
              30.0, 0.0},
          OwnedValueCase{"ForwardRefusesTheScale", true, "ClosedLoop/Forward", &path::manualScale, &path::scale,
              1.5, 1.0}),
      [](const testing::TestParamInfo<OwnedValueCase>& info) { return std::string(info.param.name); });

  class NonFiniteManualValue : public testing::TestWithParam<double> {};

  TEST_P(NonFiniteManualValue, IsRefusedAndSetBack) {
    Station s;
    s.run();
    const double bad = GetParam();
    for(const auto& p : {path::manualScale, path::manualAngle, path::manualRatio}) {
      const double before = s.read(p);
      s.write<double>(p, bad);
      EXPECT_DOUBLE_EQ(s.read(p), before) << p;
    }
    EXPECT_DOUBLE_EQ(s.read(path::scale), 1.0);
    EXPECT_DOUBLE_EQ(s.read(path::angle), 0.0);
    EXPECT_DOUBLE_EQ(s.read(path::ratio), 1.0);
    // the last set-back is the one shown
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError),
        path::manualRatio + " " + TableNumerics::numberText(bad) + " set back to 1: the ratio must be a finite number");
  }

  INSTANTIATE_TEST_SUITE_P(OVC, NonFiniteManualValue,
      testing::Values(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()),
      [](const testing::TestParamInfo<double>& info) {
        return std::string(std::isnan(info.param) ? "NaN" : info.param > 0 ? "PlusInfinity" : "MinusInfinity");
      });

  /// An operator's value that the module does not keep as written: the variable written shows the kept value,
  /// the controller runs with it, and a warning and "Status/validationError" both say
  /// "<variable> <written> set back to <kept>: <rule>".
  struct SetBackCase {
    const char* name;
    const char* algorithm; // enabled before the write, or nullptr
    const std::string* variable;
    double written;
    const std::string* controller;
    double kept;
    const char* rule;
  };

  class OperatorValueSetBack : public testing::TestWithParam<SetBackCase> {};

  TEST_P(OperatorValueSetBack, ShowsTheKeptValueAndSaysWhy) {
    const auto& c = GetParam();
    Station s;
    s.run();
    if(c.algorithm != nullptr) {
      if(std::string(c.algorithm).starts_with("ClosedLoop")) s.write<Boolean>(path::feedBack, true);
      s.enableAlgorithm(c.algorithm, 0.5);
    }
    s.write<double>(*c.variable, c.written);
    EXPECT_DOUBLE_EQ(s.read(*c.variable), c.kept);
    EXPECT_DOUBLE_EQ(s.read(*c.controller), c.kept);
    const auto expected = *c.variable + " " + TableNumerics::numberText(c.written) + " set back to " +
        TableNumerics::numberText(c.kept) + ": " + c.rule;
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), expected);
    EXPECT_EQ(s.log.warningsContaining(expected).size(), 1u);

    // the message stays until an operator value is taken as written
    s.pulse();
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), expected);
    s.write<Boolean>(path::algo("OpenLoop/Rotation") + "enable", false);
    s.write<Boolean>(path::algo("ClosedLoop/Forward") + "enable", false);
    s.write<double>(path::manualAngle, 3.0);
    EXPECT_DOUBLE_EQ(s.read(path::angle), 3.0);
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), "");
  }

  INSTANTIATE_TEST_SUITE_P(OVC, OperatorValueSetBack,
      testing::Values(
          SetBackCase{"ManualScaleAboveTheMaximum", nullptr, &path::manualScale, 3.0, &path::scale, 2.0,
              "the scale is kept within totalScaleMin 0.1 and totalScaleMax 2"},
          SetBackCase{"ManualScaleBelowTheMinimum", nullptr, &path::manualScale, 0.01, &path::scale, 0.1,
              "the scale is kept within totalScaleMin 0.1 and totalScaleMax 2"},
          // the calibration itself, written over the control system, reaches the correction alone
          SetBackCase{"ScaleAboveTheMaximum", nullptr, &path::scale, 5.0, &path::manualScale, 2.0,
              "the scale is kept within totalScaleMin 0.1 and totalScaleMax 2"},
          SetBackCase{"ScaleBelowTheMinimum", nullptr, &path::scale, 0.05, &path::manualScale, 0.1,
              "the scale is kept within totalScaleMin 0.1 and totalScaleMax 2"},
          SetBackCase{"RatioBeyondTheLimits", nullptr, &path::manualRatio, 2.5, &path::ratio, 2.0,
              "scale x ratio is kept within totalScaleMin 0.1 and totalScaleMax 2 at scale 1"},
          SetBackCase{"NegativeRatio", nullptr, &path::manualRatio, -1.0, &path::ratio, 0.1,
              "scale x ratio is kept within totalScaleMin 0.1 and totalScaleMax 2 at scale 1"},
          SetBackCase{"ManualAngleWhileRotationCorrects", "OpenLoop/Rotation", &path::manualAngle, 30.0,
              &path::angle, 0.0, "OpenLoop/Rotation corrects the angle while it is enabled"},
          SetBackCase{"AngleWhileRotationCorrects", "OpenLoop/Rotation", &path::angle, 30.0, &path::manualAngle,
              0.0, "OpenLoop/Rotation corrects the angle while it is enabled"},
          SetBackCase{"ManualScaleWhileScalingCorrects", "OpenLoop/Scaling", &path::manualScale, 1.5, &path::scale,
              1.0, "OpenLoop/Scaling corrects the scale while it is enabled"},
          SetBackCase{"ScaleWhileForwardCorrects", "ClosedLoop/Forward", &path::scale, 1.5, &path::manualScale, 1.0,
              "ClosedLoop/Forward corrects the scale while it is enabled"},
          SetBackCase{"RatioWhileRatioCorrects", "OpenLoop/Ratio", &path::manualRatio, 1.5, &path::ratio, 1.0,
              "OpenLoop/Ratio corrects the ratio while it is enabled"},
          SetBackCase{"ScaleNotANumber", nullptr, &path::scale, std::numeric_limits<double>::quiet_NaN(),
              &path::manualScale, 1.0, "the scale must be a finite number"}),
      [](const testing::TestParamInfo<SetBackCase>& info) { return std::string(info.param.name); });

  TEST(ManualCalibration, AScaleWrittenWithinTheLimitsReachesTheControllerAndNothingIsReported) {
    Station s;
    s.run();
    s.write<double>(path::scale, 1.5);
    EXPECT_DOUBLE_EQ(s.read(path::scale), 1.5);
    EXPECT_DOUBLE_EQ(s.read(path::manualScale), 1.5);
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), "");
    EXPECT_TRUE(s.log.warningsContaining("set back").empty());
  }

  // The value in force is not sent again to the calibration's readers (one that refused it would answer again).
  TEST(ManualCalibration, AScaleBeyondTheLimitWrittenAgainLeavesTheLimitInForce) {
    Station s;
    s.run();
    s.write<double>(path::scale, 5.0);
    const auto writes = s.test.updateCount(path::scale);
    s.write<double>(path::scale, 7.0);
    EXPECT_EQ(s.test.updateCount(path::scale), writes);
    EXPECT_DOUBLE_EQ(s.read(path::scale), 2.0);
    EXPECT_DOUBLE_EQ(s.read(path::manualScale), 2.0);
    EXPECT_EQ(s.log.warningsContaining(path::scale + " 7 set back to 2: the scale is kept within").size(), 1u);
  }

  TEST(ManualCalibration, AValidationMessageIsNotClearedByAnAcceptedManualValue) {
    Station s;
    s.run();
    s.write<double>(path::ovc + "totalScaleMin", 0.0);
    s.write<double>(path::manualScale, 1.5);
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), "Minimum total scaling must be bigger than zero.");
  }

  // A stored ratio gets the limits of a written one: a negative one would reach the feed-forward table as it is.
  TEST(ManualCalibration, AStoredRatioIsTakenWithinTheLimitsAtStart) {
    Station s;
    s.test.setScalarDefault<double>(path::manualScale, 0.5);
    s.test.setScalarDefault<double>(path::manualRatio, -2.0);
    s.run();
    EXPECT_DOUBLE_EQ(s.read(path::ratio), 0.2); // totalScaleMin 0.1 / scale 0.5
    EXPECT_DOUBLE_EQ(s.read(path::manualRatio), 0.2);
    const std::string expected = path::manualRatio +
        " -2 set back to 0.2: scale x ratio is kept within totalScaleMin 0.1 and totalScaleMax 2 at scale 0.5";
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), expected);
    EXPECT_EQ(s.log.warningsContaining(expected).size(), 1u);
  }

  // A stored scale beyond the limits gives way to the nearest scale at which the stored ratio holds too: the ratio,
  // which broke no rule, stays as stored (limits 0.1 and 2).
  TEST(ManualCalibration, AStoredScaleBeyondTheLimitsKeepsTheStoredRatio) {
    struct Case {
      double scale, ratio, kept;
    };
    for(const auto& c : {Case{-3.0, 0.5, 0.2}, Case{10.0, 4.0, 0.5}, Case{10.0, 0.5, 2.0}}) {
      Station s;
      s.test.setScalarDefault<double>(path::manualScale, c.scale);
      s.test.setScalarDefault<double>(path::manualRatio, c.ratio);
      s.run();
      EXPECT_DOUBLE_EQ(s.read(path::scale), c.kept) << c.scale << " at ratio " << c.ratio;
      EXPECT_DOUBLE_EQ(s.read(path::manualScale), c.kept) << c.scale << " at ratio " << c.ratio;
      EXPECT_DOUBLE_EQ(s.read(path::ratio), c.ratio) << c.scale << " at ratio " << c.ratio;
      EXPECT_DOUBLE_EQ(s.read(path::manualRatio), c.ratio) << c.scale << " at ratio " << c.ratio;
    }
  }

  // The algorithm that owns a value at run time does not refuse the stored one: it is the value it last wrote.
  TEST(ManualCalibration, AStoredRatioIsTakenWhileTheRatioAlgorithmIsEnabled) {
    Station s;
    s.test.setScalarDefault<Boolean>(path::algo("OpenLoop/Ratio") + "enable", true);
    s.test.setScalarDefault<double>(path::manualRatio, 1.3);
    s.run();
    EXPECT_DOUBLE_EQ(s.read(path::ratio), 1.3);
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), "");
  }

  TEST(ManualCalibration, AReadBackOfTheCalibrationReachesTheManualValues) {
    Station s;
    s.run();
    s.write<double>(path::scale, 0.8);
    EXPECT_DOUBLE_EQ(s.read(path::manualScale), 0.8);
    s.write<double>(path::angle, -5.0);
    EXPECT_DOUBLE_EQ(s.read(path::manualAngle), -5.0);
  }

  TEST(ScalingLimits, AMinimumNotAboveZeroIsRejected) {
    Station s;
    s.run();
    s.write<double>(path::ovc + "totalScaleMin", 0.0);
    EXPECT_DOUBLE_EQ(s.read(path::ovc + "totalScaleMin"), 0.1);
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError), "Minimum total scaling must be bigger than zero.");
    s.write<double>(path::ovc + "totalScaleMax", std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(s.read(path::ovc + "totalScaleMax"), 2.0);
    EXPECT_EQ(s.test.readScalar<std::string>(path::validationError),
        "Maximum total scaling must be bigger than minimum scaling.");
    // the log says which value was set back to which
    EXPECT_EQ(s.log.warningsContaining(path::ovc + "totalScaleMin 0 set back to 0.1: Minimum total scaling must be "
                                                   "bigger than zero.")
                  .size(),
        1u);
    EXPECT_EQ(s.log.warningsContaining(path::ovc + "totalScaleMax inf set back to 2: Maximum total scaling must be "
                                                   "bigger than minimum scaling.")
                  .size(),
        1u);
  }

  TEST(ScalingLimits, ARefusedRestoredMinimumStartsAtItsStartValueLoweredToTheScalesItLimits) {
    // the start value 0.1, lowered as far as the restored manual scale and scale x ratio need, and below a maximum
    // that it would reach to a thousandth of it: a minimum that gives way never raises the scale or ratio in force
    struct Case {
      double found, maximum, scale, ratio, kept;
    };
    const Case cases[] = {{-1e6, 0.004, 0.002, 0.5, 0.001}, {1e9, 0.004, 0.002, 0.5, 0.001},
        {-1e6, 2.0, 0.5, 1.0, 0.1}, {-1e6, 0.004, 0.0, 1.0, 0.004 / 1000}, {0.0, 2.0, 1.0, 0.05, 0.05}};
    for(const auto& c : cases) {
      SCOPED_TRACE("found " + std::to_string(c.found) + ", maximum " + std::to_string(c.maximum) + ", scale " +
          std::to_string(c.scale) + ", ratio " + std::to_string(c.ratio));
      Station s;
      s.test.setScalarDefault<double>(path::ovc + "totalScaleMin", c.found);
      s.test.setScalarDefault<double>(path::ovc + "totalScaleMax", c.maximum);
      s.test.setScalarDefault<double>(path::manualScale, c.scale);
      s.test.setScalarDefault<double>(path::manualRatio, c.ratio);
      s.run();
      EXPECT_DOUBLE_EQ(s.read(path::ovc + "totalScaleMin"), c.kept);
      EXPECT_DOUBLE_EQ(s.read(path::ovc + "totalScaleMax"), c.maximum);
      EXPECT_EQ(s.log.warningsContaining(path::ovc + "totalScaleMin " + Corvane::UserInputValidator::textOf(c.found) +
                                         " replaced by its default " + Corvane::UserInputValidator::textOf(c.kept))
                    .size(),
          1u);
    }
  }

  TEST(ScalingLimits, InvalidInitialLimitsTakeTheirFallbacks) {
    Station s;
    s.test.setScalarDefault<double>(path::ovc + "totalScaleMin", -1.0);
    s.test.setScalarDefault<double>(path::ovc + "totalScaleMax", -2.0);
    s.run();
    EXPECT_DOUBLE_EQ(s.read(path::ovc + "totalScaleMin"), 0.1);
    EXPECT_DOUBLE_EQ(s.read(path::ovc + "totalScaleMax"), 2.0);
    EXPECT_EQ(s.log.warningsContaining(path::ovc + "totalScaleMin -1 set back to 0.1: ").size(), 1u);
    EXPECT_EQ(s.log.warningsContaining(path::ovc + "totalScaleMax -2 set back to 2: ").size(), 1u);
  }

} // namespace
