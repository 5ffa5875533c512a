// The output calibration has two writers: the output vector correction, which corrects it at the end of each
// averaging cycle, and the calibration module itself, which turns its angle by every rotation command (the
// phase setter's) and writes the angle back. A rotation and a correction of the same macro-pulse, in either
// order, both take effect: none overwrites the other with a value computed from an older angle.
#include "OvcStation.h"
#include "common/RotationParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

  using namespace ovctest;

  /// The correction beside the controller's output calibration module, which receives what it writes.
  struct CalibratedApp : OvcApp {
    using OvcApp::OvcApp;
    llrf::RotationParameter outputCalibration{this, "/Controller/Output/Calibration", "Controller output calibration",
        {.tableSize = 1, .phaseStep = 0.0, .sinSign = -1.0, .cascade = true}};
  };

  const std::string rotation = "/Controller/Output/Calibration/performPhaseRotation";

  struct WriterCase {
    const char* name;
    bool rotationFirst;        ///< the rotation command arrives before the pulse's traces
    const char* algorithm;     ///< an algorithm that corrects the angle, or "" for none
    double pathPhase;          ///< the phase error of the drive path that the algorithm takes out (deg)
  };

  class CalibrationWriters : public testing::TestWithParam<WriterCase> {
   protected:
    /// The angle after a settling pulse and one pulse that arrives together with `turn` (deg, 0: none).
    double angleAfter(double turn) {
      const auto& c = GetParam();
      BasicStation<CalibratedApp> s;
      s.test.runTasksInOrder();
      s.plant.pathPhase = c.pathPhase;
      s.run();
      if(*c.algorithm) s.enableAlgorithm(c.algorithm, 0.5);
      s.pulse();
      const auto drive = s.driveInForce(); // the pulse is played before the rotation arrives
      if(c.rotationFirst && turn != 0.0) s.test.writeScalar<double>(rotation, turn);
      s.writePulse(drive);
      if(!c.rotationFirst && turn != 0.0) s.test.writeScalar<double>(rotation, turn);
      s.test.stepApplication();

      const double angle = s.read(path::angle);
      // the calibration module, the correction and its manual value agree on the angle in force
      EXPECT_DOUBLE_EQ(s.read(path::manualAngle), angle);
      const double scale = s.read(path::scale);
      const auto cosine = s.test.readArray<float>("/Controller/Output/Calibration/cosineTable");
      const auto sine = s.test.readArray<float>("/Controller/Output/Calibration/sineTable");
      const double radians = angle * std::numbers::pi / 180.0;
      EXPECT_NEAR(cosine.at(0), scale * std::cos(radians), 1e-6);
      EXPECT_NEAR(sine.at(0), scale * std::sin(radians), 1e-6);
      return angle;
    }
  };

  TEST_P(CalibrationWriters, ARotationAndACorrectionOfTheSamePulseBothTakeEffect) {
    const double unturned = angleAfter(0.0);
    const double turned = angleAfter(-5.0);
    EXPECT_NEAR(turned, unturned - 5.0, 1e-9);
  }

  INSTANTIATE_TEST_SUITE_P(OVC, CalibrationWriters,
      testing::Values(WriterCase{"RotationFirst", true, "", 0.0}, WriterCase{"TracesFirst", false, "", 0.0},
          WriterCase{"RotationFirstWithRotationAlgorithm", true, "OpenLoop/Rotation", 8.0},
          WriterCase{"TracesFirstWithRotationAlgorithm", false, "OpenLoop/Rotation", 8.0}),
      [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

  TEST(CalibrationWriters, AnOperatorRequestOnTheCalibrationStillGoesThroughTheCorrection) {
    // the operator's value reaches the correction alone; what it takes is then in force everywhere
    BasicStation<CalibratedApp> s;
    s.run();
    s.write<double>(path::angle, 12.0);
    EXPECT_DOUBLE_EQ(s.read(path::angle), 12.0);
    EXPECT_DOUBLE_EQ(s.read(path::manualAngle), 12.0);
    s.write<double>(rotation, 3.0);
    EXPECT_DOUBLE_EQ(s.read(path::angle), 15.0);
    EXPECT_DOUBLE_EQ(s.read(path::manualAngle), 15.0);
    // while the rotation algorithm corrects the angle, the operator's value is refused, the rotation is not
    s.enableAlgorithm("OpenLoop/Rotation", 0.5);
    s.write<double>(path::angle, 40.0);
    EXPECT_DOUBLE_EQ(s.read(path::angle), 15.0);
    s.write<double>(rotation, -5.0);
    EXPECT_DOUBLE_EQ(s.read(path::angle), 10.0);
    EXPECT_DOUBLE_EQ(s.read(path::manualAngle), 10.0);
  }

} // namespace
