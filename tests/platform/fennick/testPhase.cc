// Phase folding into (-180, 180] and sine/cosine in degrees.
#include "EdgeValues.h"

#include <llrf/Phase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

namespace {

  using testvalues::nan;
  using testvalues::inf;


  struct FoldCase {
    double in;
    double out;
  };

  TEST(CanonicalPhaseDefinition, FoldsKnownAngles) {
    // The range is open at -180, so -180, 540 and -540 all map to 180. The nextafter cases show
    // that the first values past either end fold across the turn.
    const FoldCase cases[] = {
        {0.0, 0.0},
        {180.0, 180.0},
        {-180.0, 180.0},
        {540.0, 180.0},
        {-540.0, 180.0},
        {181.0, -179.0},
        {-181.0, 179.0},
        {359.0, -1.0},
        {720.5, 0.5},
        {370.0, 10.0},
        {-190.0, 170.0},
        {360.0, 0.0},
        {179.75, 179.75},
        {-179.75, -179.75},
        {1e-300, 1e-300},
        {-1e-300, -1e-300},
        {5e-324, 5e-324},
        // 1e20 is exactly 10^20, which is 280 modulo 360 (0 modulo 40, 1 modulo 9)
        {1e20, -80.0},
        {-1e20, 80.0},
        {std::nextafter(180.0, inf), std::nextafter(180.0, inf) - 360.0},
        {std::nextafter(-180.0, -inf), std::nextafter(-180.0, -inf) + 360.0},
        {std::nextafter(-180.0, 0.0), std::nextafter(-180.0, 0.0)},
    };
    // Exact equality is required, so no rounding from the fold is tolerated.
    for(const auto& c : cases) {
      EXPECT_EQ(llrf::canonicalPhaseDefinition(c.in), c.out) << "input " << c.in;
    }
  }

  TEST(CanonicalPhaseDefinition, KeepsTheSignOfZero) {
    // A negative zero stays negative; it is not turned into +0.
    EXPECT_TRUE(std::signbit(llrf::canonicalPhaseDefinition(-0.0)));
    EXPECT_FALSE(std::signbit(llrf::canonicalPhaseDefinition(0.0)));
  }

  TEST(CanonicalPhaseDefinition, NonFiniteGivesNaN) {
    for(double x : {nan, -nan, inf, -inf}) {
      EXPECT_TRUE(std::isnan(llrf::canonicalPhaseDefinition(x))) << "input " << x;
    }
  }

  TEST(CanonicalPhaseDefinition, ResultIsInRangeAndEquivalent) {
    // quarter degrees are exact in binary, so x - result must be an exact multiple of 360
    for(double x = -1500.0; x <= 1500.0; x += 0.25) {
      const double r = llrf::canonicalPhaseDefinition(x);
      ASSERT_GT(r, -180.0) << "input " << x;
      ASSERT_LE(r, 180.0) << "input " << x;
      // The remainder is exactly 0.0 only if result and input differ by whole turns.
      ASSERT_EQ(std::fmod(x - r, 360.0), 0.0) << "input " << x;
    }
    const double huge = std::numeric_limits<double>::max();
    // For the largest doubles and for values around float's maximum, only the range is checked.
    for(double x : {huge, -huge, 3.4e38, -3.4e38}) {
      const double r = llrf::canonicalPhaseDefinition(x);
      EXPECT_GT(r, -180.0);
      EXPECT_LE(r, 180.0);
    }
  }

  TEST(RotatedPhase, TurnsTheFoldedPhaseSoThatNoTurnIsLost) {
    struct Case {
      double phase, rotation, out;
    };
    const Case cases[] = {
        {10.0, 5.0, 15.0},
        {170.0, 20.0, -170.0},
        {-170.0, -20.0, 170.0},
        {-180.0, 0.0, 180.0},
        {0.0, 720.5, 0.5},
        {1e17, 5.0, -75.0}, // 1e17 + 5 would round back to 1e17
        {-1e20, -5.0, 75.0},
    };
    for(const auto& c : cases) {
      EXPECT_EQ(llrf::rotatedPhase(c.phase, c.rotation), c.out) << c.phase << " + " << c.rotation;
    }
    // A non-finite phase or rotation gives NaN.
    for(double x : {nan, inf, -inf}) {
      EXPECT_TRUE(std::isnan(llrf::rotatedPhase(x, 1.0))) << x;
      EXPECT_TRUE(std::isnan(llrf::rotatedPhase(1.0, x))) << x;
    }
  }

  TEST(FoldedPhaseTarget, FoldsEveryAngleAndRefusesWhatNamesNone) {
    // Inputs of this magnitude or larger are refused.
    const double bound = llrf::largestPhaseTarget;
    struct Case {
      double in;
      std::optional<double> out;
    };
    const Case cases[] = {
        {30.0, 30.0},
        {-190.0, 170.0},
        {540.0, 180.0},
        {-180.0, 180.0},
        {1e17, -80.0}, // 10^17 is a double: 280 modulo 360
        {-1e17, 80.0},
        {std::nextafter(bound, 0.0), llrf::canonicalPhaseDefinition(std::nextafter(bound, 0.0))},
        {bound, std::nullopt},
        {-bound, std::nullopt},
        {1e30, std::nullopt},
        {-1e30, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
    };
    for(const auto& c : cases) {
      EXPECT_EQ(llrf::foldedPhaseTarget(c.in), c.out) << "input " << c.in;
      // The refusal text is empty exactly when foldedPhaseTarget gives a value.
      const std::string refusal = llrf::phaseTargetRefusal("targetPhase", c.in);
      if(c.out) {
        EXPECT_EQ(refusal, "") << "input " << c.in;
      }
      else {
        // The refusal names the parameter and quotes the bound with six significant digits.
        EXPECT_NE(refusal.find("targetPhase must be a finite angle of magnitude below 2.30584e+18 deg"),
            std::string::npos)
            << refusal;
      }
    }
  }

  struct SinCosCase {
    double degrees;
    double sin;
    double cos;
  };

  TEST(SinCosDegrees, ExactAtQuarterTurns) {
    // 9e15 is 2.5e13 whole turns, so its sine and cosine must be exactly 0 and 1.
    const SinCosCase cases[] = {
        {0.0, 0.0, 1.0},    {90.0, 1.0, 0.0},    {180.0, 0.0, -1.0},  {-90.0, -1.0, 0.0},
        {270.0, -1.0, 0.0}, {-180.0, 0.0, -1.0}, {360.0, 0.0, 1.0},   {450.0, 1.0, 0.0},
        {-270.0, 1.0, 0.0}, {-540.0, 0.0, -1.0}, {720.0, 0.0, 1.0},   {9e15, 0.0, 1.0},
    };
    for(const auto& c : cases) {
      const llrf::SinCos r = llrf::sinCosDegrees(c.degrees);
      EXPECT_EQ(r.sin, c.sin) << c.degrees;
      EXPECT_EQ(r.cos, c.cos) << c.degrees;
    }
  }

  TEST(SinCosDegrees, MatchesRadianFunctions) {
    constexpr double toRad = std::numbers::pi / 180.0;
    // A step of 0.37 gives angles that are not multiples of a quarter turn.
    for(double x = -1000.0; x <= 1000.0; x += 0.37) {
      const llrf::SinCos r = llrf::sinCosDegrees(x);
      ASSERT_NEAR(r.sin, std::sin(x * toRad), 1e-13) << x;
      ASSERT_NEAR(r.cos, std::cos(x * toRad), 1e-13) << x;
    }
    const llrf::SinCos thirty = llrf::sinCosDegrees(30.0);
    EXPECT_NEAR(thirty.sin, 0.5, 1e-15);
    EXPECT_NEAR(thirty.cos, std::sqrt(3.0) / 2.0, 1e-15);
    const llrf::SinCos fortyFive = llrf::sinCosDegrees(-45.0);
    EXPECT_NEAR(fortyFive.sin, -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(fortyFive.cos, std::sqrt(0.5), 1e-15);
    // 1e20 degrees is 280 degrees modulo 360: reduced exactly, no precision lost
    const llrf::SinCos big = llrf::sinCosDegrees(1e20);
    // These values may differ from the exact 280-degree results only by rounding in the last
    // digits.
    EXPECT_NEAR(big.sin, std::sin(280.0 * toRad), 1e-15);
    EXPECT_NEAR(big.cos, std::cos(280.0 * toRad), 1e-15);
  }

  TEST(SinCosDegrees, NonFiniteGivesNaN) {
    for(double x : {nan, inf, -inf}) {
      const llrf::SinCos r = llrf::sinCosDegrees(x);
      EXPECT_TRUE(std::isnan(r.sin)) << x;
      EXPECT_TRUE(std::isnan(r.cos)) << x;
    }
  }

} // namespace
