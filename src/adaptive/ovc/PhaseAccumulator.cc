/*
 * Computes a circular mean from running sums of sines and cosines.
 */
#include "adaptive/ovc/PhaseAccumulator.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace OutputVectorCorrection {

  void PhaseAccumulator::reset() {
    _count = 0;
    _sumSin = 0.0;
    _sumCos = 0.0;
  }

  void PhaseAccumulator::add(double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    _sumSin += std::sin(radians);
    _sumCos += std::cos(radians);
    ++_count;
  }

  double PhaseAccumulator::mean() const {
    // Guards the division by a zero count.
    if(_count == 0) return std::numeric_limits<double>::quiet_NaN();
    const auto n = static_cast<double>(_count);
    // Averaging 170 and -170 deg: the sines cancel and the cosines add to a negative sum, so atan2
    // gives 180.
    return std::atan2(_sumSin / n, _sumCos / n) * 180.0 / std::numbers::pi;
  }

} // namespace OutputVectorCorrection
