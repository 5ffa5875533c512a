// What the operator page shows of the station first, before any variable is chosen: whether it is
// ready and why not, the RF and automation state, the field against its set point, interlocks and
// the boards' health, the pulses and the last event. Items of modules that the configuration leaves
// out (the automation, the phase setter) are left out by the control system.
#pragma once

#include <Corvane/Overview.h>

#include <cstdint>

class StationOverview {
 public:
  /// The overview of a station with `nAdcBoards` ADC boards, for Corvane::ControlSystem::setOverview.
  static Corvane::Overview sections(std::uint32_t nAdcBoards);
};
