/*
 * Computes clamped index sums and wrapped phases, checks that values are finite single-precision
 * numbers, and builds refusal messages that print every number through numberText().
 */
#include "common/TableNumerics.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace TableNumerics {

  std::int32_t clampedIndexSum(std::int32_t index, std::int64_t offset, std::uint64_t length) {
    if(length == 0) return 0;
    // The largest valid index, capped at INT32_MAX so that the clamped result always fits the
    // int32 return; e.g. length 100 gives 99.
    const auto last = static_cast<std::int64_t>(std::min<std::uint64_t>(length - 1, INT32_MAX));
    // the offset may be up to 2^63 - 1 in size: bound it before the addition so that the sum cannot wrap
    const auto bounded = std::clamp<std::int64_t>(offset, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
    // index is widened to 64 bits before the addition; e.g. index 5, offset -9, length 100 gives
    // -4, which is clamped to 0.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(index + bounded, 0, last));
  }

  Corvane::ValueRange angleRange(const std::string& what) {
    return {-largestAngle, largestAngle, 0.0, what + " (an angle in degrees whose cosine and sine must be finite)"};
  }

  Corvane::ValueRange singlePrecisionRange(const std::string& what) {
    constexpr double largest = std::numeric_limits<float>::max();
    return {-largest, largest, 0.0, what + " (a single-precision value of a table)"};
  }

  double wrapPhase(double degrees) {
    // fmod keeps the sign of degrees, so r lies in (-360, 360) and at most one shift of 360 brings
    // it into range; NaN fails both tests and is returned as it is.
    const double r = std::fmod(degrees, 360.0);
    if(r > 180.0) return r - 360.0;
    if(r < -180.0) return r + 360.0;
    return r;
  }

  std::optional<std::size_t> firstUnfitIndex(std::span<const double> values) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Stops at the first unfit value, so the index is the lowest one; an empty span gives nullopt.
    for(std::size_t i = 0; i < values.size(); ++i) {
      if(!std::isfinite(values[i]) || std::fabs(values[i]) > largest) return i;
    }
    return std::nullopt;
  }

  std::optional<std::string> firstUnfitElement(std::span<const double> values, const std::string& name) {
    const auto unfit = firstUnfitIndex(values);
    if(!unfit) return std::nullopt;
    std::ostringstream text;
    text << name << "[" << *unfit << "] is " << values[*unfit];
    return text.str();
  }

  std::string numberText(double value) {
    // Whole numbers below 2^53 in magnitude convert to long long exactly; infinities fail the
    // magnitude test and NaN fails the equality, so both go to to_chars.
    if(std::trunc(value) == value && std::fabs(value) < 0x1p53) {
      return std::to_string(static_cast<long long>(value));
    }
    char text[32];
    // to_chars without a format gives the shortest text that reads back as the same double, which
    // fits in the 32 characters.
    const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
    return std::string(text, end);
  }

  namespace {

    template<class T>
    std::optional<std::string> refusalOf(
        std::span<const T> values, std::span<const Corvane::ValueRange> ranges, const std::string& name) {
      // Only the first range with an excess is reported; the ranges after it are not examined.
      for(const auto& range : ranges) {
        const auto excess = range.excessOf(values);
        if(excess.count == 0) continue;
        return name + ": " + std::to_string(excess.count) + " of " + std::to_string(values.size()) +
            " entries beyond " + range.what() + ", which holds " + numberText(range.lowest()) + " to " +
            numberText(range.highest()) + "; the largest is " + numberText(excess.largest);
      }
      return std::nullopt;
    }

  } // namespace

  std::optional<std::string> rangeRefusal(
      std::span<const double> values, std::span<const Corvane::ValueRange> ranges, const std::string& name) {
    return refusalOf(values, ranges, name);
  }

  std::optional<std::string> rangeRefusal(
      std::span<const float> values, std::span<const Corvane::ValueRange> ranges, const std::string& name) {
    return refusalOf(values, ranges, name);
  }

  std::optional<std::string> rangeRefusal(
      std::span<const std::int32_t> values, std::span<const Corvane::ValueRange> ranges, const std::string& name) {
    return refusalOf(values, ranges, name);
  }

  std::optional<std::string> scalarRangeRefusal(
      double value, std::span<const Corvane::ValueRange> ranges, const std::string& name) {
    for(const auto& range : ranges) {
      // The same first-failure rule as refusalOf, for one value.
      if(range.fits(value)) continue;
      return name + " " + numberText(value) + " is beyond " + range.what() + ", which holds " +
          numberText(range.lowest()) + " to " + numberText(range.highest());
    }
    return std::nullopt;
  }

} // namespace TableNumerics
