// The amplitude and phase error monitor: the error arithmetic and the fault grading on their own, then the
// module fed by a test (infinite and huge phases included) and fed by the controller's DAQ channels.
#include "ControllerFixture.h"
#include "controller/AmplitudePhaseErrorGrading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace AmplitudePhaseErrorGrading;

namespace {

  // Used for a vector-sum phase that no finite folding can reduce.
  constexpr float inf = std::numeric_limits<float>::infinity();

  /// The monitor alone; the test writes the four sample inputs of every trigger.
  struct MonitorApp : Corvane::Application {
    // writeFiles supplies the configuration file that ConfigReader loads.
    MonitorApp() : Corvane::Application("errormonitor"), dmap(controllerdaq::writeFiles({"errormonitor"})) {}
    Corvane::SetDMapFilePath dmap;
    Corvane::ConfigReader config{this, ".", "errormonitor_base_config.xml"};
    AmplitudePhaseError monitor{this, "Controller/AmplitudePhaseError", "Averaged error of amplitude and phase"};
  };

  struct RunningMonitor {
    // The defaults are set before runApplication, so they become the start values: amplitude limit
    // 5, phase limit 2.
    RunningMonitor(std::uint32_t countSet, std::uint32_t countClear) : test(app) {
      test.setScalarDefault<double>(path + "amplitudeLimit", 5.0);
      test.setScalarDefault<double>(path + "phaseLimit", 2.0);
      test.setScalarDefault<std::uint32_t>(path + "faultCountSet", countSet);
      test.setScalarDefault<std::uint32_t>(path + "faultCountClear", countClear);
      test.runApplication();
    }

    // All four samples are written before the step, because the monitor grades only a complete
    // set.
    void trigger(float setPointAmplitude, float setPointPhase, float vectorSumAmplitude, float vectorSumPhase) {
      test.writeScalar<float>("/Controller/SetPoint/DAQ/Samples/amplitude", setPointAmplitude);
      test.writeScalar<float>("/Controller/SetPoint/DAQ/Samples/phase", setPointPhase);
      test.writeScalar<float>("/Controller/VectorSum/DAQ/Samples/amplitude", vectorSumAmplitude);
      test.writeScalar<float>("/Controller/VectorSum/DAQ/Samples/phase", vectorSumPhase);
      test.stepApplication();
    }
    // Amplitude error 0 and phase error 1 are below the limits, while exceeding gives a phase
    // error of 30, above 2.
    void within() { trigger(10.F, 0.F, 10.F, 1.F); }
    void exceeding() { trigger(10.F, 0.F, 10.F, 30.F); }
    std::int32_t fault() { return test.readScalar<std::int32_t>(path + "fault"); }

    const std::string path = "/Controller/AmplitudePhaseError/";
    MonitorApp app;
    Corvane::TestFacility test;
  };

} // namespace

TEST(AmplitudePhaseErrorGrading, AmplitudeErrorIsRelativeToTheSetPoint) {
  struct Case {
    float setPoint, vectorSum;
    double error;
  };
  // The error is a percentage of the set point: (10 to 9) gives 10 and (10 to 12.5) gives 25. A
  // set point that is zero, negative or NaN yields 0.
  for(auto c : {Case{10.F, 9.F, 10.0}, Case{10.F, 12.5F, 25.0}, Case{0.F, 9.F, 0.0}, Case{-1.F, 9.F, 0.0},
          Case{std::nanf(""), 9.F, 0.0}}) {
    EXPECT_DOUBLE_EQ(amplitudeError(c.setPoint, c.vectorSum), c.error) << c.setPoint << " " << c.vectorSum;
  }
  EXPECT_TRUE(std::isinf(amplitudeError(10.F, inf)));
}

TEST(AmplitudePhaseErrorGrading, PhaseErrorIsFoldedIntoHalfATurn) {
  struct Case {
    float setPoint, vectorSum;
    double error;
  };
  // The difference is folded into 0..180: 170 against -170 differs by 340, giving 360-340 = 20. A
  // difference of 540 gives 180, and 720 gives 0.
  for(auto c : {Case{170.F, -170.F, 20.0}, Case{0.F, 540.F, 180.0}, Case{0.F, 360.F, 0.0}, Case{0.F, 720.F, 0.0},
          Case{10.F, 20.F, 10.0}}) {
    EXPECT_DOUBLE_EQ(phaseError(c.setPoint, c.vectorSum), c.error) << c.setPoint << " " << c.vectorSum;
  }
  // a huge phase is reduced exactly, in one step
  const double reduced = std::fmod(static_cast<double>(1e30F), 360.0);
  // The expected value is fmod of the same float widened to double, folded into 0..180.
  EXPECT_DOUBLE_EQ(phaseError(0.F, 1e30F), reduced > 180.0 ? 360.0 - reduced : reduced);
  // what a loop subtracting 360 would never finish
  EXPECT_TRUE(std::isnan(phaseError(0.F, inf)));
  EXPECT_TRUE(std::isnan(phaseError(std::nanf(""), 0.F)));
}

TEST(AmplitudePhaseErrorGrading, OnlyErrorsStrictlyBelowTheirLimitsAreWithin) {
  // The comparison is strict: an error equal to its limit fails. NaN also fails, and a negative
  // limit excludes every error.
  EXPECT_TRUE(withinLimits(1.0, 1.0, 2.0, 2.0));
  EXPECT_FALSE(withinLimits(2.0, 1.0, 2.0, 2.0));
  EXPECT_FALSE(withinLimits(1.0, 2.0, 2.0, 2.0));
  EXPECT_FALSE(withinLimits(std::nan(""), 1.0, 2.0, 2.0));
  EXPECT_FALSE(withinLimits(1.0, std::nan(""), 2.0, 2.0));
  EXPECT_FALSE(withinLimits(1.0, 1.0, -1.0, 2.0));
}

TEST(AmplitudePhaseErrorGrading, FaultFollowsTheCounts) {
  struct Case {
    const char* name;
    std::uint32_t countSet, countClear;
    std::string pattern;   // e: exceeding, w: within
    std::string faults;    // "fault" after each trigger
    std::string writes;    // 1 where "fault" is written
  };
  for(const auto& c : {
          // In the first case, count 3 lets three exceeding triggers pass, so the fault rises and
          // is written on the fourth. In the second, a within trigger leaves the exceeding count
          // at 2, so the next two complete the count and the fault rises on the fifth trigger.
          Case{"raised on the fourth", 3, 10, "eeeee", "00011", "00010"},
          Case{"a trigger within neither counts nor resets", 3, 10, "eewee", "00001", "00001"},
          Case{"cleared on the eleventh", 0, 10, "ewwwwwwwwwww", "111111111110", "100000000001"},
          Case{"count 0 follows the first trigger", 0, 0, "ewew", "1010", "1111"},
          Case{"an exceeding fault writes again when its count has run out", 1, 5, "eewwee", "011111", "010010"},
      }) {
    SCOPED_TRACE(c.name);
    FaultState state;
    std::string faults, writes;
    for(char trigger : c.pattern) {
      // update returns whether "fault" is to be written for that trigger.
      writes += state.update(trigger == 'w', c.countSet, c.countClear) ? '1' : '0';
      faults += static_cast<char>('0' + state.fault());
    }
    EXPECT_EQ(faults, c.faults);
    EXPECT_EQ(writes, c.writes);
  }
}

TEST(AmplitudePhaseError, GradesEveryCompleteSetOfSamples) {
  // Set count 3 and clear count 2; "fault" is published once at start, still 0.
  RunningMonitor monitor(3, 2);
  EXPECT_EQ(monitor.fault(), 0);
  EXPECT_EQ(monitor.test.updateCount(monitor.path + "fault"), 1u);

  // Amplitude error 10 percent (10 to 9); phase error 20 (170 against -170).
  monitor.trigger(10.F, 170.F, 9.F, -170.F);
  EXPECT_DOUBLE_EQ(monitor.test.readScalar<double>(monitor.path + "amplitude"), 10.0);
  EXPECT_DOUBLE_EQ(monitor.test.readScalar<double>(monitor.path + "phase"), 20.0);

  // only a complete set of the four samples is a trigger
  const auto published = monitor.test.updateCount(monitor.path + "amplitude");
  // A lone set-point amplitude is not a complete set, so nothing is published.
  monitor.test.writeScalar<float>("/Controller/SetPoint/DAQ/Samples/amplitude", 10.F);
  monitor.test.stepApplication();
  EXPECT_EQ(monitor.test.updateCount(monitor.path + "amplitude"), published);
  monitor.test.writeScalar<float>("/Controller/SetPoint/DAQ/Samples/phase", 0.F);
  monitor.test.writeScalar<float>("/Controller/VectorSum/DAQ/Samples/amplitude", 10.F);
  monitor.test.writeScalar<float>("/Controller/VectorSum/DAQ/Samples/phase", 0.F);
  monitor.test.stepApplication();
  EXPECT_EQ(monitor.test.updateCount(monitor.path + "amplitude"), published + 1);
  // The amplitude written earlier joins the three later samples to form one set: 10 against 10
  // gives 0.
  EXPECT_DOUBLE_EQ(monitor.test.readScalar<double>(monitor.path + "amplitude"), 0.0);
}

TEST(AmplitudePhaseError, AnInfinitePhaseExceedsAndNeverHangs) {
  // With both counts 0, a single trigger raises or clears the fault.
  RunningMonitor monitor(0, 0);
  monitor.trigger(10.F, 0.F, 10.F, inf);
  // The infinite phase becomes NaN, which is never within limits, so the fault rises at once.
  EXPECT_TRUE(std::isnan(monitor.test.readScalar<double>(monitor.path + "phase")));
  EXPECT_EQ(monitor.fault(), 1);
  monitor.trigger(10.F, 0.F, 10.F, 3e38F); // a huge finite phase: reduced at once
  EXPECT_GE(monitor.test.readScalar<double>(monitor.path + "phase"), 0.0);
  EXPECT_LE(monitor.test.readScalar<double>(monitor.path + "phase"), 180.0);
  monitor.within();
  EXPECT_EQ(monitor.fault(), 0);
}

TEST(AmplitudePhaseError, SetAndClearCountsHoldTheFault) {
  RunningMonitor monitor(3, 10);
  // Count 3 lets the first three exceeding triggers pass with the fault still 0.
  for(int k = 1; k <= 3; ++k) {
    monitor.exceeding();
    EXPECT_EQ(monitor.fault(), 0) << k;
  }
  monitor.within(); // neither counts nor resets
  EXPECT_EQ(monitor.fault(), 0);
  monitor.exceeding();
  EXPECT_EQ(monitor.fault(), 1); // the fourth exceeding trigger
  for(int k = 1; k <= 10; ++k) {
    monitor.within();
    EXPECT_EQ(monitor.fault(), 1) << k;
  }
  monitor.within();
  EXPECT_EQ(monitor.fault(), 0); // the eleventh within limits
  // "fault" went out at start, on the raise and on the clear
  EXPECT_EQ(monitor.test.updateCount(monitor.path + "fault"), 3u);
}

TEST(AmplitudePhaseError, ReadsTheSamplesOfTheControllersChannels) {
  controllerdaq::RunningController controller;
  controller.test.setScalarDefault<double>("/Controller/AmplitudePhaseError/amplitudeLimit", 5.0);
  controller.test.setScalarDefault<double>("/Controller/AmplitudePhaseError/phaseLimit", 2.0);
  controller.start();
  // The set point (I 10, Q 0) has amplitude 10 and phase 0. The vector sum (I 0, Q 9) has
  // amplitude 9 and phase 90. Every sample is equal, so sampling position 2 picks these values.
  // This gives an amplitude error of 10 and a phase error of 90, above the limit of 2.
  controller.setTraces("SetPoint", std::vector<float>(8, 10.F), std::vector<float>(8, 0.F));
  controller.setTraces("VectorSum", std::vector<float>(8, 0.F), std::vector<float>(8, 9.F));
  controller.pulse();
  EXPECT_DOUBLE_EQ(controller.test.readScalar<double>("/Controller/AmplitudePhaseError/amplitude"), 10.0);
  EXPECT_DOUBLE_EQ(controller.test.readScalar<double>("/Controller/AmplitudePhaseError/phase"), 90.0);
  EXPECT_EQ(controller.test.readScalar<std::int32_t>("/Controller/AmplitudePhaseError/fault"), 1);
}
