/*
 * Computes both errors in double and steps the fault state one trigger at a time.
 */
#include "controller/AmplitudePhaseErrorGrading.h"

#include <cmath>

namespace AmplitudePhaseErrorGrading {

  double amplitudeError(float setPoint, float vectorSum) {
    // Written as not-greater-than so that zero, negatives and NaN all give 0 instead of a
    // division.
    if(!(setPoint > 0.F)) return 0.0;
    return static_cast<double>(std::fabs(vectorSum - setPoint)) * 100.0 / static_cast<double>(setPoint);
  }

  double phaseError(float setPoint, float vectorSum) {
    double d = static_cast<double>(std::fabs(vectorSum - setPoint));
    // e.g. set point 350 and vector sum -20 give 370, reduced to 10; 200 becomes 160 below.
    if(static_cast<float>(d) > 360.0F) d = std::fmod(d, 360.0);
    if(d > 180.0) d = 360.0 - d;
    return d;
  }

  bool withinLimits(double amplitudeError, double phaseError, double amplitudeLimit, double phaseLimit) {
    return amplitudeLimit > amplitudeError && phaseLimit > phaseError;
  }

  bool FaultState::update(bool within, std::uint32_t countSet, std::uint32_t countClear) {
    if(within) {
      if(_fault == 0) return false;
      if(++_count > countClear) {
        _fault = 0;
        _count = 0;
        return true;
      }
      return false;
    }
    if(_fault == 0) {
      if(++_count > countSet) {
        _fault = 1;
        _count = 0;
        return true;
      }
      return false;
    }
    // Exceeding while in fault: _count holds within-limit triggers counted toward clearing; once
    // they exceed countSet it restarts and fault (still 1) is written again.
    if(_count > countSet) {
      _count = 0;
      return true;
    }
    return false;
  }

} // namespace AmplitudePhaseErrorGrading
