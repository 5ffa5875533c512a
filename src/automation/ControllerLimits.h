// What the controller can hold, as the automation's write checks ask it: the largest gain of the controller's
// gain table (the range of the board's table register) and the absolute set-point amplitude limit in force. Both
// are looked up through the control system, so they may be asked from any thread once the application is
// connected; where the station has no such variable (an application without the controller's tables) or it holds
// no usable value yet, the answer is nullopt and the rule that needs it is not applied at the write.
#pragma once

#include <Corvane/ValueRange.h>

#include <optional>
#include <string>

namespace ControllerLimits {

  /// The board's feedback gain table, whose register holds every gain the controller can run.
  inline constexpr char gainTable[] = "/Controller/FeedBack/Gain/Table/I";
  /// The limit of the operational set-point amplitude limit: no set point goes beyond it.
  inline constexpr char amplitudeLimitAbsolute[] = "/Controller/SetPoint/amplitudeLimitAbsolute";

  /// The range of values the controller's gain table holds (its register's), if the station has one.
  std::optional<Corvane::ValueRange> gainTableRange();
  /// The largest gain the controller's gain table holds, if the station has one.
  std::optional<double> largestGain();
  /// The absolute set-point amplitude limit in force, if it is a finite positive number.
  std::optional<double> largestAmplitude();

  /// "" when `gain` is a gain the controller can run: finite, not negative, and held by its gain table; else the
  /// reason, naming `name`.
  std::string gainTargetRefusal(const std::string& name, double gain);

} // namespace ControllerLimits
