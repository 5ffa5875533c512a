// The lower-case form of ASCII text, as HTTP compares host names, field values and transfer codings.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace Corvane::Cs {

  inline std::string asciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
  }

} // namespace Corvane::Cs
