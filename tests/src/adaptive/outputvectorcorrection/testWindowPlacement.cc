// Placement of the averaging windows: flat-top bounds from the pulse shape and the window from its settings.
#include "adaptive/ovc/WindowPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

  using namespace OutputVectorCorrection;

  // Long enough that the example flat-top, which ends at sample 10800, lies inside the pulse.
  constexpr std::uint32_t longPulse = 16384;
  // The fields are taken in sample units by multiplying by the first one, 9. Pulse start is 9 x 50
  // = 450, flat-top start is 9 x (50 + 500) = 4950, and flat-top end is 9 x (50 + 500 + 650) =
  // 10800.
  const PulseTiming exampleTiming{9.0, 50.0, 500.0, 650.0};

  TEST(WindowPlacement, FlattopBoundsOfTheExamplePulse) {
    auto b = flattopBounds(exampleTiming, longPulse);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pulseStart, 450u);
    EXPECT_EQ(b->flattopStart, 4950u);
    EXPECT_EQ(b->lastUsable, 10797u); // flat-top end 10800 minus 3
  }

  // start and end are the window's first and last samples; minimum and maximum are the bounds it
  // is checked against.
  struct WindowCase {
    const char* what;
    WindowSettings settings;
    std::uint64_t start, end, minimum, maximum;
  };

  class WindowCases : public testing::TestWithParam<WindowCase> {};

  TEST_P(WindowCases, PublishesTheExpectedSamples) {
    const auto& c = GetParam();
    auto w = placeWindow(*flattopBounds(exampleTiming, longPulse), c.settings, longPulse);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->start, c.start);
    EXPECT_EQ(w->end, c.end);
    EXPECT_EQ(w->minimum, c.minimum);
    EXPECT_EQ(w->maximum, c.maximum);
    EXPECT_FALSE(w->outOfRange());
  }

  // In the first case the flat-top end 10797 is the reference, so the bounds are 4950 .. 16383. In
  // the others the flat-top start 4950 is the reference, so the bounds are 450 .. 10797. Centred
  // on 5000, length 4 gives 4999 .. 5002 and length 5 gives 4998 .. 5002.
  INSTANTIATE_TEST_SUITE_P(OVC, WindowCases,
      testing::Values(WindowCase{"EndOfFlattopEndingThere", {1, 1, 0, 100}, 10698, 10797, 4950, 16383},
          WindowCase{"FlattopStartBeginningThere", {0, 0, 10, 50}, 4960, 5009, 450, 10797},
          WindowCase{"CentredEvenLength", {0, 2, 50, 4}, 4999, 5002, 450, 10797},
          WindowCase{"CentredOddLength", {0, 2, 50, 5}, 4998, 5002, 450, 10797}),
      [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.what); });

  // 4950 - 4850 = 100 is where the window ends. A length of 200 puts its start at -99, which wraps
  // in the unsigned start index to a value past the end.
  TEST(WindowPlacement, AStartBelowZeroWrapsAndIsPastTheEnd) {
    auto w = placeWindow(*flattopBounds(exampleTiming, longPulse), {0, 1, -4850, 200}, longPulse);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->startPastEnd());
    EXPECT_TRUE(w->outOfRange());
  }

  // Centred on 10797, length 13000 spans 4298 .. 17297. That breaks both the minimum 4950 and the
  // maximum 16383.
  TEST(WindowPlacement, AWindowTooLongOnBothSidesBreaksBothBounds) {
    auto w = placeWindow(*flattopBounds(exampleTiming, longPulse), {1, 2, 0, 13000}, longPulse);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->startPastEnd());
    EXPECT_TRUE(w->endPastMaximum());
    EXPECT_TRUE(w->startBeforeMinimum());
  }

  // Only the second-setting values 0, 1 and 2 place a window in these cases; 3 gives an empty
  // result.
  TEST(WindowPlacement, AnUnknownPointOfInterestPlacesNothing) {
    EXPECT_FALSE(placeWindow(*flattopBounds(exampleTiming, longPulse), {0, 3, 0, 1}, longPulse));
  }

  // A flat-top whose last usable sample is the pulse length itself: the pulse shape is accepted, but no window
  // may end on that sample, which lies past the pulse.
  TEST(WindowPlacement, TheEndIndexNeverReachesThePulseLength) {
    const std::uint32_t n = 100;
    const PulseTiming t{1.0, 10.0, 20.0, 73.0}; // flat-top 30 .. 103, last usable 100
    auto b = flattopBounds(t, n);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->lastUsable, n);
    // Each window spans 30 + offset .. 39 + offset. From offset 61 on, its end would reach 100 or
    // beyond, so those windows must be out of range.
    for(std::int32_t offset = 60; offset <= 75; ++offset) {
      auto w = placeWindow(*b, {0, 0, offset, 10}, n);
      ASSERT_TRUE(w);
      if(!w->outOfRange()) {
        EXPECT_LT(w->end, n) << "offset " << offset;
      }
    }
    EXPECT_TRUE(placeWindow(*b, {0, 0, 61, 10}, n)->endPastMaximum()); // would end on sample 100
    EXPECT_FALSE(placeWindow(*b, {0, 0, 60, 10}, n)->outOfRange());    // ends on sample 99
  }

  struct BadTiming {
    const char* what;
    PulseTiming timing;
  };

  class InvalidFlattops : public testing::TestWithParam<BadTiming> {};

  TEST_P(InvalidFlattops, AreNoFlattop) { EXPECT_FALSE(flattopBounds(GetParam().timing, longPulse)); }

  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();

  // Two samples of flat-top (30 .. 32) leave a last usable sample of 29, before the flat-top
  // start. 9 x 2550 = 22950 samples lies past the 16384-sample pulse. Times of 1e30 have no sample
  // index.
  INSTANTIATE_TEST_SUITE_P(OVC, InvalidFlattops,
      testing::Values(BadTiming{"FlattopOfTwoSamples", {1.0, 10.0, 20.0, 2.0}},
          BadTiming{"FlattopPastThePulse", {9.0, 50.0, 500.0, 2000.0}},
          BadTiming{"NegativeDelay", {1.0, -40.0, 20.0, 20.0}},
          BadTiming{"FlattopBeforeThePulse", {1.0, 5.0, -20.0, 40.0}},
          BadTiming{"NaNDuration", {1.0, 10.0, nan, 20.0}}, BadTiming{"InfiniteDuration", {1.0, 10.0, 20.0, inf}},
          BadTiming{"NaNSamplingFrequency", {nan, 10.0, 20.0, 20.0}},
          BadTiming{"InfiniteSamplingFrequency", {inf, 10.0, 20.0, 20.0}},
          BadTiming{"HugeTimes", {1.0, 1e30, 1e30, 1e30}}),
      [](const testing::TestParamInfo<BadTiming>& info) { return std::string(info.param.what); });

} // namespace
