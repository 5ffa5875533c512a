// The phase setter with its three receivers: a set point that adds each rotation to its phase and publishes it
// back, as the table generation does, and the vector-sum and output calibrations as rotation modules.
#include "AutomationStation.h"
#include "automation/PhaseSetter.h"
#include "common/RotationParameter.h"

#include <llrf/Phase.h>

#include <Corvane/Application.h>
#include <Corvane/ConfigReader.h>
#include <Corvane/LogCapture.h>
#include <Corvane/TestFacility.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

  // Writes a config file that enables the phase setter into the working directory and returns its
  // name for the ConfigReader. Each call overwrites the file.
  std::string phaseSetterConfig() {
    const std::string fileName = "phasesetter_base_config.xml";
    std::ofstream file(fileName);
    file << R"(<configuration>
  <module name="Configuration">
    <variable name="enablePhaseSetter" type="int32" value="1"/>
  </module>
</configuration>
)";
    return fileName;
  }

  /// The set point's side of a rotation: the phase turns by each command and is published again. A test sets the
  /// phase to start from through "startPhase".
  struct RotatedSetPoint : Corvane::ApplicationModule {
    using Corvane::ApplicationModule::ApplicationModule;
    Corvane::ScalarPushInput<double> rotation{this, "/Controller/SetPoint/performPhaseRotation", "deg", "", {}};
    Corvane::ScalarPushInput<double> start{this, "startPhase", "deg", "", {}};
    Corvane::ScalarOutput<double> phase{this, "/Controller/SetPoint/phase", "deg", "", {}};
    // The initial phase of 0 is written so readers have a value before any rotation.
    void prepare() override { phase.write(); }
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        // A startPhase write replaces the phase outright. Any other input is a rotation, which
        // turns the current phase through llrf::rotatedPhase and publishes it again.
        if(group.readAny() == start.getId()) {
          phase.setAndWrite(start);
        }
        else {
          phase.setAndWrite(llrf::rotatedPhase(phase, rotation));
        }
      }
    }
  };

  struct PhaseSetterApp : Corvane::Application {
    PhaseSetterApp() : Corvane::Application("phasesettertest") {}
    Corvane::ConfigReader config{this, ".", phaseSetterConfig()};
    PhaseSetter phaseSetter{this, "PhaseSetter", "Redefine controller phase"};
    RotatedSetPoint setPoint{this, "SetPointRotation", ""};
    // The two calibrations receive the phase setter's rotations under their own paths, and their
    // angle is read back by the tests.
    llrf::RotationParameter vectorSumCalibration{this, "Controller/VectorSum/Calibration", "",
        {.tableSize = 1, .phaseStep = 0.0, .sinSign = 1.0, .cascade = false}};
    llrf::RotationParameter outputCalibration{this, "Controller/Output/Calibration", "",
        {.tableSize = 1, .phaseStep = 0.0, .sinSign = 1.0, .cascade = false}};
  };

  const std::string setter = "/PhaseSetter/";
  const std::string setPointRotation = "/Controller/SetPoint/performPhaseRotation";

  struct PhaseSetterStation : automationtest::Running<PhaseSetterApp> {
    // Tolerance 0.1 deg and speed 5 deg per trigger give the tests their step counts, for example
    // 30 / 5 = 6 triggers.
    PhaseSetterStation() {
      start();
      test.writeScalar<double>(setter + "tolerance", 0.1);
      test.writeScalar<double>(setter + "rampingSpeed", 5.0);
    }
    double phase() { return test.readScalar<double>("/Controller/SetPoint/phase"); }
    std::int32_t idle() { return test.readScalar<std::int32_t>(setter + "isIdle"); }
    std::int32_t ramping() { return test.readScalar<std::int32_t>(setter + "isRamping"); }
  };

  TEST(PhaseSetter, ReachesTheTargetInStepsOfTheRampingSpeedThenTurnsIdle) {
    PhaseSetterStation station;
    EXPECT_EQ(station.idle(), 1);
    EXPECT_EQ(station.ramping(), 0);
    // at start each receiver got one rotation of 0
    EXPECT_EQ(station.test.updateCount(setPointRotation), 1u);
    station.write(setter + "targetPhase", 30.0);
    station.write<std::int32_t>(setter + "performAdjustments", 1);
    EXPECT_EQ(station.idle(), 0);
    EXPECT_EQ(station.ramping(), 1);
    // Each trigger sends +5 to the vector-sum calibration and -5 to the output calibration.
    for(int step = 1; step <= 6; ++step) {
      station.trigger();
      EXPECT_DOUBLE_EQ(station.phase(), 5.0 * step) << "trigger " << step;
      EXPECT_EQ(station.test.readScalar<double>("/Controller/VectorSum/Calibration/performPhaseRotation"), 5.0);
      EXPECT_EQ(station.test.readScalar<double>("/Controller/Output/Calibration/performPhaseRotation"), -5.0);
      EXPECT_EQ(station.ramping(), 1);
    }
    // the calibrations turned along: the vector sum's with the set point, the output's against it
    EXPECT_DOUBLE_EQ(station.test.readScalar<double>("/Controller/VectorSum/Calibration/angle"), 30.0);
    EXPECT_DOUBLE_EQ(station.test.readScalar<double>("/Controller/Output/Calibration/angle"), -30.0);

    // The seventh trigger finds the phase within tolerance. It sends no rotation (the count stays
    // 1 + 6), clears performAdjustments and turns idle.
    station.trigger();
    EXPECT_EQ(station.test.readScalar<std::int32_t>(setter + "performAdjustments"), 0);
    EXPECT_EQ(station.idle(), 1);
    EXPECT_EQ(station.ramping(), 0);
    EXPECT_EQ(station.test.updateCount(setPointRotation), 7u);
    // idle: triggers rotate nothing
    station.trigger();
    EXPECT_EQ(station.test.updateCount(setPointRotation), 7u);
    EXPECT_DOUBLE_EQ(station.phase(), 30.0);
  }

  // The first trigger from 0 towards -170 moves -5. From -5 to 178 the way up is 183 deg and the
  // way down is 177 deg, so the step of 20 goes down to -25.
  TEST(PhaseSetter, TakesTheShortWayAndClampsTheStep) {
    PhaseSetterStation station;
    station.write(setter + "targetPhase", -170.0);
    station.write<std::int32_t>(setter + "performAdjustments", 1);
    station.trigger();
    EXPECT_DOUBLE_EQ(station.phase(), -5.0);
    station.write(setter + "targetPhase", 178.0);
    station.write(setter + "rampingSpeed", 20.0);
    // from -5 to 178 the short way is down through -180
    station.trigger();
    EXPECT_DOUBLE_EQ(station.phase(), -25.0);
  }

  // selectAntiCrest sets 180 and clears selectOnCrest. Any write to selectOnCrest, even 0, sets 0
  // and clears selectAntiCrest. A direct target write clears both.
  TEST(PhaseSetter, TheCrestSelectionsSetTheTargetAndClearEachOther) {
    PhaseSetterStation station;
    station.write<std::int32_t>(setter + "selectAntiCrest", 1);
    EXPECT_EQ(station.test.readScalar<double>(setter + "targetPhase"), 180.0);
    EXPECT_EQ(station.test.readScalar<std::int32_t>(setter + "selectOnCrest"), 0);
    station.write<std::int32_t>(setter + "selectOnCrest", 0);
    EXPECT_EQ(station.test.readScalar<double>(setter + "targetPhase"), 0.0);
    EXPECT_EQ(station.test.readScalar<std::int32_t>(setter + "selectAntiCrest"), 0);
    station.write<std::int32_t>(setter + "selectAntiCrest", 1);
    station.write(setter + "targetPhase", 12.0);
    EXPECT_EQ(station.test.readScalar<std::int32_t>(setter + "selectOnCrest"), 0);
    EXPECT_EQ(station.test.readScalar<std::int32_t>(setter + "selectAntiCrest"), 0);
  }

  // Each case sends no rotation beyond the baseline and keeps ramping set. Over three triggers it
  // warns once, not once per trigger.
  TEST(PhaseSetter, ASpeedOrTargetThatGivesNoStepRotatesNothingWithOneWarning) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
      double speed, target;
    };
    const double beyond = llrf::largestPhaseTarget;
    for(const auto& c : {Case{nan, 30.0}, Case{-1.0, 30.0}, Case{0.0, 30.0}, Case{inf, 30.0}, Case{5.0, nan},
            Case{5.0, inf}, Case{5.0, 1e30}, Case{5.0, -beyond}}) {
      SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.target));
      PhaseSetterStation station;
      station.write(setter + "rampingSpeed", c.speed);
      station.write(setter + "targetPhase", c.target);
      station.write<std::int32_t>(setter + "performAdjustments", 1);
      for(int i = 0; i < 3; ++i) station.trigger();
      EXPECT_EQ(station.test.updateCount(setPointRotation), 1u);
      EXPECT_EQ(station.phase(), 0.0);
      EXPECT_EQ(station.ramping(), 1);
      EXPECT_EQ(station.log.warningsContaining("No phase step").size(), 1u);
      // usable values step again
      station.write(setter + "rampingSpeed", 5.0);
      station.write(setter + "targetPhase", 30.0);
      station.trigger();
      EXPECT_DOUBLE_EQ(station.phase(), 5.0);
    }
  }

  // The tolerance is checked before the speed is used. Here 0.05 is within 0.1 of 0, so the run
  // ends at the first trigger with no rotation and no warning, even for speeds that would
  // otherwise give no step.
  TEST(PhaseSetter, ASetPointWithinToleranceFinishesWhateverTheSpeed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for(double speed : {nan, -1.0, inf, 0.0}) {
      SCOPED_TRACE(std::to_string(speed));
      PhaseSetterStation station;
      station.write(setter + "rampingSpeed", speed);
      station.write(setter + "targetPhase", 0.05);
      station.write<std::int32_t>(setter + "performAdjustments", 1);
      station.trigger();
      EXPECT_EQ(station.test.readScalar<std::int32_t>(setter + "performAdjustments"), 0);
      EXPECT_EQ(station.idle(), 1);
      EXPECT_EQ(station.ramping(), 0);
      EXPECT_EQ(station.test.updateCount(setPointRotation), 1u);
      EXPECT_EQ(station.log.warningsContaining("No phase step").size(), 0u);
    }
  }

  TEST(PhaseSetter, FoldsTheTargetIntoOneTurnAndEndsThere) {
    struct Case {
      double target, start, tolerance, end;
      std::uint64_t steps;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Traced from the table: -190 folds to 170, 10 deg from 160, so 2 steps; -170 from 170 goes 20
    // deg through 180, so 4 steps; 730 from a set point at -80 is 90 deg, so 18 steps. A tolerance
    // of 0, -1 or NaN still stops exactly at the target after 6 steps.
    const Case cases[] = {
        {30.0, 0.0, 0.1, 30.0, 6},
        {-190.0, 160.0, 0.1, 170.0, 2},
        {540.0, 170.0, 0.1, 180.0, 2},
        {-540.0, -170.0, 0.1, 180.0, 2},
        {1e17, 0.0, 0.1, -80.0, 16},         // 10^17 is 280 modulo 360: the short way is down to -80
        {-170.0, 170.0, 0.1, -170.0, 4},     // through 180
        {720.0 + 10.0, 1e17, 0.1, 10.0, 18}, // a set point beyond one turn counts by its angle, -80
        {30.0, 0.0, 0.0, 30.0, 6},           // a tolerance that no difference is below ends at the target
        {30.0, 0.0, -1.0, 30.0, 6},
        {30.0, 0.0, nan, 30.0, 6},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE("target " + std::to_string(c.target) + " from " + std::to_string(c.start) + " tolerance " +
          std::to_string(c.tolerance));
      PhaseSetterStation station;
      station.write("/SetPointRotation/startPhase", c.start);
      station.write(setter + "tolerance", c.tolerance);
      station.write(setter + "targetPhase", c.target);
      station.write<std::int32_t>(setter + "performAdjustments", 1);
      // At most 100 triggers, so a run that never turns idle fails the test instead of hanging it.
      for(int i = 0; i < 100 && station.idle() == 0; ++i) station.trigger();
      EXPECT_EQ(station.idle(), 1);
      EXPECT_EQ(station.ramping(), 0);
      EXPECT_NEAR(station.phase(), c.end, 1e-9);
      EXPECT_EQ(station.test.updateCount(setPointRotation) - 1, c.steps);
      EXPECT_EQ(station.log.warningsContaining("No phase step").size(), 0u);
    }
  }

  // writeRefusal tests a value without writing it, so one station serves every case. The 0.06 deg
  // floor comes from 180 deg over 3000 pulses: 0.05 would take 3600 pulses, while 0.06 is taken
  // exactly.
  TEST(PhaseSetter, ASpeedThatWouldNotArriveInTimeIsRefusedAtTheWrite) {
    struct Case {
      double speed;
      /// The reason; "" when the write is taken.
      std::string refusal;
    };
    const Case cases[] = {
        {1e-9,
            "rampingSpeed must be a step of at least 0.06 deg, not 1e-09 deg: half a turn, the longest way the phase "
            "moves, 180 deg, would take 1.8e+11 pulses, more than 3000 pulses (5 minutes at 10 pulses per second)"},
        {0.05,
            "rampingSpeed must be a step of at least 0.06 deg, not 0.05 deg: half a turn, the longest way the phase "
            "moves, 180 deg, would take 3600 pulses, more than 3000 pulses (5 minutes at 10 pulses per second)"},
        {0.0, "rampingSpeed must be a speed above 0 deg per pulse, not 0"},
        {-1.0, "rampingSpeed must be a speed above 0 deg per pulse, not -1"},
        {0.06, ""},
        {5.0, ""},
        {1e30, ""},
    };
    PhaseSetterStation station;
    for(const auto& c : cases) {
      SCOPED_TRACE(c.speed);
      std::vector<double> written{c.speed};
      EXPECT_EQ(station.test.variable(setter + "rampingSpeed").writeRefusal(&written), c.refusal);
    }
  }

} // namespace
