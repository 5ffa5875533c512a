// The station benchmark's measurement: a step at the facility rate (10 Hz), then steps at rising
// rates until one loses data, then a narrowing of the limit; every step printed as a row. With
// Channel Access clients, a step holds only when every client also received the update of every
// array it monitors for every pulse.
#pragma once

#include "CaClientFleet.h"
#include "PulseDriver.h"

#include <Corvane/ControlSystem.h>

#include <cstdint>
#include <map>
#include <optional>

namespace stationbench {

  struct StepResult {
    RunResult run;
    std::optional<CaStepFigures> clients;
    std::uint64_t bytesPerPulse{0}; ///< bytes of the numeric values published per pulse
    bool sustained() const { return run.sustained() && (!clients || clients->lostNothing()); }
  };

  struct SearchResult {
    StepResult facility;
    StepResult best; ///< at the highest sustained rate (the facility step when none held)
    double good{0.}, bad{0.}; ///< highest rate that held, lowest that did not (0: none)
    std::map<double, StepResult> steps; ///< every step by its rate
  };

  constexpr double facilityRate = 10.;

  /// Runs the steps of `secondsPerStep` each (the facility step twice as long); `fixedRate` > 0 runs one
  /// step at that rate after the facility step instead of the search. `fleet` may be null.
  SearchResult searchRate(
      PulseDriver& driver, Corvane::ControlSystem& cs, double secondsPerStep, double fixedRate, CaClientFleet* fleet);

  /// One step at the facility rate (twice `secondsPerStep` long), printed as a row; `fleet` may be null.
  StepResult runFacilityStep(
      PulseDriver& driver, Corvane::ControlSystem& cs, double secondsPerStep, CaClientFleet* fleet);

  void printStepHeader(bool withClients);
  void printStep(const char* label, const StepResult& step);

} // namespace stationbench
