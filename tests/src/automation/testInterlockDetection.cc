// The interlock detection on its own: when it trips, how a trip gates the controller's enables, the firmware
// latch switching and the reset pulse on the firmware's reset register.
#include "AutomationStation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace automationtest;

namespace {

  // A NaN amplitude stands for a broken measurement. The cases below expect it to trip while
  // detection is enabled and to be ignored while it is disabled.
  constexpr float nanAmplitude = std::numeric_limits<float>::quiet_NaN();

  /// A running detection with feed-forward requested on and handed to the controller.
  struct FeedForwardOn : RunningInterlock {
    // Every test starts with feed-forward on, so a trip shows as the controller's feedForward
    // turning false.
    FeedForwardOn() {
      start();
      write(interlock + "FeedForward/enable", Boolean(true));
      EXPECT_TRUE(read<Boolean>(feedForward));
    }

    // Latch status 2 trips whether or not detection is enabled (see the case table). The amplitude
    // write is the update that makes the detection evaluate it.
    void trip() {
      test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 2);
      write<float>(amplitude, 1.0F);
      ASSERT_TRUE(read<Boolean>(interlock + "interlockDetected"));
    }
    // This is the firmware register that the detection sets on a reset request and clears later.
    bool resetRegister() { return read<Boolean>(latcher + "ilockLatchReset"); }
  };

  // Each case is checked against the pure function and against the running module, so the two must
  // agree.
  TEST(InterlockDetection, TripsOnALowOrMissingAmplitudeWhileEnabledAndOnALatchedFirmwareStatus) {
    struct Case {
      bool enabled;
      double threshold;
      float amplitude;
      std::uint8_t latchStatus;
      bool trips;
    };
    const Case cases[] = {
        {true, 1.0, 1.0F, 0, false}, // equal to the threshold
        {true, 1.0, 0.99F, 0, true},
        {true, 1.0, nanAmplitude, 0, true}, // a broken measurement never hides an interlock
        {true, std::nan(""), 5.0F, 0, true},
        {true, 1.0, 2.0F, 1, false},
        {false, 1.0, 0.0F, 0, false}, // the amplitude counts only while enabled
        {false, 1.0, nanAmplitude, 1, false},
        {false, 1.0, 0.0F, 2, true}, // a latched firmware status counts always
        {false, 1.0, 2.0F, 255, true},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << ", threshold " << c.threshold << ", amplitude "
                                      << c.amplitude << ", status " << int(c.latchStatus));
      EXPECT_EQ(InterlockDetection::trips(c.enabled, c.threshold, c.amplitude, c.latchStatus), c.trips);

      // Each case gets a fresh station, so a latched trip from one case cannot carry into the
      // next.
      FeedForwardOn detection;
      detection.test.writeScalar<Boolean>(interlock + "enable", Boolean(c.enabled));
      detection.test.writeScalar<double>(interlock + "threshold", c.threshold);
      detection.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", c.latchStatus);
      // The amplitude goes last because the detection evaluates enable, threshold and status on
      // the amplitude update (compare the last test, where stepApplication alone changed nothing).
      detection.write<float>(amplitude, c.amplitude);
      EXPECT_EQ(bool(detection.read<Boolean>(interlock + "interlockDetected")), c.trips);
      // A trip clears feed-forward. Feed-back was never requested, so it is off in every case.
      EXPECT_EQ(bool(detection.read<Boolean>(feedForward)), !c.trips);
      EXPECT_FALSE(detection.read<Boolean>(feedBack));
      // In the disabled, non-tripping cases the test makes no claim about the published firmware
      // status.
      if(c.trips || c.enabled) {
        EXPECT_EQ(detection.read<std::int32_t>(interlock + "interlockFirmwareStatus"), c.latchStatus);
      }
      EXPECT_EQ(bool(detection.read<Boolean>(latcher + "ilockLatchEnable")), c.enabled);
    }
  }

  // While latched, a feed-back request is dropped rather than kept. The reset does not bring
  // feed-forward back; only a request made after the reset is honoured.
  TEST(InterlockDetection, RequestsWhileLatchedAreDroppedAndTheEnablesStayOffAfterTheReset) {
    FeedForwardOn detection;
    detection.trip();
    EXPECT_FALSE(detection.read<Boolean>(feedForward));
    detection.write(interlock + "FeedBack/enable", Boolean(true));
    EXPECT_FALSE(detection.read<Boolean>(feedBack));

    // The status is cleared first; otherwise the reset would latch again, as the next test shows.
    detection.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 0);
    detection.write<std::int32_t>(interlock + "reset", 0);
    EXPECT_FALSE(detection.read<Boolean>(interlock + "interlockDetected"));
    EXPECT_FALSE(detection.read<Boolean>(feedForward));
    EXPECT_FALSE(detection.read<Boolean>(feedBack));
    detection.write(interlock + "FeedBack/enable", Boolean(true));
    EXPECT_TRUE(detection.read<Boolean>(feedBack));
  }

  TEST(InterlockDetection, AResetWhileTheFirmwareStillReportsTheInterlockLatchesAgain) {
    FeedForwardOn detection;
    detection.trip();
    detection.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 3);
    const auto tripsBefore = detection.test.updateCount(interlock + "interlockDetected");
    // The count rises by two: one write clears the detection and one latches it again.
    detection.write<std::int32_t>(interlock + "reset", 0);
    // cleared and latched again in the same pass, the new status published
    EXPECT_EQ(detection.test.updateCount(interlock + "interlockDetected"), tripsBefore + 2);
    EXPECT_TRUE(detection.read<Boolean>(interlock + "interlockDetected"));
    EXPECT_EQ(detection.read<std::int32_t>(interlock + "interlockFirmwareStatus"), 3);
    // After latching again, the reset register is still set.
    EXPECT_TRUE(detection.resetRegister());
  }

  // The reset register stays set through the first amplitude update after the request and clears
  // at the second. Writes to other vector-sum variables do not count as updates.
  TEST(InterlockDetection, TheResetRegisterIsClearedAtTheSecondAmplitudeUpdateAfterTheRequest) {
    FeedForwardOn detection;
    detection.trip();
    detection.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 0);
    EXPECT_FALSE(detection.resetRegister());
    detection.write<std::int32_t>(interlock + "reset", 0);
    EXPECT_TRUE(detection.resetRegister());
    detection.write<float>(amplitude, 1.0F);
    EXPECT_TRUE(detection.resetRegister());
    // other vector-sum values do not count
    detection.write<float>("/Controller/VectorSum/DAQ/Samples/phase", 1.0F);
    detection.write<float>("/Controller/VectorSum/DAQ/Statistics/amplitudeAverage", 1.0F);
    EXPECT_TRUE(detection.resetRegister());
    detection.write<float>(amplitude, 1.0F);
    EXPECT_FALSE(detection.resetRegister());
    EXPECT_FALSE(detection.read<Boolean>(interlock + "interlockDetected"));
  }

  TEST(InterlockDetection, SwitchingDetectionOnAndOffSwitchesTheFirmwareLatchAtTheNextUpdate) {
    FeedForwardOn detection;
    detection.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 1);
    detection.test.writeScalar<Boolean>(interlock + "enable", Boolean(true));
    detection.test.writeScalar<double>(interlock + "threshold", 0.5);
    // Stepping the application alone does not pass the new enable to the firmware latch; only the
    // amplitude update below does. Status 1 is published there but does not trip.
    detection.test.stepApplication();
    EXPECT_FALSE(detection.read<Boolean>(latcher + "ilockLatchEnable"));
    detection.write<float>(amplitude, 1.0F);
    EXPECT_TRUE(detection.read<Boolean>(latcher + "ilockLatchEnable"));
    EXPECT_EQ(detection.read<std::int32_t>(interlock + "interlockFirmwareStatus"), 1);
    EXPECT_FALSE(detection.read<Boolean>(interlock + "interlockDetected"));

    detection.test.writeScalar<std::uint8_t>(latcher + "ilockLatchStatus", 0);
    detection.test.writeScalar<Boolean>(interlock + "enable", Boolean(false));
    // After disabling, amplitude 0 no longer trips, so feed-forward stays on. The published status
    // keeps its old value of 1 and is not rewritten to 0.
    detection.write<float>(amplitude, 0.0F);
    EXPECT_FALSE(detection.read<Boolean>(latcher + "ilockLatchEnable"));
    EXPECT_EQ(detection.read<std::int32_t>(interlock + "interlockFirmwareStatus"), 1);
    EXPECT_TRUE(detection.read<Boolean>(feedForward));
  }

} // namespace
