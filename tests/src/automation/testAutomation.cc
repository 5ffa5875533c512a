// The automation's state machine with the interlock detection and the controller's enables: the off state at
// start, refused requests and the error state, manual mode, and the waits that a switch-off request or an
// interlock ends.
#include "AutomationStation.h"

#include <gtest/gtest.h>

#include <utility>

using namespace automationtest;

namespace {

  using Request = Automation::Main::MODE_REQUEST;
  using Mode = Automation::Main::CURRENT_MODE;

  template<class Main = Automation::Main>
  struct Station : RunningAutomation<Main> {
    Station() { this->start(); }
    void request(Request r) { this->template write<std::int32_t>(requestMode, static_cast<std::int32_t>(r)); }
    void request(std::int32_t r) { this->template write<std::int32_t>(requestMode, r); }
    std::string message() { return this->template read<std::string>(errorMessage); }
    /// The controller's feed-forward switch as the board gets it.
    bool feedForwardOnBoard() { return this->template read<Boolean>("/Controller/FeedForward/enable_actual"); }
  };

  TEST(Automation, StartsInTheOffStateWithTheControllerOff) {
    Station station;
    EXPECT_EQ(station.mode(), Mode::OFF);
    EXPECT_EQ(station.message(), "");
    EXPECT_EQ(station.logged("Switching RF off..."), 1u);
    EXPECT_EQ(station.logged("RF switched off."), 1u);
    const std::string cascade = "/Controller/Output/Calibration/CascadeInputAutomation/";
    EXPECT_EQ(station.read<double>(cascade + "scale"), 1.0);
    EXPECT_EQ(station.read<double>(cascade + "angle"), 0.0);
    EXPECT_EQ(station.read<std::int32_t>(cascade + "enable"), 0);
    EXPECT_EQ(station.read<std::int32_t>("/Controller/PulseShape/cwMode"), 0);
    EXPECT_FALSE(station.read<Boolean>(feedForward));
    EXPECT_FALSE(station.read<Boolean>(interlock + "enable"));
    // the off state hands the operator's DAC offsets to the controller on every update
    station.write<std::int32_t>("/Automation/VectorModulator/DacOffset/Q", -12);
    EXPECT_EQ(station.read<std::int32_t>("/Controller/VectorModulator/DacOffset/Q"), -12);
  }

  TEST(Automation, AnUnknownRequestEndsInTheErrorStateUntilTheErrorIsCleared) {
    for(std::int32_t request : {2, 6, 0, -1, 8}) {
      SCOPED_TRACE(request);
      Station station;
      station.request(request);
      EXPECT_EQ(station.mode(), Mode::ERROR);
      EXPECT_EQ(station.message(), "Unknown mode requested: " + std::to_string(request));
      EXPECT_EQ(station.logged("Entering error state: Unknown mode requested: " + std::to_string(request)), 1u);
      // only the request to clear the error leaves it
      station.request(Request::SWITCH_OFF);
      station.trigger();
      EXPECT_EQ(station.mode(), Mode::ERROR);
      station.request(Request::CLEAR_ERROR);
      EXPECT_EQ(station.mode(), Mode::OFF);
      EXPECT_EQ(station.message(), "");
      EXPECT_EQ(station.logged("Error state cleared"), 1u);
    }
  }

  TEST(Automation, ARequestToClearAnErrorWhileOffIsAnErrorThatClearsAtTheNextUpdate) {
    Station station;
    const auto messagesBefore = station.test.updateCount(errorMessage);
    station.request(Request::CLEAR_ERROR);
    // the request already holds 4, so the next update clears it: the interlock detection's answer to the reset
    // request that the switch-off at the entry sent
    EXPECT_EQ(station.logged("Entering error state: Unknown mode requested: 4"), 1u);
    EXPECT_EQ(station.logged("Error state cleared"), 1u);
    EXPECT_EQ(station.test.updateCount(errorMessage), messagesBefore + 2);
    EXPECT_EQ(station.mode(), Mode::OFF);
    EXPECT_EQ(station.message(), "");
    // back in the off state, which a repeated switch-off request runs again
    const auto offBefore = station.logged("RF switched off.");
    station.request(Request::SWITCH_OFF);
    EXPECT_EQ(station.logged("RF switched off."), offBefore + 1);
  }

  TEST(Automation, ManualModePassesTheOperatorSettingsThroughToTheController) {
    Station station;
    station.test.writeScalar<Boolean>("/Automation/FeedForward/enable", Boolean(true));
    station.test.writeScalar<double>("/Automation/SetPoint/phase", 30.0);
    station.request(Request::MANUAL);
    EXPECT_EQ(station.mode(), Mode::MANUAL);
    // settings at hand pass at the entry, except the enables, which start off
    EXPECT_EQ(station.read<double>("/Controller/SetPoint/phase"), 30.0);
    EXPECT_FALSE(station.feedForwardOnBoard());

    station.write("/Automation/FeedForward/enable", Boolean(true));
    EXPECT_TRUE(station.read<Boolean>(feedForward));
    EXPECT_TRUE(station.feedForwardOnBoard());
    station.write("/Automation/FeedBack/enable", Boolean(true));
    EXPECT_TRUE(station.read<Boolean>(feedBack));
    station.write("/Automation/SetPoint/amplitude", 12.5);
    EXPECT_EQ(station.read<double>("/Controller/SetPoint/amplitude"), 12.5);
    station.write("/Automation/FeedBack/Gain/magnitude", 40.0);
    EXPECT_EQ(station.read<double>("/Controller/FeedBack/Gain/magnitude"), 40.0);
    station.write<std::int32_t>("/Automation/PulseShape/cwMode", 1);
    EXPECT_EQ(station.read<std::int32_t>("/Controller/PulseShape/cwMode"), 1);
    station.test.writeScalar<std::int32_t>("/Automation/VectorModulator/DacOffset/Q", 7);
    station.write<std::int32_t>("/Automation/VectorModulator/DacOffset/I", -5);
    EXPECT_EQ(station.read<std::int32_t>("/Controller/VectorModulator/DacOffset/I"), -5);
    EXPECT_EQ(station.read<std::int32_t>("/Controller/VectorModulator/DacOffset/Q"), 7);
    // the phase passes as its angle, folded into one turn; one that names no angle (as a settings file could hold
    // it, the control system refuses it at the write) is not passed on
    for(const auto& [written, passed] : {std::pair{-190.0, 170.0}, std::pair{540.0, 180.0}, std::pair{1e17, -80.0},
            std::pair{1e30, -80.0}}) {
      station.write("/Automation/SetPoint/phase", written);
      EXPECT_EQ(station.read<double>("/Controller/SetPoint/phase"), passed) << written;
    }
    EXPECT_EQ(station.log.warningsContaining("SetPoint/phase must be a finite angle").size(), 1u);

    // other requests change nothing
    station.request(Request::RAMPUP);
    EXPECT_EQ(station.mode(), Mode::MANUAL);
    EXPECT_EQ(station.message(), "");
  }

  TEST(Automation, ManualModeRefusesToSwitchOffWhileRFIsOn) {
    Station station;
    station.request(Request::MANUAL);
    station.write("/Automation/FeedForward/enable", Boolean(true));
    station.request(Request::SWITCH_OFF);
    EXPECT_EQ(station.mode(), Mode::MANUAL);
    EXPECT_EQ(station.logged("*** Cannot switch off manual mode, since RF is still on."), 1u);
    EXPECT_TRUE(station.feedForwardOnBoard());
    // switching feed-forward off does not end the mode by itself; a second request does
    station.write("/Automation/FeedForward/enable", Boolean(false));
    EXPECT_EQ(station.mode(), Mode::MANUAL);
    EXPECT_FALSE(station.feedForwardOnBoard());
    station.request(Request::SWITCH_OFF);
    EXPECT_EQ(station.mode(), Mode::OFF);
    EXPECT_EQ(station.read<std::int32_t>("/Controller/PulseShape/cwMode"), 0);
  }

  TEST(Automation, AnInterlockInManualModeDropsTheControllerEnablesButNotTheMode) {
    Station station;
    station.request(Request::MANUAL);
    station.write("/Automation/FeedForward/enable", Boolean(true));
    station.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 2);
    station.write<float>(amplitude, 1.0F);
    EXPECT_TRUE(station.read<Boolean>(interlock + "interlockDetected"));
    EXPECT_FALSE(station.feedForwardOnBoard());
    EXPECT_EQ(station.mode(), Mode::MANUAL);
    EXPECT_EQ(station.message(), "");
  }

  /// A state that, like the ramp-up, switches feed-forward on and then waits for the vector sum's statistics.
  class WaitingForTraces : public Automation::Main {
   public:
    using Automation::Main::Main;
    void mainLoop() override {
      startStateMachine();
      dispatch(); // the off state, until the first request
      interlockDetection.feedForward.enable.setAndWrite(true);
      waitForUpdatesOrAbort({controller.vectorSum.daq.statistics.IAverage.getId(),
          controller.vectorSum.daq.statistics.QAverage.getId()});
      while(true) dispatch();
    }
  };

  TEST(Automation, AWaitForTracesActsOnASwitchOffRequestAndOnAnInterlock) {
    for(bool byInterlock : {false, true}) {
      SCOPED_TRACE(byInterlock ? "interlock" : "switch-off request");
      Station<WaitingForTraces> station;
      station.request(Request::RAMPUP);
      ASSERT_TRUE(station.feedForwardOnBoard());
      // one of the two traces comes, then none: triggers alone do not end the wait
      station.write<float>("/Controller/VectorSum/DAQ/Statistics/IAverage", 1.0F);
      station.trigger();
      station.trigger();
      ASSERT_TRUE(station.feedForwardOnBoard());
      if(byInterlock) {
        station.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 2);
        station.write<float>(amplitude, 1.0F);
        EXPECT_EQ(station.mode(), Mode::ERROR);
        EXPECT_EQ(station.message(), "Zero VS amplitude detected. Interlock tripped?");
      }
      else {
        station.request(Request::SWITCH_OFF);
        EXPECT_EQ(station.mode(), Mode::OFF);
      }
      EXPECT_FALSE(station.feedForwardOnBoard());
      EXPECT_FALSE(station.read<Boolean>(interlock + "FeedForward/enable"));
    }
  }

  TEST(Automation, TheRampUpArmsTheInterlockDetectionThreeMeasurementsAfterTheCWTablesReachedTheBoard) {
    Station station;
    station.write("/Automation/Rampup/initialSetpoint", 2.0);
    station.write("/Automation/Rampup/allowedAmplitudeExcess", 1.0);
    station.write(interlock + "threshold", 1.0);
    station.request(Request::RAMPUP);
    for(int i = 0; i < 9; ++i) station.trigger(); // the drive goes on: five triggers, then the pulses in flight
    station.write<float>(amplitude, 2.0F);        // the initial set point's field: CW mode
    ASSERT_EQ(station.read<std::int32_t>("/Controller/PulseShape/cwMode"), 1);
    ASSERT_TRUE(station.feedForwardOnBoard());
    // measurements still queued from pulses before the switch, however many a busy machine reads late, count not
    for(int i = 0; i < 5; ++i) {
      station.write<float>(amplitude, 0.0F);
      EXPECT_FALSE(station.read<Boolean>(interlock + "enable")) << "queued measurement " << i;
    }
    station.trigger(); // the pulses in flight while the CW tables went to the board
    station.trigger();
    // at the pulse's first sample the first pulse with the CW tables shows no field: no interlock
    for(int i = 0; i < 2; ++i) {
      station.write<float>(amplitude, 0.0F);
      EXPECT_FALSE(station.read<Boolean>(interlock + "enable")) << "measurement " << i;
    }
    station.write<float>(amplitude, 2.0F);
    EXPECT_TRUE(station.read<Boolean>(interlock + "enable"));
    EXPECT_FALSE(station.read<Boolean>(interlock + "interlockDetected"));
    EXPECT_TRUE(station.feedForwardOnBoard());
    // armed, a vector sum below the threshold is an interlock
    station.write<float>(amplitude, 0.5F);
    EXPECT_TRUE(station.read<Boolean>(interlock + "interlockDetected"));
    EXPECT_FALSE(station.feedForwardOnBoard());
  }

} // namespace
