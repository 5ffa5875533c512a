// Conversions towards a register report the elements that the register cannot hold.
#include "Corvane/RegisterConverter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using Corvane::FixedPointConverter;
using Corvane::IEEE754Converter;
using Corvane::RegisterConverter;

namespace {

  // Infinities of both signs are input here: the fixed-point register cannot hold them and reports
  // them, while the single-precision register keeps them and reports nothing.
  constexpr double unboundedValue = std::numeric_limits<double>::infinity();

  TEST(SaturationReport, CountsAndLocatesTheElementsBeyondTheRegistersRange) {
    struct Case {
      std::string what;
      RegisterConverter converter;
      std::vector<double> values;
      std::size_t count, firstIndex;
    };
    // With 18 bits, 16 of them fractional, one step is 2^-16 (about 0.0000153). 1.999992 and
    // -2.000007 each lie within half a step of a range limit, so they round to a value the
    // register holds and are not counted.
    const RegisterConverter signed18(FixedPointConverter("/Test/fixed", 18, 16, true)); // -2 .. 1.99998
    const RegisterConverter unsigned8(FixedPointConverter("/Test/unsigned", 8, 0, false));
    const RegisterConverter single(IEEE754Converter("/Test/float"));
    // Count is how many elements could not be held, and firstIndex is the position of the first of
    // them. In "beyond the range on both sides", 1e9 at index 1 and -3 at index 2 give a count of
    // 2 and a first index of 1.
    const Case cases[] = {
        {"values in range, rounded", signed18, {1.5, -2, 1.999992, -2.000007}, 0, 0},
        {"beyond the range on both sides", signed18, {0, 1e9, -3, 1}, 2, 1},
        {"infinities", signed18, {-unboundedValue, unboundedValue}, 2, 0},
        {"negative to unsigned", unsigned8, {3, 255, -1}, 1, 2},
        {"unsigned overflow", unsigned8, {255.4, 255.6}, 1, 1},
        {"float keeps infinities", single, {unboundedValue, -unboundedValue, 1e38}, 0, 0},
        {"finite beyond float", single, {1, -1e39}, 1, 1},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::int32_t> raw(c.values.size());
      // Both fields start at 99, so a conversion that left the report untouched would fail the
      // count check. firstIndex is only checked when something was counted, because it has no
      // meaning for a count of zero.
      RegisterConverter::Saturation saturation{99, 99};
      // "unsigned overflow": 255.4 rounds to 255, which fits in 8 bits, but 255.6 rounds to 256,
      // which does not. That gives a count of 1 at index 1.
      c.converter.toRaw<double>(std::span<const double>(c.values), std::span<std::int32_t>(raw), &saturation);
      EXPECT_EQ(saturation.count, c.count);
      if(c.count > 0) {
        EXPECT_EQ(saturation.firstIndex, c.firstIndex);
      }
      // the report changes nothing of the conversion itself
      std::vector<std::int32_t> plain(c.values.size());
      // This is the same conversion with no report pointer: the raw words must match the ones
      // written while reporting.
      c.converter.toRaw<double>(std::span<const double>(c.values), std::span<std::int32_t>(plain));
      EXPECT_EQ(raw, plain);
    }
  }

} // namespace
