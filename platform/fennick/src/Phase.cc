/*
 * Folds angles in degrees into (-180, 180] and computes sine and cosine of degree angles by exact
 * quadrant reduction. rotatedPhase, foldedPhaseTarget and phaseTargetRefusal are all built on
 * canonicalPhaseDefinition.
 */
#include "llrf/Phase.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

namespace llrf {

  double canonicalPhaseDefinition(double degrees) noexcept {
    // fmod keeps the sign of degrees, so r lies in (-360, 360) and one shift of 360 brings it into
    // (-180, 180]. For example, 190 gives -170 and -180 gives 180.
    const double r = std::fmod(degrees, 360.0);
    if(r > 180.0) return r - 360.0;
    if(r <= -180.0) return r + 360.0;
    return r;
  }

  double rotatedPhase(double phase, double rotation) noexcept {
    return canonicalPhaseDefinition(canonicalPhaseDefinition(phase) + canonicalPhaseDefinition(rotation));
  }

  std::optional<double> foldedPhaseTarget(double degrees) noexcept {
    // The negated comparison refuses NaN as well as magnitudes at or above the limit.
    if(!(std::abs(degrees) < largestPhaseTarget)) return std::nullopt;
    return canonicalPhaseDefinition(degrees);
  }

  std::string phaseTargetRefusal(const std::string& what, double degrees) {
    if(foldedPhaseTarget(degrees)) return {};
    std::ostringstream text;
    text << what << " must be a finite angle of magnitude below " << largestPhaseTarget
         << " deg (beyond it neighbouring values lie more than a turn apart), not " << degrees;
    return text.str();
  }

  SinCos sinCosDegrees(double degrees) noexcept {
    if(!std::isfinite(degrees)) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      return {nan, nan};
    }
    // fmod is exact; so is r - 90q, since r and 90q lie within a factor of two of each other.
    const double r = std::fmod(degrees, 360.0);
    const double q = std::nearbyint(r / 90.0);
    const double rad = (r - 90.0 * q) * (std::numbers::pi / 180.0);
    const double s = std::sin(rad);
    const double c = std::cos(rad);
    // Adds the q quarter turns back by swapping and negating sin and cos, and the double modulo
    // maps a negative q into 0..3. At 90 degrees q is 1 and rad is 0, so sin is exactly 1 and cos
    // is -0.
    switch((static_cast<int>(q) % 4 + 4) % 4) {
      case 0:
        return {s, c};
      case 1:
        return {c, -s};
      case 2:
        return {-s, -c};
      default:
        return {-c, s};
    }
  }

} // namespace llrf
