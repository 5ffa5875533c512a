// The report of a broken invariant in a table computation that repairs the value and goes on: a log line for the
// developer and a short message for the operator, with the same line number in both.
#pragma once

#include <Corvane/Logger.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace InvariantReport {

  /// When `condition` is false: logs "safe_assert in <file> (<line>) failed: !(<conditionText>)" as an error of
  /// `logSource`, passes "safe_assert <line> failed, notify developer!" to `setError`, then runs `repair` (may be
  /// empty).
  inline void safeAssert(bool condition, std::string_view conditionText, std::string_view file, std::int32_t line,
      const char* logSource, const std::function<void(const std::string&)>& setError,
      const std::function<void()>& repair) {
    if(condition) return;
    Corvane::logger(Corvane::Logger::Severity::error, logSource)
        << "safe_assert in " << file << " (" << line << ") failed: !(" << conditionText << ")";
    setError("safe_assert " + std::to_string(line) + " failed, notify developer!");
    if(repair) repair();
  }

} // namespace InvariantReport
