// How long a move of the automation or the phase setter may take: every ramp that steps a set point, a gain or a
// phase towards an operator's target must arrive within a bounded number of pulses, so that a step size that could
// never get there is refused (at the write where its range is known then, and when the move starts otherwise)
// instead of leaving the station ramping for ever.
//
// The bound is five minutes at the facility's rate of 10 pulses per second, 3000 pulses. A step is measured against
// the longest way it may have to go: half a turn (180 deg) for a phase, which always moves the short way; the
// absolute amplitude limit for a set-point amplitude; the largest gain that the controller's gain table holds for a
// gain. Iterations that measure (output vector correction, DAC offset calibration) are bounded the same way, by the
// pulses their measurements take at least.
#pragma once

#include <string>

namespace StepBounds {

  /// The facility's macro-pulse rate, pulses per second.
  inline constexpr double pulsesPerSecond = 10.0;
  /// The longest a move may take, seconds.
  inline constexpr double longestMoveSeconds = 300.0;
  /// The longest a move may take, pulses: one step per pulse.
  inline constexpr double longestMovePulses = pulsesPerSecond * longestMoveSeconds;
  /// The longest way a phase moves: half a turn, since it goes the short way (deg).
  inline constexpr double longestPhaseMove = 180.0;

  /// Pulses that steps of `step` take to cover `distance` (magnitudes of both; the last step may be shorter).
  double pulsesToCover(double distance, double step);

  /// What a step size is measured against: the setting's name and unit, and the longest way it has to go.
  struct Range {
    /// The setting, as operators see it ("Ramp/phaseStep").
    std::string name;
    /// Unit of step and range ("deg"), may be empty.
    std::string unit;
    /// The longest way; 0 where it is not known (then a step only has to be finite and other than 0).
    double longest;
    /// What that way is, for the reason of a refusal ("half a turn, the longest phase move").
    std::string what;
  };

  /// "" when a step of `step` (its magnitude) covers `range` within longestMovePulses; else the reason, naming the
  /// setting, the smallest step that would, and how long this one would take. A step that is not finite, and one of
  /// 0 (which would never move), is refused too.
  std::string stepRefusal(const Range& range, double step);

  /// "" when `distance` can be covered within longestMovePulses by steps of `step`; else the reason of a move that
  /// would not end in time, naming the step's setting, where the move goes (`from` to `to`) and how long it would take.
  std::string moveRefusal(const std::string& stepName, double step, double from, double to, const std::string& unit);

  /// The pulses a measurement of the automation takes at least: two while its writes reach the board, one measured.
  inline constexpr double pulsesPerMeasurement = 3.0;

  /// "" when `count` is at most `largest`; else the reason: `name` must be at most `largest`, because `what` (the
  /// iterations it counts) must end within longestMovePulses.
  std::string countRefusal(const std::string& name, double count, double largest, const std::string& what);

  /// "5 minutes at 10 pulses per second", for messages.
  std::string boundText();

} // namespace StepBounds
