#include "common/ConfigurationKeys.h"
#include "common/ConfigurationLimits.h"
#include "common/ControllerChannel.h"
#include "common/ControllerChannelKernels.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/WakeUpBatch.h>

#include <span>
#include <utility>

ControllerChannel::Computations::Computations(Corvane::ModuleGroup* owner, const std::string& name,
    const std::string& description, Options options, const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())),
  computeAmplitudePhase(options.computeAmplitudePhase), applyBitShift(options.applyBitShift),
  I(this, "I", "digits", pulseLength, "Raw I values", {}), Q(this, "Q", "digits", pulseLength, "Raw Q values", {}),
  table(computeAmplitudePhase ? TableAP(this, ".", "", {}) : TableAP()),
  samplePoints(this, "Samples", "", {}, computeAmplitudePhase),
  // a channel of a controller that never runs (slave and monitoring-only stations) needs no statistics switch
  statisticsEnabled(
      !isDisabled() && appConfig().get<Corvane::Boolean>(ConfigurationKeys::enableControllerChannelStatistics)),
  configuration(this, "/Configuration", "") {
  if(statisticsEnabled) {
    statistics = Statistics(this, "Statistics", "Statistics computed over the full flattop", computeAmplitudePhase);
  }
  // the raw traces are only read: share them with the control system instead of copying them
  I.shareReceivedValues();
  Q.shareReceivedValues();
}

void ControllerChannel::Computations::mainLoop() {
  // The first publication comes before any readAll, so the table is computed here from the inputs'
  // initial values.
  if(computeAmplitudePhase) computeTable();
  while(true) {
    {
      // readers of several outputs (the error monitor takes amplitude and phase) wake once per pulse
      Corvane::WakeUpBatch batch;
      // Samples and statistics read the table before its traces are written destructively below,
      // and the statistics use the validity that computeTable stored.
      publishSamples();
      if(statisticsEnabled) publishStatistics();
      if(computeAmplitudePhase) {
        table.amplitude.writeDestructively();
        table.phase.writeDestructively();
      }
    }
    // A new pulse and the settings are read before the next table is computed, so each publication
    // comes from one pair of traces.
    readAll();
    if(computeAmplitudePhase) computeTable();
  }
}

void ControllerChannel::Computations::computeTable() {
  // With bitScaling 4096, the shift applied and vectorSumBitShift 2, the scale is 4096 / 4 = 1024.
  // I = 3072 and Q = 4096 then give an amplitude of 5120 / 1024 = 5.
  const double scale = ControllerChannelKernels::scale(
      configuration.bitScaling, applyBitShift, static_cast<std::uint32_t>(configuration.vectorSumBitShift));
  ControllerChannelKernels::computeAmplitudePhase(std::as_const(I).value(), std::as_const(Q).value(), scale,
      configuration.zeroPhaseThreshold, std::span<float>(table.amplitude.data(), table.amplitude.size()),
      std::span<float>(table.phase.data(), table.phase.size()));
  // The traces are still filled when the scale is unusable; only their validity tells readers not
  // to use them.
  setAmplitudePhaseValidity(ControllerChannelKernels::isUsableScale(scale) ? Corvane::DataValidity::ok
                                                                           : Corvane::DataValidity::faulty);
}

void ControllerChannel::Computations::publishSamples() {
  samplePoints.update(pulseLength, [this](const GlobalSamplePoints<Samples>::Position& position, Samples& sample) {
    const auto index = position.sampleIndex;
    sample.I = std::as_const(I)[index];
    sample.Q = std::as_const(Q)[index];
    if(computeAmplitudePhase) {
      sample.amplitudePhase.amplitude = table.amplitude[index];
      sample.amplitudePhase.phase = table.phase[index];
    }
  });
}

void ControllerChannel::Computations::publishStatistics() {
  const auto flattop =
      ControllerChannelKernels::flattop(configuration.flattopBeginIndex, configuration.flattopEndIndex, pulseLength);
  // A begin of 100 and an end of 50 give no flat-top. A begin of 10 and an end of 5000 in a
  // 2000-sample pulse give 10 to 1999, which is averaged but marked faulty below.
  if(!flattop) {
    // no flat-top to average over: the last statistics go out again, marked as not belonging to this pulse
    setStatisticsValidity(Corvane::DataValidity::faulty);
    statistics.writeAll();
    return;
  }
  std::span<const float> amplitude, phase;
  if(computeAmplitudePhase) {
    amplitude = std::span<const float>(table.amplitude.data(), table.amplitude.size());
    phase = std::span<const float>(table.phase.data(), table.phase.size());
  }
  const auto result = ControllerChannelKernels::computeStatistics(
      std::as_const(I).value(), std::as_const(Q).value(), amplitude, phase, *flattop);
  statistics.IAverage = result.iAverage;
  statistics.QAverage = result.qAverage;
  if(computeAmplitudePhase) {
    statistics.ap.amplitudeAverage = result.amplitudeAverage;
    statistics.ap.phaseAverage = result.phaseAverage;
    statistics.ap.amplitudeStandardDeviation = result.amplitudeStandardDeviation;
    statistics.ap.phaseStandardDeviation = result.phaseStandardDeviation;
  }
  setStatisticsValidity(flattop->clamped ? Corvane::DataValidity::faulty : Corvane::DataValidity::ok);
  statistics.writeAll();
}

void ControllerChannel::Computations::setAmplitudePhaseValidity(Corvane::DataValidity validity) {
  // setStatisticsValidity reads this value later in the same pulse.
  _amplitudePhaseValidity = validity;
  table.amplitude.setDataValidity(validity);
  table.phase.setDataValidity(validity);
  for(auto& sample : samplePoints.samples) {
    sample.amplitudePhase.amplitude.setDataValidity(validity);
    sample.amplitudePhase.phase.setDataValidity(validity);
  }
}

void ControllerChannel::Computations::setStatisticsValidity(Corvane::DataValidity validity) {
  statistics.IAverage.setDataValidity(validity);
  statistics.QAverage.setDataValidity(validity);
  // amplitude and phase statistics are also faulty while their traces are
  const auto apValidity = _amplitudePhaseValidity == Corvane::DataValidity::faulty ? _amplitudePhaseValidity : validity;
  statistics.ap.amplitudeAverage.setDataValidity(apValidity);
  statistics.ap.phaseAverage.setDataValidity(apValidity);
  statistics.ap.amplitudeStandardDeviation.setDataValidity(apValidity);
  statistics.ap.phaseStandardDeviation.setDataValidity(apValidity);
}
