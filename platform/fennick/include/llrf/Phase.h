// Phase helpers in degrees: folding into one canonical turn, and sine/cosine of an angle in
// degrees that is exact at multiples of 90 degrees.
#pragma once

#include <optional>
#include <string>

namespace llrf {

  /// The same angle folded into (-180, 180]: r = fmod(degrees, 360), then r - 360 when r > 180,
  /// r + 360 when r <= -180. +180 stays +180, -180 becomes +180. NaN gives NaN, and so does an
  /// infinity (its remainder is NaN); the folding never loops.
  double canonicalPhaseDefinition(double degrees) noexcept;

  /// `phase` turned by `rotation`, folded: both are folded first, so that no turn is lost to the rounding of a
  /// phase of many turns (1e17 + 5 is 1e17 in a double), then their sum. NaN when either is not finite.
  double rotatedPhase(double phase, double rotation) noexcept;

  /// The magnitude from which a number of degrees names no angle: from 2^61 on, neighbouring doubles lie 512
  /// degrees apart, so the rounding of a written number alone moves it anywhere in the turn. (Below it the fold
  /// of the double itself is exact: 1e17, which a double holds exactly, is -80 degrees.)
  inline constexpr double largestPhaseTarget = 0x1p61;

  /// A phase that a module moves to, folded by canonicalPhaseDefinition so that the move goes the short way and
  /// ends within one turn; nullopt where no angle can be made of it (not finite, or of magnitude
  /// largestPhaseTarget or more).
  std::optional<double> foldedPhaseTarget(double degrees) noexcept;

  /// Why `degrees` is no phase target (foldedPhaseTarget gives nullopt), naming `what`; "" when it is one.
  std::string phaseTargetRefusal(const std::string& what, double degrees);

  struct SinCos {
    double sin;
    double cos;
  };

  /// sin and cos of an angle in degrees. The angle is reduced in degrees first (exactly), so
  /// multiples of 90 give exact 0 and +-1 and large angles lose no precision in the reduction.
  /// A non-finite angle gives NaN for both.
  SinCos sinCosDegrees(double degrees) noexcept;

} // namespace llrf
