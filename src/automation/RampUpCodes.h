// The operators' codes that steer the automation's ramp-up ("Rampup/type", "Rampup/OVC/rerunDuringRamping",
// "Rampup/pauseRamping"), as names with the questions the ramp asks of them. A code outside the named values means
// what the predicates answer for it (a type above 2 ramps as 2 does, a rerun code above 3 as 0 does).
#pragma once

#include <cstdint>

namespace RampUpCodes {

  /// "Rampup/type": how the set point is ramped.
  enum class Type : std::uint32_t {
    /// The set point ramps in open loop; the output is corrected once after the ramp.
    openLoop = 0,
    /// The output is corrected and the gain ramped to "Rampup/gain" before the set point ramps in closed loop.
    closedLoop = 1,
    /// The set point ramps in open loop without a correction before or after it (unless the rerun code asks).
    openLoopUncorrected = 2,
  };

  /// The output is corrected in open loop, feedback switched on and the gain ramped before the set point ramps.
  constexpr bool rampsInClosedLoop(Type type) { return type == Type::closedLoop; }
  /// The output is corrected in open loop once after the set-point ramp.
  constexpr bool correctsOnceAfterRamp(Type type) { return type == Type::openLoop; }

  /// "Rampup/OVC/rerunDuringRamping": closed-loop output corrections during a closed-loop ramp.
  enum class Rerun : std::uint32_t {
    /// Only the correction before the ramp.
    never = 0,
    /// After each set-point step.
    afterEachStep = 1,
    /// After the set-point ramp.
    afterRamp = 2,
    /// After each set-point step and after the ramp.
    afterEachStepAndRamp = 3,
  };

  constexpr bool rerunsAfterEachStep(Rerun rerun) {
    return rerun == Rerun::afterEachStep || rerun == Rerun::afterEachStepAndRamp;
  }
  constexpr bool rerunsAfterRamp(Rerun rerun) {
    return rerun == Rerun::afterRamp || rerun == Rerun::afterEachStepAndRamp;
  }

  /// "Rampup/pauseRamping": 1 holds the set-point ramp (and refuses to start one).
  enum class Pause : std::int32_t {
    off = 0,
    on = 1,
  };

  constexpr bool holdsRamp(Pause pause) { return pause == Pause::on; }

  /// Triggers the ramp-up waits with feed-forward on before it checks the vector sum for the first time.
  constexpr int triggersBeforeFirstCheck = 5;

} // namespace RampUpCodes
