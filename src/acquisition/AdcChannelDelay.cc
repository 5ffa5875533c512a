#include "acquisition/AdcChannel.h"

#include <Corvane/Time.h>

#include <chrono>
#include <optional>

void AdcChannel::Delay::mainLoop() {
  std::optional<std::int32_t> lastValid;
  while(true) {
    const std::int32_t requested = delay;
    if(requested >= 0 && requested <= 255) {
      adcFifoDelay.setAndWrite(static_cast<std::uint8_t>(requested));
      lastValid = requested;
      message.writeIfDifferent("");
      adcFifoReset.setAndWrite(true);
      Corvane::sleepFor(std::chrono::milliseconds(1));
      adcFifoReset.setAndWrite(false);
    }
    else {
      // The firmware takes the delay modulo 256: a wrapped value would delay by something nobody asked for.
      std::string reason = "ADC FIFO delay " + std::to_string(requested) + " for " + delay.getName() +
          " refused: it must lie within 0 to 255; ";
      if(lastValid) {
        // the variable shows what the firmware holds
        reason += "the firmware keeps the delay " + std::to_string(*lastValid) + ", to which the delay is set back";
        delay.setAndWrite(*lastValid);
        delay.explainSetBack(reason);
      }
      else {
        reason += "the firmware keeps its delay";
      }
      logger(Corvane::Logger::Severity::warning, "AdcChannel::Delay") << reason;
      message.setAndWrite(reason);
    }
    delay.read();
  }
}
