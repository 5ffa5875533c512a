/*
 * Reads the simulated board's optional model parameters from its device descriptor and refuses any
 * value that is not fully and validly numeric. fromDescriptor starts from the defaults (every
 * table entry played, no offsets) and overrides each parameter only when the descriptor gives it.
 */
#include "simulation/BoardModelParameters.h"

#include <Corvane/Exception.h>

#include <charconv>
#include <cmath>
#include <string>

namespace {
  [[noreturn]] void refuseModelParameter(const std::string& key, const std::string& value, const std::string& wanted) {
    throw Corvane::logic_error(
        "SISLDummy: device descriptor parameter " + key + "=" + value + " is not " + wanted);
  }

  double finiteModelParameter(const Corvane::DeviceDescriptor& descriptor, const std::string& key) {
    const std::string text = descriptor.parameter(key);
    // An absent parameter (empty text) is the default offset 0.
    if(text.empty()) return 0.0;
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    // The whole text must parse, so "300x" leaves rest short of end and is refused; "inf" and
    // "nan" parse but fail isfinite.
    if(error != std::errc{} || rest != end || !std::isfinite(value)) refuseModelParameter(key, text, "a finite number");
    return value;
  }
} // namespace

BoardModelParameters BoardModelParameters::fromDescriptor(
    const Corvane::DeviceDescriptor& descriptor, std::size_t maxTableLength) {
  BoardModelParameters parameters;
  // Without a "tableLength" parameter, every entry up to maxTableLength is played.
  parameters.tableLength = maxTableLength;
  if(const std::string text = descriptor.parameter("tableLength"); !text.empty()) {
    std::size_t length = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, length);
    // With maxTableLength 16384, "2048" is taken while "0" and "20000" are refused; "-1" fails to
    // parse because the target is unsigned.
    if(error != std::errc{} || rest != end || length < 1 || length > maxTableLength) {
      refuseModelParameter("tableLength", text, "a whole number from 1 to " + std::to_string(maxTableLength));
    }
    parameters.tableLength = length;
  }
  parameters.vmOffsetI = finiteModelParameter(descriptor, "vmOffsetI");
  parameters.vmOffsetQ = finiteModelParameter(descriptor, "vmOffsetQ");
  return parameters;
}
