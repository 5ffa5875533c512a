// The automation's ramp-up into continuous-wave operation and its automatic CW mode, on a cavity plant whose
// drive path is off by a scale and a rotation that the automation's output vector correction has to find.
#include "PlantStation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace automationtest;

namespace {

  TEST(AutomationRampUp, ReachesTheSetPointWithTheErrorBelowTheAllowedErrorThenHoldsItInCWMode) {
    for(const auto& ramp : {Ramp{0, 0}, Ramp{1, 0}, Ramp{1, 1}, Ramp{1, 3}}) {
      SCOPED_TRACE("type " + std::to_string(ramp.type) + ", rerun " + std::to_string(ramp.rerunDuringRamping));
      PlantStation station(ramp);
      station.request(Request::RAMPUP);
      EXPECT_EQ(station.mode(), Mode::RAMPUP);
      // ASSERT_TRUE returns from the whole test function, so a ramp-up that never reaches CW_AUTO
      // also skips the ramp configurations after it in the list.
      ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO));
      // Counting the log entries checks that the activation message appears exactly once per
      // ramp-up, not once per trigger spent in CW_AUTO.
      EXPECT_EQ(station.logged("CW auto mode activated."), 1u);
      // Exact equality: the set-point ramp must land on the target 20 itself, with no rounding
      // left from its steps.
      EXPECT_EQ(station.setPoint(), 20.0);
      EXPECT_EQ(station.read<double>("/Controller/SetPoint/phase"), 30.0);
      EXPECT_EQ(station.read<double>("/Controller/FeedBack/Gain/magnitude"), 20.0);
      EXPECT_TRUE(station.onBoard("FeedForward"));
      EXPECT_TRUE(station.onBoard("FeedBack"));
      EXPECT_EQ(station.read<std::int32_t>("/Controller/PulseShape/cwMode"), 1);
      EXPECT_TRUE(station.read<Boolean>(interlock + "enable"));
      // the correction found the drive path's scale and rotation (0.85 and 15 deg)
      EXPECT_EQ(station.read<std::int32_t>(cascade + "enable"), 1);
      // The plant's drive path scales by 0.85 and rotates by 15 deg, so the correction must cancel
      // both: scale 1/0.85 ≈ 1.176 within 0.01 and angle -15 within 0.5 deg.
      EXPECT_NEAR(station.read<double>(cascade + "scale"), 1.0 / 0.85, 0.01);
      EXPECT_NEAR(station.read<double>(cascade + "angle"), -15.0, 0.5);
      // One more trigger in CW_AUTO, so the error average is read from a pulse taken after the
      // mode change.
      station.trigger();
      // Both bounds are checked: the ramp's allowed error and the correction's target error.
      EXPECT_LT(station.read<float>(errorAverage), allowedError);
      EXPECT_LT(station.read<float>(errorAverage), targetError);
      EXPECT_EQ(station.mode(), Mode::CW_AUTO);
      EXPECT_EQ(station.read<std::string>(errorMessage), "");
    }
  }

  TEST(AutomationRampUp, OnABusyMachineTheCorrectionsAndChecksMeasureOnlyPulsesAfterTheirWrites) {
    // traces read up to three triggers late (the length of a consumer's queue): a correction step taken on the
    // pulses before the last one would overshoot, and a check would pass on a pulse before the step it checks
    for(std::size_t lag : {1u, 2u, 3u}) {
      // The fourth Ramp field is the lag in triggers, here 1 to 3; the third is 5.0 in both
      // configurations.
      for(const auto& ramp : {Ramp{0, 0, 5.0, lag}, Ramp{1, 3, 5.0, lag}}) {
        SCOPED_TRACE("lag " + std::to_string(lag) + ", type " + std::to_string(ramp.type));
        PlantStation station(ramp);
        station.request(Request::RAMPUP);
        // The lag makes each measurement take longer, so up to 400 triggers are allowed; on
        // failure the automation's error message is printed.
        ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO, 400)) << station.read<std::string>(errorMessage);
        EXPECT_NEAR(station.read<double>(cascade + "scale"), 1.0 / 0.85, 0.01);
        EXPECT_NEAR(station.read<double>(cascade + "angle"), -15.0, 0.5);
        // Runs lag + 1 triggers, e.g. 4 for lag 3, so the averaged error comes from pulses
        // measured after the last correction write.
        for(std::size_t i = 0; i <= lag; ++i) station.trigger();
        EXPECT_LT(station.read<float>(errorAverage), targetError);
      }
    }
  }

  TEST(AutomationRampUp, AGainOfZeroInTheClosedLoopCorrectionEndsInTheErrorStateWithRFOff) {
    // the initial gain ramp ends at a gain of 0 before the corrections during the ramp; ramp-up type 2 never
    // ramps a gain before its correction after the set-point ramp
    for(const auto& ramp : {Ramp{1, 1, 0.0}, Ramp{2, 2}}) {
      SCOPED_TRACE("type " + std::to_string(ramp.type));
      PlantStation station(ramp);
      station.request(Request::RAMPUP);
      // With a gain of 0 the ramp-up must stop in ERROR instead of running the correction.
      ASSERT_TRUE(station.triggerUntil(Mode::ERROR));
      EXPECT_EQ(station.read<std::string>(errorMessage),
          "Output vector correction in closed loop needs a finite non-zero gain.");
      EXPECT_FALSE(station.onBoard("FeedForward"));
      EXPECT_FALSE(station.onBoard("FeedBack"));
      // Nothing was driven or corrected: the set point is still 0, and the cascade stays disabled
      // with scale 1.0.
      EXPECT_EQ(station.setPoint(), 0.0);
      EXPECT_EQ(station.read<double>(cascade + "scale"), 1.0);
      EXPECT_EQ(station.read<std::int32_t>(cascade + "enable"), 0);
    }
  }

  TEST(AutomationRampUp, ARampThatCannotGoOnEndsInTheErrorStateWithItsReason) {
    struct Case {
      std::string parameter;
      double value;
      std::string message;
    };
    // Each case sets one parameter before the ramp-up and expects exactly the error text that
    // parameter causes.
    const Case cases[] = {
        {"allowedAmplitudeExcess", -1.0, "Vector sum amplitude too large, check calibration."},
        {"allowedAmplitudeExcess", std::nan(""), "Vector sum amplitude too large, check calibration."},
        {"pauseRamping", 1, "Pause ramping is active before ramping started. Needs to be set OFF by the user!"},
        {"OVC/maxIterations", 0, "Output vector correction did not converge. Check calibration."},
        {"OVC/rateScale", std::nan(""), "Output vector correction found no finite correction. Check calibration."},
        {"stepsizeSetpoint", 0.0,
            "Ramp needs a finite positive Rampup/stepsizeSetpoint and a finite SetPoint/amplitude."},
        {"stepsizeGain", -2.0, "Ramp needs a finite positive Rampup/stepsizeGain and a finite Rampup/gain."},
        {"allowedError", -1.0, "Error amplitude too large, check gain setting."}, // no error is that small
        // as a settings file could hold it (the control system refuses it at the write)
        {"/Automation/SetPoint/phase", 1e30,
            "SetPoint/phase must be a finite angle of magnitude below 2.30584e+18 deg (beyond it neighbouring values "
            "lie more than a turn apart), not 1e+30."},
    };
    // Each case gets a fresh station of ramp type 1, so no setting leaks into the next case.
    for(const auto& c : cases) {
      SCOPED_TRACE(c.parameter + " " + std::to_string(c.value));
      PlantStation station(Ramp{1, 0});
      // The value is written with the parameter's own type: pauseRamping as int32,
      // OVC/maxIterations as uint32, the rest as double. A parameter starting with "/" is an
      // absolute path; the others are taken relative to rampup.
      if(c.parameter == "pauseRamping") station.set(rampup + c.parameter, static_cast<std::int32_t>(c.value));
      else if(c.parameter == "OVC/maxIterations")
        station.set(rampup + c.parameter, static_cast<std::uint32_t>(c.value));
      else station.set(c.parameter.starts_with("/") ? c.parameter : rampup + c.parameter, c.value);
      station.request(Request::RAMPUP);
      ASSERT_TRUE(station.triggerUntil(Mode::ERROR));
      EXPECT_EQ(station.read<std::string>(errorMessage), c.message);
      EXPECT_FALSE(station.onBoard("FeedForward"));
      EXPECT_FALSE(station.onBoard("FeedBack"));
      // In every failure the output vector correction leaves its scale at 1.0.
      const double scale = station.read<double>(cascade + "scale");
      EXPECT_EQ(scale, 1.0);
    }
  }

  TEST(AutomationRampUp, ARampThatNeedsNoStepReachesItsTargetWhateverItsStepSize) {
    struct Case {
      std::string what;
      std::string stepSize;
      double initialSetpoint, finalGain;
    };
    const Case cases[] = {
        // feed-forward alone: the final gain is the 0 the gain already holds
        {"no gain step", "stepsizeGain", 2.0, 0.0},
        // the initial set point is the target already
        {"no set-point step", "stepsizeSetpoint", 20.0, 20.0},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.what);
      PlantStation station(Ramp{0, 0});
      // A step size of 0 could never advance a ramp, so these cases pass only if a ramp whose
      // start already equals its target takes no step at all.
      station.set(rampup + c.stepSize, 0.0);
      station.set(rampup + "initialSetpoint", c.initialSetpoint);
      // The final gain is written through the automation's own variable; 0.0 keeps the gain where
      // it already is.
      station.write("/Automation/FeedBack/Gain/magnitude", c.finalGain);
      station.request(Request::RAMPUP);
      ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO));
      EXPECT_EQ(station.read<std::string>(errorMessage), "");
      EXPECT_EQ(station.setPoint(), 20.0);
      EXPECT_EQ(station.read<double>("/Controller/FeedBack/Gain/magnitude"), c.finalGain);
      EXPECT_TRUE(station.onBoard("FeedForward"));
    }
  }

  TEST(AutomationRampUp, PausedRampingHoldsTheSetPointUntilReleased) {
    PlantStation station(Ramp{0, 0});
    station.request(Request::RAMPUP);
    // Triggers until the set point reaches 8, at most 50 times, so the pause falls in the middle
    // of the set-point ramp.
    for(int i = 0; i < 50 && station.setPoint() < 8.0; ++i) station.trigger();
    station.set(rampup + "pauseRamping", std::int32_t{1});
    // One trigger with the pause set before sampling; over the next five triggers the set point
    // must not move and the mode must stay RAMPUP.
    station.trigger();
    const double held = station.setPoint();
    for(int i = 0; i < 5; ++i) station.trigger();
    EXPECT_EQ(station.setPoint(), held);
    EXPECT_EQ(station.mode(), Mode::RAMPUP);
    // After the pause is released, the same ramp-up goes on to CW_AUTO and its target 20.
    station.set(rampup + "pauseRamping", std::int32_t{0});
    ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO));
    EXPECT_EQ(station.setPoint(), 20.0);
  }

  TEST(AutomationRampUp, ASwitchOffRequestEndsARampWaitingForTracesThatStopped) {
    PlantStation station(Ramp{0, 0});
    station.request(Request::RAMPUP);
    // Up to 20 triggers until feed-forward is on board, so the ramp-up is past its start when the
    // traces stop.
    for(int i = 0; i < 20 && !station.onBoard("FeedForward"); ++i) station.trigger();
    ASSERT_TRUE(station.onBoard("FeedForward"));
    // With the plant silent, ten triggers bring no new traces and the ramp stays in RAMPUP,
    // waiting.
    station.app.plant.silent = true;
    for(int i = 0; i < 10; ++i) station.trigger();
    ASSERT_EQ(station.mode(), Mode::RAMPUP);
    // The switch-off is checked right after the request, with no trigger between, so it must not
    // depend on new traces arriving.
    station.request(Request::SWITCH_OFF);
    EXPECT_EQ(station.mode(), Mode::OFF);
    EXPECT_FALSE(station.onBoard("FeedForward"));
  }

  TEST(AutomationCW, AnAmplitudeChangeMovesTheSetPointByTheStepLimitPerTrigger) {
    RunningCW station;
    // The write alone does not move the controller's set point; it moves only on triggers.
    station.write("/Automation/SetPoint/amplitude", 21.0);
    EXPECT_EQ(station.setPoint(), 20.0);
    for(int step = 1; step <= 10; ++step) {
      station.trigger();
      // The step limit is 0.1 per trigger, so 20 → 21 takes 10 triggers in RAMPING. The tolerance
      // absorbs the rounding of 20 + 0.1·step.
      EXPECT_NEAR(station.setPoint(), 20.0 + 0.1 * step, 1e-9) << "trigger " << step;
      EXPECT_EQ(station.mode(), Mode::RAMPING) << "trigger " << step;
    }
    // The eleventh trigger finds the target reached and returns to CW_AUTO without another step.
    station.trigger();
    EXPECT_NEAR(station.setPoint(), 21.0, 1e-9);
    EXPECT_EQ(station.mode(), Mode::CW_AUTO);
    // an operator's gain reaches the controller at once, between triggers too
    station.write("/Automation/FeedBack/Gain/magnitude", 25.0);
    EXPECT_EQ(station.read<double>("/Controller/FeedBack/Gain/magnitude"), 25.0);
  }

  TEST(AutomationCW, AStepLimitThatGivesNoStepHoldsTheSetPointWithoutRampingAndIsReportedOnce) {
    struct Case {
      std::string limit, target, controller;
      double from, to;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for(const auto& c :
        {Case{"amplitudeStep", "/Automation/SetPoint/amplitude", "/Controller/SetPoint/amplitude", 20, 22},
            Case{"phaseStep", "/Automation/SetPoint/phase", "/Controller/SetPoint/phase", 30, 40}}) {
      // NaN, infinity and 0 all give no usable step. Each is expected to produce the same "not a
      // finite number" warning.
      for(double limit : {nan, inf, 0.0}) {
        SCOPED_TRACE(c.limit + " " + std::to_string(limit));
        RunningCW station;
        station.set("/Automation/Ramp/" + c.limit, limit);
        station.write(c.target, c.to);
        // Across three triggers the controller keeps its starting value, and the mode never leaves
        // CW_AUTO.
        for(int i = 0; i < 3; ++i) {
          station.trigger();
          EXPECT_EQ(station.read<double>(c.controller), c.from);
          // nothing moves, so nothing is ramping
          EXPECT_EQ(station.mode(), Mode::CW_AUTO);
        }
        // The warning is logged once for the whole hold, not once per trigger.
        EXPECT_EQ(station.log.warningsContaining("Ramp/" + c.limit + " is not a finite number").size(), 1u);
        // a usable limit moves again
        station.set("/Automation/Ramp/" + c.limit, 0.5);
        station.trigger();
        EXPECT_EQ(station.read<double>(c.controller), c.from + 0.5);
      }
    }
  }

  TEST(AutomationCW, ThePhaseGoesTheShortWayToItsTargetFoldedIntoOneTurn) {
    RunningCW station;
    station.set("/Automation/Ramp/phaseStep", 10.0);
    const std::string phase = "/Controller/SetPoint/phase";
    // each case starts where the one before ended
    struct Case {
      double target, end;
      std::size_t steps;
    };
    // The phase starts at 30 with 10-deg steps. 40 takes 1 step; -190 folds to 170, 130 deg away,
    // so 13 steps; 540 folds to 180, 1 step; 280 is reached by going up 100 deg through ±180 to
    // -80, 10 steps; -150 is 70 deg down, 7 steps; 30.5 is 179.5 deg down, 18 steps, the last one
    // shorter.
    const Case cases[] = {
        {40.0, 40.0, 1},
        {-190.0, 170.0, 13},
        {540.0, 180.0, 1},
        {1e17, -80.0, 10}, // 280 modulo 360: from 180 up through -180
        {-150.0, -150.0, 7},
        {30.5, 30.5, 18}, // 180.5 away: the short way is down, 179.5
    };
    for(const auto& c : cases) {
      SCOPED_TRACE("target " + std::to_string(c.target));
      // updateCount counts the controller writes to the phase, so its difference across a case is
      // that case's number of steps.
      const auto before = station.test.updateCount(phase);
      station.write("/Automation/SetPoint/phase", c.target);
      station.trigger();
      EXPECT_EQ(station.mode(), Mode::RAMPING);
      for(int i = 0; i < 100 && station.mode() == Mode::RAMPING; ++i) {
        const double angle = station.read<double>(phase);
        // Every intermediate angle the controller receives stays folded into (-180, 180].
        EXPECT_GT(angle, -180.0);
        EXPECT_LE(angle, 180.0);
        station.trigger();
      }
      EXPECT_EQ(station.mode(), Mode::CW_AUTO);
      EXPECT_NEAR(station.read<double>(phase), c.end, 1e-9);
      EXPECT_EQ(station.test.updateCount(phase) - before, c.steps);
    }
  }

  TEST(AutomationCW, ATargetThatNamesNoAngleOrAmountHoldsTheSetPointWithOneWarning) {
    struct Case {
      std::string target, controller;
      double value, kept;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // values that the control system refuses at the write, as a settings file could still hold them
    for(const auto& c : {Case{"/Automation/SetPoint/phase", "/Controller/SetPoint/phase", 1e30, 30.0},
            Case{"/Automation/SetPoint/phase", "/Controller/SetPoint/phase", nan, 30.0},
            Case{"/Automation/SetPoint/amplitude", "/Controller/SetPoint/amplitude", inf, 20.0}}) {
      SCOPED_TRACE(c.target + " " + std::to_string(c.value));
      // Each case starts a new CW station so that warnings are counted per case.
      RunningCW station;
      const auto before = station.test.updateCount(c.controller);
      station.write(c.target, c.value);
      for(int i = 0; i < 3; ++i) {
        station.trigger();
        EXPECT_EQ(station.mode(), Mode::CW_AUTO);
      }
      EXPECT_EQ(station.read<double>(c.controller), c.kept);
      // The controller's variable is not written at all, not even with its old value.
      EXPECT_EQ(station.test.updateCount(c.controller), before);
      // One warning for the three triggers, not one per trigger.
      EXPECT_EQ(station.log.warningsContaining("is no usable target").size(), 1u);
    }
  }

  TEST(AutomationCW, StepsThatTheControllerSetsBackHoldTheSetPointWithOneWarningUntilTheTargetChanges) {
    RunningCW station;
    const std::string amplitude = "/Controller/SetPoint/amplitude";
    // The limiter caps the controller's amplitude at 20.55. With steps of 0.1 from 20, the steps
    // up to 20.5 are kept and the step to 20.6 is set back.
    station.write("/AmplitudeLimiter/limit", 20.55);
    station.write("/Automation/SetPoint/amplitude", 22.0);
    station.trigger();
    EXPECT_EQ(station.mode(), Mode::RAMPING);
    for(int i = 0; i < 30 && station.mode() != Mode::CW_AUTO; ++i) station.trigger();
    // the steps up to the limit went through; the one beyond it was set back and ended the ramping
    EXPECT_EQ(station.mode(), Mode::CW_AUTO);
    EXPECT_NEAR(station.read<double>(amplitude), 20.5, 1e-9);
    // Writes are counted after the hold begins; five further triggers must add none, since the
    // held target 22 is not retried.
    const auto writes = station.test.updateCount(amplitude);
    for(int i = 0; i < 5; ++i) {
      station.trigger();
      EXPECT_EQ(station.mode(), Mode::CW_AUTO);
    }
    EXPECT_EQ(station.test.updateCount(amplitude), writes);
    const std::string held = "The controller did not take the steps towards SetPoint/amplitude 22";
    EXPECT_EQ(station.log.warningsContaining(held).size(), 1u);
    // a target within reach moves it again
    station.write("/Automation/SetPoint/amplitude", 20.3);
    station.trigger();
    EXPECT_EQ(station.mode(), Mode::RAMPING);
    for(int i = 0; i < 10 && station.mode() != Mode::CW_AUTO; ++i) station.trigger();
    EXPECT_EQ(station.mode(), Mode::CW_AUTO);
    EXPECT_NEAR(station.read<double>(amplitude), 20.3, 1e-9);
  }

  TEST(AutomationCW, AnInterlockEndsCWModeInTheErrorState) {
    RunningCW station;
    // The latch status is written directly into the test's control-system variable; one trigger is
    // enough to leave CW_AUTO for ERROR with RF off.
    station.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 2);
    station.trigger();
    EXPECT_EQ(station.mode(), Mode::ERROR);
    EXPECT_EQ(station.read<std::string>(errorMessage), "Zero VS amplitude detected. Interlock tripped?");
    EXPECT_FALSE(station.onBoard("FeedForward"));
  }

} // namespace
