// Every move of the automation ends: step sizes that could not arrive within the bound and gains that the
// controller's gain table cannot hold are refused at the write; a ramp whose step the controller keeps another
// value for ends in the error state with the reason; an amplitude target beyond the operational limit is ramped to
// the limit, and a raised limit moves the set point on; a step that reaches the automation anyway (the bound's range
// grew since) does not keep it ramping.
#include "PlantStation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace automationtest;

namespace {

  const std::string operationalLimit = "/Controller/SetPoint/amplitudeLimitOperational";
  const std::string absoluteLimit = "/Controller/SetPoint/amplitudeLimitAbsolute";
  const std::string vmCalibration = "/Automation/VectorModulator/DacOffset/Calibration/";

  /// What the control system answers a write of `value` to `path` with: "" when it is taken, else the reason.
  template<class Station>
  std::string refusalOf(Station& station, const std::string& path, double value) {
    std::vector<double> written{value};
    return station.test.variable(path).writeRefusal(&written);
  }

  TEST(AutomationSteps, StepsThatCouldNotArriveInTimeAndGainsTheTableCannotHoldAreRefusedAtTheWrite) {
    struct Case {
      std::string path;
      double value;
      /// The start of the reason; "" when the write is taken.
      std::string refusal;
    };
    const Case cases[] = {
        // half a turn in 3000 pulses: at least 0.06 deg; a negative limit counts by its magnitude
        {"/Automation/Ramp/phaseStep", 1e-9, "Ramp/phaseStep must be a step of at least 0.06 deg, not 1e-09 deg"},
        {"/Automation/Ramp/phaseStep", 0.0, "Ramp/phaseStep must be a step of at least 0.06 deg, not 0 deg"},
        {"/Automation/Ramp/phaseStep", 0.05, "Ramp/phaseStep must be a step of at least 0.06 deg"},
        {"/Automation/Ramp/phaseStep", 0.06, ""},
        {"/Automation/Ramp/phaseStep", -5.0, ""},
        // the absolute amplitude limit 30 in 3000 pulses: at least 0.01
        {"/Automation/Ramp/amplitudeStep", 1e-9, "Ramp/amplitudeStep must be a step of at least 0.01 G.U."},
        {"/Automation/Ramp/amplitudeStep", 0.0, "Ramp/amplitudeStep must be a step of at least 0.01 G.U."},
        {"/Automation/Ramp/amplitudeStep", 0.01, ""},
        // a ramp-up step of 0 or below is taken: a ramp that needs no step takes any step size
        {"/Automation/Rampup/stepsizeSetpoint", 1e-9, "Rampup/stepsizeSetpoint must be a step of at least 0.01 G.U."},
        {"/Automation/Rampup/stepsizeSetpoint", 0.0, ""},
        {"/Automation/Rampup/stepsizeSetpoint", -1.0, ""},
        {"/Automation/Rampup/stepsizeSetpoint", 1.0, ""},
        // the largest gain of the table, just below 32, in 3000 pulses
        {"/Automation/Rampup/stepsizeGain", 1e-9, "Rampup/stepsizeGain must be a step of at least 0.0106"},
        {"/Automation/Rampup/stepsizeGain", 0.0, ""},
        {"/Automation/Rampup/stepsizeGain", 0.5, ""},
        {"/Automation/FeedBack/Gain/magnitude", 40.0,
            "FeedBack/Gain/magnitude 40 is beyond the largest gain the controller's gain table holds, 31.9997558594 "
            "(the test's gain table register)"},
        {"/Automation/FeedBack/Gain/magnitude", 1e30, "FeedBack/Gain/magnitude 1e+30 is beyond the largest gain"},
        {"/Automation/FeedBack/Gain/magnitude", -1.0, "FeedBack/Gain/magnitude must be a finite gain of 0 or more"},
        {"/Automation/FeedBack/Gain/magnitude", 31.9, ""},
        {"/Automation/Rampup/gain", 1e30, "Rampup/gain 1e+30 is beyond the largest gain"},
        {"/Automation/Rampup/gain", 5.0, ""},
        // iterations that measure: at least 3 pulses a measurement
        {"/Automation/Rampup/OVC/maxIterations", 1000.0, "Rampup/OVC/maxIterations must be at most 999, not 1000"},
        {"/Automation/Rampup/OVC/maxIterations", 999.0, ""},
        {vmCalibration + "maxIterations", 999.0, "maxIterations must be at most 998, not 999"},
        {vmCalibration + "maxIterations", 998.0, ""},
        {vmCalibration + "nTriggersAverage", 999.0, "nTriggersAverage must be at most 998, not 999"},
        {vmCalibration + "nTriggersAverage", 998.0, ""},
        {vmCalibration + "maxAmplitudeAfterCalibration", 0.0,
            "VM offset calibration needs a maxAmplitudeAfterCalibration above 0"},
        {vmCalibration + "maxAmplitudeAfterCalibration", 20.0, ""},
        // a negative amplitude is no set point; one beyond the limit is ramped to the limit
        {"/Automation/SetPoint/amplitude", -1e17, "SetPoint/amplitude must not be negative, not -1e+17"},
        {"/Automation/SetPoint/amplitude", 1e30, ""},
    };
    PlantStation station(Ramp{1, 0});
    station.write(absoluteLimit, 30.0);
    for(const auto& c : cases) {
      SCOPED_TRACE(c.path + " " + std::to_string(c.value));
      const auto refusal = refusalOf(station, c.path, c.value);
      if(c.refusal.empty()) EXPECT_EQ(refusal, "");
      else EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << refusal;
    }
    // the reason says how long the step would take
    EXPECT_EQ(refusalOf(station, "/Automation/Ramp/phaseStep", 1e-9),
        "Ramp/phaseStep must be a step of at least 0.06 deg, not 1e-09 deg: half a turn, the longest way a phase "
        "moves, 180 deg, would take 1.8e+11 pulses, more than 3000 pulses (5 minutes at 10 pulses per second)");
  }

  TEST(AutomationSteps, WithoutAKnownAmplitudeLimitAnAmplitudeStepOnlyHasToMove) {
    // as while the settings are restored at start, before the limit is known: the ramps check their moves instead
    PlantStation station(Ramp{1, 0});
    EXPECT_EQ(refusalOf(station, "/Automation/Ramp/amplitudeStep", 1e-9), "");
    EXPECT_EQ(refusalOf(station, "/Automation/Ramp/amplitudeStep", 0.0),
        "Ramp/amplitudeStep must be a finite step other than 0, not 0 G.U.");
  }

  TEST(AutomationSteps, ARampUpToAGainTheTableCannotHoldEndsInTheErrorStateWithTheReason) {
    // as a settings file from before the write's rule could hold them
    struct Case {
      std::string path;
      double value;
      std::string message;
    };
    const Case cases[] = {
        {"/Automation/FeedBack/Gain/magnitude", 40.0,
            "FeedBack/Gain/magnitude 40 is beyond the largest gain the controller's gain table holds, 31.9997558594 "
            "(the test's gain table register)."},
        {rampup + "gain", 1e30,
            "Rampup/gain 1e+30 is beyond the largest gain the controller's gain table holds, 31.9997558594 (the "
            "test's gain table register)."},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.path);
      PlantStation station(Ramp{1, 0});
      station.set(c.path, c.value);
      station.request(Request::RAMPUP);
      ASSERT_TRUE(station.triggerUntil(Mode::ERROR, 400)) << static_cast<int>(station.mode());
      EXPECT_EQ(station.read<std::string>(errorMessage), c.message);
      EXPECT_FALSE(station.onBoard("FeedForward"));
      EXPECT_FALSE(station.onBoard("FeedBack"));
    }
  }

  TEST(AutomationSteps, ARampUpWhoseStepTheControllerKeepsAnotherValueForEndsInTheErrorStateWithTheReason) {
    struct Case {
      std::string what, rule;
      double limit;
      std::string message;
    };
    const Case cases[] = {
        // the gain ramps 5 (the ramp-up gain), 7, ... 25, 27
        {"gain", "/GainTable/refuseAbove", 26.0,
            "Ramp stopped: the controller kept /Controller/FeedBack/Gain/magnitude at 25 instead of the step to 27."},
        // the set point ramps 2, 5, 8, 11
        {"set point", "/AmplitudeLimiter/limit", 10.0,
            "Ramp stopped: the controller kept /Controller/SetPoint/amplitude at 8 instead of the step to 11."},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.what);
      PlantStation station(Ramp{1, 0});
      station.write("/Automation/FeedBack/Gain/magnitude", 30.0);
      station.write(c.rule, c.limit);
      station.request(Request::RAMPUP);
      ASSERT_TRUE(station.triggerUntil(Mode::ERROR, 400)) << static_cast<int>(station.mode());
      EXPECT_EQ(station.read<std::string>(errorMessage), c.message);
      EXPECT_FALSE(station.onBoard("FeedForward"));
      EXPECT_FALSE(station.onBoard("FeedBack"));
    }
  }

  TEST(AutomationSteps, ARampUpStepThatWouldNotArriveInTimeEndsInTheErrorStateWithTheReason) {
    // steps that reach the automation although the write refuses them: a limit raised since, a restored value
    struct Case {
      std::string step;
      std::string message;
    };
    const Case cases[] = {
        {"stepsizeSetpoint",
            "Rampup/stepsizeSetpoint 1e-09 G.U. would take 1.8e+10 pulses to move from 2 G.U. to 20 G.U., more than "
            "3000 pulses "
            "(5 minutes at 10 pulses per second)."},
        {"stepsizeGain",
            "Rampup/stepsizeGain 1e-09 would take 5e+09 pulses to move from 0 to 5, more than 3000 pulses (5 minutes "
            "at 10 pulses per second)."},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.step);
      PlantStation station(Ramp{1, 0});
      station.set(rampup + c.step, 1e-9);
      station.request(Request::RAMPUP);
      ASSERT_TRUE(station.triggerUntil(Mode::ERROR));
      EXPECT_EQ(station.read<std::string>(errorMessage), c.message);
      EXPECT_FALSE(station.onBoard("FeedForward"));
    }
  }

  TEST(AutomationSteps, AnOutputCorrectionToATargetErrorNoErrorIsBelowEndsInTheErrorStateAtOnce) {
    for(double targetError : {0.0, -1.0, std::nan("")}) {
      SCOPED_TRACE(targetError);
      PlantStation station(Ramp{1, 0});
      station.set(rampup + "OVC/targetError", targetError);
      station.request(Request::RAMPUP);
      ASSERT_TRUE(station.triggerUntil(Mode::ERROR));
      EXPECT_EQ(station.read<std::string>(errorMessage), "Output vector correction needs a targetError above 0.");
      EXPECT_EQ(station.read<double>(cascade + "scale"), 1.0);
      EXPECT_FALSE(station.onBoard("FeedForward"));
    }
  }

  TEST(AutomationSteps, ARampUpToATargetBeyondTheOperationalLimitEndsAtTheLimitAndSaysSo) {
    PlantStation station(Ramp{0, 0});
    station.write(operationalLimit, 15.0);
    station.request(Request::RAMPUP);
    ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO));
    EXPECT_EQ(station.setPoint(), 15.0);
    EXPECT_EQ(station.log
                  .warningsContaining("SetPoint/amplitude 20 is beyond the operational amplitude limit 15 "
                                      "(/Controller/SetPoint/amplitudeLimitOperational): the set point goes to the "
                                      "limit and stays there until the target or the limit changes.")
                  .size(),
        1u);
    // CW mode holds it there without a second warning; a raised limit moves the set point on
    for(int i = 0; i < 3; ++i) station.trigger();
    EXPECT_EQ(station.mode(), Mode::CW_AUTO);
    EXPECT_EQ(station.setPoint(), 15.0);
    EXPECT_EQ(station.log.warningsContaining("is beyond the operational amplitude limit").size(), 1u);
    station.write(operationalLimit, 16.0);
    station.trigger();
    EXPECT_EQ(station.mode(), Mode::RAMPING);
    ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO, 20));
    EXPECT_NEAR(station.setPoint(), 16.0, 1e-9);
  }

  TEST(AutomationSteps, ACWTargetFarBeyondTheLimitRampsToTheLimitAndARaisedLimitMovesItOn) {
    for(double target : {1e15, 1e16, 1e30}) {
      SCOPED_TRACE(target);
      RunningCW station;
      station.write(operationalLimit, 21.0);
      station.write("/Automation/SetPoint/amplitude", target);
      station.trigger();
      EXPECT_EQ(station.mode(), Mode::RAMPING);
      ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO, 20));
      EXPECT_NEAR(station.setPoint(), 21.0, 1e-9);
      EXPECT_EQ(station.log.warningsContaining("is beyond the operational amplitude limit 21").size(), 1u);
      // nobody else is blamed
      EXPECT_EQ(station.log.warningsContaining("The controller did not take").size(), 0u);
      for(int i = 0; i < 3; ++i) station.trigger();
      EXPECT_EQ(station.mode(), Mode::CW_AUTO);
      // raised from 21 to 22: the set point follows to the new limit
      station.write(operationalLimit, 22.0);
      station.trigger();
      EXPECT_EQ(station.mode(), Mode::RAMPING);
      ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO, 20));
      EXPECT_NEAR(station.setPoint(), 22.0, 1e-9);
    }
  }

  TEST(AutomationSteps, AHoldOfStepsTheControllerSetBackEndsWhenTheAmplitudeLimitChanges) {
    RunningCW station;
    station.write("/AmplitudeLimiter/limit", 20.55);
    station.write("/Automation/SetPoint/amplitude", 22.0);
    station.trigger();
    EXPECT_EQ(station.mode(), Mode::RAMPING);
    ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO, 30));
    EXPECT_NEAR(station.setPoint(), 20.5, 1e-9);
    EXPECT_EQ(station.log
                  .warningsContaining("The controller did not take the steps towards SetPoint/amplitude 22 (the set "
                                      "point stays at 20.5): the set point is not stepped until the target, "
                                      "Ramp/amplitudeStep or the amplitude limit changes.")
                  .size(),
        1u);
    // the rule that set it back is relaxed and the operational limit raised: the set point moves on
    station.write("/AmplitudeLimiter/limit", 25.0);
    station.write(operationalLimit, 25.0);
    station.trigger();
    EXPECT_EQ(station.mode(), Mode::RAMPING);
    ASSERT_TRUE(station.triggerUntil(Mode::CW_AUTO, 30));
    EXPECT_NEAR(station.setPoint(), 22.0, 1e-9);
  }

  TEST(AutomationSteps, ACWStepThatWouldNotArriveInTimeHoldsTheSetPointWithOneWarning) {
    struct Case {
      std::string step, target, controller;
      double to;
      std::string warning;
    };
    const Case cases[] = {
        {"amplitudeStep", "/Automation/SetPoint/amplitude", "/Controller/SetPoint/amplitude", 21.0,
            "Ramp/amplitudeStep 1e-09 G.U. would take 1e+09 pulses to move from 20 G.U. to 21 G.U., more than 3000 "
            "pulses"},
        {"phaseStep", "/Automation/SetPoint/phase", "/Controller/SetPoint/phase", 60.0,
            "Ramp/phaseStep 1e-09 deg would take 3e+10 pulses to move from 30 deg to 60 deg, more than 3000 pulses"},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.step);
      RunningCW station;
      const auto before = station.test.updateCount(c.controller);
      station.set("/Automation/Ramp/" + c.step, 1e-9);
      station.write(c.target, c.to);
      for(int i = 0; i < 3; ++i) {
        station.trigger();
        EXPECT_EQ(station.mode(), Mode::CW_AUTO);
      }
      EXPECT_EQ(station.test.updateCount(c.controller), before);
      EXPECT_EQ(station.log.warningsContaining(c.warning).size(), 1u);
      // a step that arrives in time moves it
      station.set("/Automation/Ramp/" + c.step, 0.5);
      station.trigger();
      EXPECT_EQ(station.mode(), Mode::RAMPING);
    }
  }

} // namespace
