#include "acquisition/AdcChannel.h"

#include <Corvane/Time.h>

#include <chrono>
#include <optional>

void AdcChannel::Delay::mainLoop() {
  std::optional<std::int32_t> lastValid;
  while(true) {
    std::int32_t requested = delay;
    std::string reason;
    if(requested < 0 || requested > 255) {
      // The firmware takes the delay modulo 256: a wrapped value would delay by something nobody asked for.
      reason = "ADC FIFO delay " + std::to_string(requested) + " for " + delay.getName() +
          " refused: it must lie within 0 to 255; ";
      // the variable shows what the firmware holds; a delay restored at start gives way to the start delay 0
      reason += lastValid ? "the firmware keeps the delay " + std::to_string(*lastValid)
                          : std::string("the firmware takes the start delay 0");
      reason += ", to which the delay is set back";
      requested = lastValid.value_or(0);
      delay.setBack(requested, reason);
      logger(Corvane::Logger::Severity::warning, "AdcChannel::Delay") << reason;
    }
    if(reason.empty()) delay.acceptRequest();
    if(reason.empty() || !lastValid) {
      adcFifoDelay.setAndWrite(static_cast<std::uint8_t>(requested));
      lastValid = requested;
      message.writeIfDifferent(reason);
      adcFifoReset.setAndWrite(true);
      Corvane::sleepFor(std::chrono::milliseconds(1));
      adcFifoReset.setAndWrite(false);
    }
    else {
      message.setAndWrite(reason);
    }
    delay.read();
  }
}
