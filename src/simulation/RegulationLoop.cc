/*
 * Implements the per-sample loop arithmetic that the board calls. advanceIndex steps the pulse
 * position, tableIndex turns it into a table entry, and computeDrive turns the previous sample's
 * vector sum and the new sample's table values into error, proportional term, integral and drive.
 * detect, attenuationFromRegister and attenuationFactor convert inputs and attenuator settings.
 * None of the functions keeps state of its own: callers pass State and Settings in and get a
 * result or a filled next state back.
 */
#include "simulation/RegulationLoop.h"

#include <algorithm>
#include <cmath>

namespace RegulationLoop {

  namespace {
    // Clips value to the magnitude of limit and keeps value's sign, so a limit of -5 acts as 5: a
    // value of 7 gives 5 and -7 gives -5. A limit of 0 turns any value into a signed zero, and a
    // NaN value compares false and passes through unchanged.
    double limited(double value, double limit) {
      const double magnitude = std::fabs(limit);
      return std::fabs(value) > magnitude ? std::copysign(magnitude, value) : value;
    }

    // NaN becomes 0 and anything else is clamped to plus or minus driveBound. The DAC and
    // vector-modulator offsets are added after this bound, so they sit outside it.
    double bounded(double value) {
      if(std::isnan(value)) return 0.0;
      return std::clamp(value, -driveBound, driveBound);
    }
  } // namespace

  // With nSamples 16384, previous 16382 gives 16383 and active. Previous 16383 gives 0 and active
  // at a trigger, and 16383 and inactive otherwise.
  void advanceIndex(std::int32_t previousIndex, bool atTrigger, State& next) {
    if(previousIndex < nSamples - 1) {
      next.sampleIndex = previousIndex + 1;
      next.active = true;
    }
    else {
      next.sampleIndex = atTrigger ? 0 : nSamples - 1;
      next.active = atTrigger;
    }
  }

  // Negative indices read entry 0 and indices past the end read the last entry: with tableLength
  // 100, sampleIndex 250 reads entry 99.
  std::size_t tableIndex(std::int32_t sampleIndex, std::size_t tableLength) {
    if(tableLength == 0) return 0;
    const auto index = static_cast<std::size_t>(std::max(sampleIndex, std::int32_t{0}));
    return std::min(index, tableLength - 1);
  }

  // The error uses the previous sample's vector sum, because this sample's sum is measured only
  // after its drive is out. The integral adds error times elapsedSamples, so a gap of 3 sample
  // periods adds three times the error. Turning the integrator off resets the integral to 0.
  ZeroDriveChecks computeDrive(const State& previous, State& next, double elapsedSamples, const Settings& settings) {
    ZeroDriveChecks checks;
    const bool checking = settings.feedForwardEnabled && next.feedForwardI > 0.0;

    next.errorI = next.setpointI - previous.vectorSumI;
    next.errorQ = next.setpointQ - previous.vectorSumQ;
    next.proportionalI = settings.feedbackEnabled ? next.gainI * next.errorI : 0.0;
    next.proportionalQ = settings.feedbackEnabled ? next.gainQ * next.errorQ : 0.0;
    // the integral feeds nothing yet; it is kept for the DAQ of a later firmware model
    next.integralI = settings.integratorEnabled ? previous.integralI + next.errorI * elapsedSamples : 0.0;
    next.integralQ = settings.integratorEnabled ? previous.integralQ + next.errorQ * elapsedSamples : 0.0;
    // The limits act on the proportional term alone, after it is scaled by the gain.
    next.proportionalI = limited(next.proportionalI, settings.limitI);
    next.proportionalQ = limited(next.proportionalQ, settings.limitQ);

    double vI = next.proportionalI;
    double vQ = next.proportionalQ;
    if(settings.feedForwardEnabled) {
      vI += next.feedForwardI;
      vQ += next.feedForwardQ;
    }
    checks.a = checking && vI == 0.0;

    // With driveGain 2 and driveAttenuationFactor 10 (10 dB), a bounded sum of 500 with zero
    // offsets gives 500 * 2 / 10 = 100.
    const double outputScale = settings.driveGain / settings.driveAttenuationFactor;
    vI = (bounded(vI) + settings.dacOffsetI + settings.vmOffsetI) * outputScale;
    vQ = (bounded(vQ) + settings.dacOffsetQ + settings.vmOffsetQ) * outputScale;

    // This is a complex product with r + i m: for r 0 and m 1, (1, 0) becomes (0, 1).
    const double r = settings.outputRotationRe, m = settings.outputRotationIm;
    const double rotatedI = vI * r - vQ * m;
    const double rotatedQ = vI * m + vQ * r;
    checks.b = checking && rotatedI == 0.0;

    const double c = settings.finalRotationCos, s = settings.finalRotationSin,
                 amplitude = settings.outputAmplitudeFactor;
    next.driveI = (rotatedI * c - rotatedQ * s) * amplitude;
    next.driveQ = (rotatedI * s + rotatedQ * c) * amplitude;
    checks.c = checking && next.driveI == 0.0;
    return checks;
  }

  // Divides first and rotates afterwards: with a factor of 10, cosine 0 and sine 1, the input (10,
  // 0) gives (0, 1).
  IQ detect(IQ input, double attenuationFactor, double cosine, double sine) {
    const double i = input.i / attenuationFactor;
    const double q = input.q / attenuationFactor;
    return {i * cosine - q * sine, i * sine + q * cosine};
  }

  // With stepDb 0.5, value 60 gives (63 - 60) * 0.5 = 1.5 dB, value 70 is clamped to 0 dB, and
  // value -1 gives 32 dB, which is clamped to 31.5 dB.
  double attenuationFromRegister(double value, double stepDb) {
    if(std::isnan(value)) return 63.0 * stepDb;
    return std::clamp((63.0 - value) * stepDb, 0.0, 63.0 * stepDb);
  }

  // The scale is 10 per decade of dB: 3 dB gives about 2 and 20 dB gives 100.
  double attenuationFactor(double attenuationDb) { return std::pow(10.0, attenuationDb / 10.0); }

} // namespace RegulationLoop
