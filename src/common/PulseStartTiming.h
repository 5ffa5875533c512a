// The pulse timing that the table generation and the gain table start from (their validators' fallbacks):
// a restored pulse value that the pulse cannot hold gives way to it. The decimation's start check refuses only
// a decimation that not even this pulse fits.
#pragma once

namespace PulseStartTiming {

  /// Pulse delay after the trigger (us).
  constexpr double delay = 0.0;
  /// Filling duration (us).
  constexpr double fillingDuration = 0.0;
  /// Flat-top duration (us): the shortest the rules accept by more than a sample at any usable frequency.
  constexpr double flattopDuration = 1.0;
  /// The gain table's own delay (us).
  constexpr double gainDelay = 0.0;

} // namespace PulseStartTiming
