/*
 * Turns a channel's filter request into the five firmware coefficients. design() picks the shape
 * by type and checks only the inputs that shape uses. It then computes the bilinear-transform
 * coefficients and refuses a set with any value that is not finite. Each refusal carries its
 * reason and no coefficients.
 */
#include "common/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace FilterDesign {

  namespace {

    constexpr double pi = 3.141592653589793;
    constexpr double sqrt2 = 1.4142135623730951;

    std::string describe(const char* what, double value, const char* rule, double limit = 0.0) {
      std::ostringstream text;
      text.precision(17);
      text << what << " " << value << " kHz " << rule;
      if(limit != 0.0) text << " (" << limit << " kHz)";
      return text.str();
    }

    /// Empty when the frequency is usable, else why not.
    std::string checkFrequency(double frequency, double samplingFrequency) {
      // NaN fails every comparison, so these negated tests refuse it along with zero, negative and
      // infinite values.
      if(!std::isfinite(samplingFrequency) || !(samplingFrequency > 0.0)) {
        return describe("sampling frequency", samplingFrequency, "is not a positive finite value");
      }
      if(!(frequency > 0.0) || !(frequency < 0.5 * samplingFrequency)) {
        return describe(
            "frequency", frequency, "is outside 0 < f < half the sampling frequency", 0.5 * samplingFrequency);
      }
      return {};
    }

    /// Bilinear-transform constant pre-warped at the frequency.
    double prewarp(double frequency, double samplingFrequency) {
      // The frequency check keeps pi x f / fs inside (0, pi/2), so k is positive and finite; f =
      // fs/4 gives k = 1.
      return 1.0 / std::tan(pi * frequency / samplingFrequency);
    }

    Coefficients notch(double frequency, double bandwidth, double samplingFrequency) {
      const double k = prewarp(frequency, samplingFrequency);
      const double k2 = k * k;
      // q is half the frequency over the bandwidth: 100 kHz and 50 kHz give q = 1, and with k = 1
      // this gives norm 3, a0 = 0, a1 = 1/3 and b0 = b2 = 2/3.
      const double q = 0.5 * frequency / bandwidth;
      const double norm = q * k2 + k + q;
      const double a0 = -2.0 * q * (k2 - 1.0) / norm;
      const double a1 = (q * k2 - k + q) / norm;
      const double b0 = q * (k2 + 1.0) / norm;
      return {a0, a1, b0, a0, b0};
    }

    Coefficients lowPass(double frequency, double samplingFrequency) {
      const double k = prewarp(frequency, samplingFrequency);
      const double k2 = k * k;
      // At k = 1, norm = 2 + sqrt2, a0 = 0, a1 ≈ 0.172 and b ≈ 0.293, 0.586, 0.293; the b's and 1
      // + a0 + a1 both sum to 4/norm, so the gain at DC is 1.
      const double norm = k2 + sqrt2 * k + 1.0;
      const double a0 = -2.0 * (k2 - 1.0) / norm;
      const double a1 = (k2 - sqrt2 * k + 1.0) / norm;
      return {a0, a1, 1.0 / norm, 2.0 / norm, 1.0 / norm};
    }

    Design accept(const Coefficients& coefficients) {
      // A tiny bandwidth can overflow q to infinity, which the input checks let through; the
      // result is caught here.
      if(!std::all_of(coefficients.begin(), coefficients.end(), [](double c) { return std::isfinite(c); })) {
        return {std::nullopt, "the design gives coefficients that are not finite"};
      }
      return {coefficients, {}};
    }

  } // namespace

  Design design(int32_t type, double frequency, double bandwidth, double samplingFrequency) {
    switch(type) {
      case static_cast<int32_t>(FilterType::none):
        return {passThrough, {}};
      case static_cast<int32_t>(FilterType::notch): {
        if(auto refusal = checkFrequency(frequency, samplingFrequency); !refusal.empty()) return {{}, refusal};
        if(!(bandwidth > 0.0) || !std::isfinite(bandwidth)) {
          return {std::nullopt, describe("bandwidth", bandwidth, "is not a positive finite value")};
        }
        return accept(notch(frequency, bandwidth, samplingFrequency));
      }
      case static_cast<int32_t>(FilterType::lowPass): {
        if(auto refusal = checkFrequency(frequency, samplingFrequency); !refusal.empty()) return {{}, refusal};
        return accept(lowPass(frequency, samplingFrequency));
      }
      // Type 3 and every number that names no type land here and block the signal.
      default:
        return {blocked, {}};
    }
  }

} // namespace FilterDesign
