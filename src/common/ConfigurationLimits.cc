/*
 * Reads each configured count with its range through the config reader, so a value outside the
 * range stops construction with the reader's error. Pulse length and beam regions also pass a
 * reason text. The RF frequency is returned unchecked, and usableRfFrequency judges it on its own.
 */
#include "common/ConfigurationLimits.h"

#include "common/ConfigurationKeys.h"

#include <cmath>

std::uint32_t ConfigurationLimits::adcBoards(const Corvane::ConfigReader& config) {
  return config.getInRange<std::uint32_t>("Configuration/nAdcBoards", 0, maxAdcBoards);
}

std::uint32_t ConfigurationLimits::channels(const Corvane::ConfigReader& config, const std::string& boardName) {
  // The key is built from the board group's name, e.g. "AdcBoard2" gives
  // "Configuration/AdcBoard2/nChannels".
  return config.getInRange<std::uint32_t>("Configuration/" + boardName + "/nChannels", 0, maxChannelsPerBoard);
}

std::uint32_t ConfigurationLimits::pulseLength(const Corvane::ConfigReader& config) {
  return config.getInRange<std::uint32_t>(
      ConfigurationKeys::pulseLength, 1, maxPulseLength, "a pulse has at least one sample");
}

std::uint32_t ConfigurationLimits::sinCosTableSize(const Corvane::ConfigReader& config) {
  return config.getInRange<std::uint32_t>(ConfigurationKeys::nSinCosTableSize, 0, maxSinCosTableSize);
}

std::uint32_t ConfigurationLimits::beamRegions(const Corvane::ConfigReader& config) {
  constexpr const char* key = ConfigurationKeys::nMaxBeamRegions;
  // A missing key gives 1 without any range check, while a present key must lie in 1 ..
  // maxBeamRegions.
  if(!config.getOptional<std::uint32_t>(key)) return 1;
  return config.getInRange<std::uint32_t>(key, 1, maxBeamRegions, "the beam-based feedback has at least one region");
}

double ConfigurationLimits::rfFrequency(const Corvane::ConfigReader& config) {
  return config.get<double>(ConfigurationKeys::rfFrequency);
}

bool ConfigurationLimits::usableRfFrequency(double megahertz) {
  // written as "at least" so that NaN fails as well
  return std::isfinite(megahertz) && megahertz >= minRfFrequency;
}
