/*
 * Builds one ADC input channel group and its four modules; only the calibration gets the sin/cos
 * table settings.
 */
#include "acquisition/AdcChannel.h"

// The computations receive the member this->channel, which is the number already cut to 32 bits:
// that member is declared before them and so is initialised first.
AdcChannel::AdcChannel(Corvane::ModuleGroup* owner, const std::string& description, std::uint64_t channel,
    std::uint32_t nSinCosTableSize, double phaseStep, double sinSign)
: Corvane::ModuleGroup(owner, "Channel" + std::to_string(channel), description),
  channel(static_cast<std::uint32_t>(channel)),
  calibration(this, "Calibration", "Calibration",
      {.tableSize = nSinCosTableSize, .phaseStep = phaseStep, .sinSign = sinSign, .cascade = false}),
  filter(this, "Filter", "Filter settings", {}),
  delayModule(this, ".", "ADC FIFO delay", {}),
  computations(this, ".", "Compute power and extract sample values from ADC channel data", this->channel, {}) {}
