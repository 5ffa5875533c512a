/*
 * Estimates the complex gain from the vector modulator's drive to the forward vector sum and
 * steers the output calibration to hold it at a stored reference. On each trigger, integrate adds
 * the gain of every sample in the averaging window. After the averaged triggers, computeAverage
 * divides by the sample count and publishes magnitude, phase and deviation. compute then uses that
 * average, so it must follow computeAverage. storeReference freezes the current average as the
 * target.
 */
#include "adaptive/ovc/ForwardAlgo.h"

#include "adaptive/ovc/OVCMain.h"

#include <llrf/Phase.h>

#include <cmath>
#include <numbers>

namespace OutputVectorCorrection::ClosedLoopAlgorithm {

  namespace {
    // Converts the radians from std::arg into the degrees used by the calibration angle.
    constexpr double toDegrees = 180.0 / std::numbers::pi;
    // Magnitudes below this count as no signal; the checks are negated so that NaN also fails
    // them.
    constexpr double smallestAmplification = 1e-6;
  } // namespace

  ForwardAlgo::ForwardAlgo(
      Corvane::Module* owner, OVCMain& ovc, const std::string& name, const std::string& description)
  : ClosedLoopSubAlgo<SubAlgoAW>(owner, ovc, name, description),
    referencePoint(this, "ReferencePoint", "Reference point for the forward OVC") {}

  void ForwardAlgo::integrate() {
    // A new round starts here because computeAverage leaves the sum holding the last average and
    // zeroes the count.
    if(sampleCount == 0) _amplificationSum = 0.0;
    const auto& c = ovc->controller;
    const double scale = c.output.calibration.scale;
    const double angle = c.output.calibration.angle * std::numbers::pi / 180.0;
    const std::uint32_t start = averagingWindow.startIndex;
    const std::uint32_t end = averagingWindow.endIndex;
    // An empty window adds nothing, so a round of only such triggers averages 0/0 and compute then
    // stops on the NaN delta.
    if(end < start) return;
    const auto offsetI = static_cast<double>(c.vectorModulator.dacOffset.I.value());
    const auto offsetQ = static_cast<double>(c.vectorModulator.dacOffset.Q.value());
    const bool invertQ = c.vectorModulator.qSign;
    const std::complex<double> rotation{std::cos(angle), std::sin(angle)};
    const double bitScaling = ovc->configuration.bitScaling;
    const auto& total = c.output.total.daq;
    const auto& forwardSum = ovc->forwardVectorSum;
    for(std::uint32_t k = start; k <= end; ++k) {
      double q = total.Q[k] - offsetQ;
      if(invertQ) q = -q;
      // Undoes the calibration to recover the drive: offsets removed, Q sign applied, divided by
      // scale, rotated by the angle.
      const std::complex<double> drive = std::complex<double>{total.I[k] - offsetI, q} / scale * rotation;
      std::complex<double> forward{forwardSum.I[k], forwardSum.Q[k]};
      // On a master the slave crate's latest share joins this station's own forward sum.
      if(ovc->isMaster) forward += std::complex<double>{forwardSum.fromSlave.I[k], forwardSum.fromSlave.Q[k]};
      forward *= bitScaling;
      _amplificationSum += forward / drive;
    }
    // Counted in 64 bits, so a window of 0 to UINT32_MAX still gives UINT32_MAX+1.
    sampleCount += std::uint64_t{end} - start + 1;
  }

  void ForwardAlgo::computeAverage() {
    _amplificationAverage = _amplificationSum / static_cast<double>(sampleCount);
    _amplificationSum = _amplificationAverage;
    sampleCount = 0;
    amplification = std::abs(_amplificationAverage);
    phaseDifference = std::arg(_amplificationAverage) * toDegrees;
    // Relative size of the change: reference 2, average 2.2 gives 0.1.
    delta = std::abs(_amplificationAverage / referencePoint.reference - 1.0);
    amplification.write();
    phaseDifference.write();
    delta.write();
  }

  void ForwardAlgo::storeReference() {
    referencePoint.reference = _amplificationAverage;
    referencePoint.amplification = amplification.value();
    referencePoint.phaseDifference = phaseDifference.value();
    referencePoint.writeAll(false);
  }

  void ForwardAlgo::compute() {
    if(!isEnabled()) return;
    if(std::isnan(delta)) {
      ovc->setError("Ratio dAmplitude is NaN", Corvane::StatusOutput::WARNING);
      return;
    }
    // referencePoint.amplification stays below the threshold until storeReference has written a
    // nonzero magnitude.
    if(!(referencePoint.amplification >= smallestAmplification)) {
      ovc->setError("Error: store reference point first!", Corvane::StatusOutput::WARNING);
      return;
    }
    if(std::abs(_amplificationAverage) < smallestAmplification) {
      ovc->setError("Error: Zero amplification, no forward signal?", Corvane::StatusOutput::WARNING);
      return;
    }
    const auto& reference = referencePoint.reference;
    // Gain-weighted relative amplitude error: average 1.1, reference 1.0, gain 0.5 gives g 0.05,
    // so the scale is multiplied by 0.95.
    const double g = (std::abs(_amplificationAverage) / std::abs(reference) - 1.0) * gain;
    auto& calibration = ovc->controller.output.calibration;
    calibration.scale = calibration.scale * (1.0 - g);
    // Phase error in degrees times gain: average 10°, reference 4°, gain 0.5 passes +3° to
    // rotatedPhase.
    calibration.angle = llrf::rotatedPhase(
        calibration.angle, (std::arg(_amplificationAverage) - std::arg(reference)) * toDegrees * gain);
  }

} // namespace OutputVectorCorrection::ClosedLoopAlgorithm
