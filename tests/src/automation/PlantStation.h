// A station whose automation ramps up on the cavity plant: the operators' ramp-up and CW settings as the tests of
// the ramp-up, of CW mode and of the bounded steps start from, and the same station ramped up into CW mode.
#pragma once

#include "AutomationStation.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace automationtest {

  using Request = Automation::Main::MODE_REQUEST;
  using Mode = Automation::Main::CURRENT_MODE;

  inline const std::string rampup = "/Automation/Rampup/";
  inline const std::string cascade = "/Controller/Output/Calibration/CascadeInputAutomation/";
  inline const std::string errorAverage = "/Controller/Error/DAQ/Statistics/amplitudeAverage";
  inline constexpr double allowedError = 0.5;
  inline constexpr double targetError = 0.05;

  struct Ramp {
    std::uint32_t type;
    std::uint32_t rerunDuringRamping;
    double rampGain{5.0};
    /// Triggers by which the plant's traces come late.
    std::size_t lag{0};
  };

  struct PlantStation : RunningAutomationWithPlant {
    explicit PlantStation(const Ramp& ramp) {
      app.plant.lag = ramp.lag;
      start();
      write("/Automation/SetPoint/amplitude", 20.0);
      write("/Automation/SetPoint/phase", 30.0);
      write("/Automation/FeedBack/Gain/magnitude", 20.0);
      set(rampup + "initialSetpoint", 2.0);
      set(rampup + "allowedAmplitudeExcess", 1.0);
      set(rampup + "allowedError", allowedError);
      set(rampup + "gain", ramp.rampGain);
      set(rampup + "stepsizeSetpoint", 3.0);
      set(rampup + "stepsizeGain", 2.0);
      set(rampup + "type", ramp.type);
      set(rampup + "OVC/rateScale", 0.2);
      set(rampup + "OVC/ratePhase", 10.0);
      set(rampup + "OVC/maxIterations", std::uint32_t{20});
      set(rampup + "OVC/targetError", targetError);
      set(rampup + "OVC/rerunDuringRamping", ramp.rerunDuringRamping);
      set(rampup + "OVC/maxScale", 2.0);
      set(rampup + "OVC/minScale", 0.5);
      set("/Automation/Ramp/amplitudeStep", 0.1);
      set("/Automation/Ramp/phaseStep", 1.0);
    }
    /// A parameter the automation polls.
    template<class T>
    void set(const std::string& path, T value) {
      test.writeScalar<T>(path, value);
    }
    void request(Request r) { write<std::int32_t>(requestMode, static_cast<std::int32_t>(r)); }
    /// Triggers until the automation shows `wanted` (at most `limit` triggers).
    bool triggerUntil(Mode wanted, int limit = 200) {
      for(int i = 0; i < limit && mode() != wanted; ++i) trigger();
      return mode() == wanted;
    }
    bool onBoard(const std::string& controllerSwitch) {
      return read<Boolean>("/Controller/" + controllerSwitch + "/enable_actual");
    }
    double setPoint() { return read<double>("/Controller/SetPoint/amplitude"); }
  };

  /// A station ramped up into continuous-wave operation.
  struct RunningCW : PlantStation {
    RunningCW() : PlantStation(Ramp{1, 0}) {
      request(Request::RAMPUP);
      EXPECT_TRUE(triggerUntil(Mode::CW_AUTO));
    }
  };

} // namespace automationtest
