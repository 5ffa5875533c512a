// The controller's enables, the status filter for the slow algorithms, the output limit and the beam-based
// feedback's limiter status, inside the controller test application.
#include "ControllerFixture.h"
#include "common/ConfigurationLimits.h"

#include <Corvane/Exception.h>
#include <Corvane/LogCapture.h>
#include <gtest/gtest.h>

using namespace controllerdaq;
using Corvane::Boolean;
using Corvane::StatusOutput;

namespace {

  const std::string registers = "ToControlSystem.Controller.";

  std::uint32_t boardBit(RunningController& c, const std::string& name) {
    return c.dummy->getRegister<std::uint32_t>(registers + name).at(0);
  }

  const std::string bbf = "/Controller/Status/bbfLimiterStatus";

} // namespace

// Each pass builds a fresh controller, so the default set for one value cannot leak into the other
// pass.
TEST(ControllerEnable, BothControllersAreOffAfterEveryStart) {
  for(bool initially : {true, false}) {
    SCOPED_TRACE(initially);
    RunningController controller;
    // The defaults are set before start() because start restores them as the controllers'
    // requested state.
    controller.test.setScalarDefault<Boolean>("/Controller/FeedForward/enable", Boolean(initially));
    controller.test.setScalarDefault<Boolean>("/Controller/FeedBack/enable", Boolean(initially));
    controller.start();
    for(const char* path : {"/Controller/FeedForward/", "/Controller/FeedBack/"}) {
      // Whatever default was restored, start leaves both the request and its acknowledgement
      // false.
      EXPECT_FALSE(controller.test.readScalar<Boolean>(std::string(path) + "enable")) << path;
      EXPECT_FALSE(controller.test.readScalar<Boolean>(std::string(path) + "enable_actual")) << path;
      // a request that was off is not written back; the board's copy always is
      EXPECT_EQ(controller.test.updateCount(std::string(path) + "enable"), initially ? 2u : 1u) << path;
      // enable_actual receives exactly one update for either default. Only enable's count depends
      // on the default: a restored true plus the written false gives 2.
      EXPECT_EQ(controller.test.updateCount(std::string(path) + "enable_actual"), 1u) << path;
    }
    // The dummy board's registers are checked as well as the variables, so the off state is proven
    // to have reached the hardware side.
    EXPECT_EQ(boardBit(controller, "FeedForward.enable_actual"), 0u);
    EXPECT_EQ(boardBit(controller, "FeedBack.enable_actual"), 0u);
  }
}

// Each write is followed by stepApplication so the application runs and copies the request to the
// board before the registers are read.
TEST(ControllerEnable, EachRequestReachesOnlyItsOwnController) {
  RunningController controller;
  controller.start();
  controller.test.writeScalar<Boolean>("/Controller/FeedBack/enable", Boolean(true));
  controller.test.stepApplication();
  EXPECT_EQ(boardBit(controller, "FeedBack.enable_actual"), 1u);
  EXPECT_EQ(boardBit(controller, "FeedForward.enable_actual"), 0u);
  // Both requests are written before a single step, so both changes are handled in the same pass
  // and each lands only on its own register.
  controller.test.writeScalar<Boolean>("/Controller/FeedForward/enable", Boolean(true));
  controller.test.writeScalar<Boolean>("/Controller/FeedBack/enable", Boolean(false));
  controller.test.stepApplication();
  EXPECT_EQ(boardBit(controller, "FeedForward.enable_actual"), 1u);
  EXPECT_EQ(boardBit(controller, "FeedBack.enable_actual"), 0u);
}

// In each case, the bits of status left after removing the mask decide inhibit. For example, 0x5
// with mask 0x4 leaves 0x1 and gives 1. 0x5 with mask 0x5 leaves 0 and gives 0. 0x80000000 with
// mask 0x7FFFFFFF keeps the top bit and gives 1.
TEST(InhibitAlgos, UnmaskedStatusBitsInhibitTheAlgorithms) {
  struct Case {
    std::uint32_t status, mask;
    std::int32_t inhibit;
  };
  RunningController controller;
  controller.start();
  // One controller serves all cases, so each case overwrites both the mask and the status word
  // before its pulse.
  for(auto c : {Case{0x5, 0x4, 1}, Case{0x5, 0x5, 0}, Case{0x0, 0x0, 0}, Case{0x0, 0xFFFFFFFF, 0},
          Case{0x80000000, 0x7FFFFFFF, 1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << " mask " << c.mask);
    controller.test.writeScalar<std::uint32_t>("/Controller/Status/bitmaskForInhibitAlgos", c.mask);
    controller.dummy->setRegister<std::uint32_t>(registers + "Status.controllerStatus", {c.status});
    // The pulse makes the application read the status register, and only then is inhibitAlgos
    // recomputed.
    controller.pulse();
    EXPECT_EQ(controller.test.readScalar<std::int32_t>("/Controller/Status/inhibitAlgos"), c.inhibit);
  }
}

TEST(InhibitAlgos, AMaskChangeWaitsForTheNextStatusWord) {
  RunningController controller;
  controller.start();
  // With the mask at its start value, status bit 0x4 inhibits. The ASSERT at the next line makes
  // sure the rest of the test starts from inhibit 1.
  controller.dummy->setRegister<std::uint32_t>(registers + "Status.controllerStatus", {0x4});
  controller.pulse();
  ASSERT_EQ(controller.test.readScalar<std::int32_t>("/Controller/Status/inhibitAlgos"), 1);
  controller.test.writeScalar<std::uint32_t>("/Controller/Status/bitmaskForInhibitAlgos", 0x4);
  // A step without a pulse sees the new mask but no new status word, so inhibit keeps its old
  // value of 1.
  controller.test.stepApplication();
  EXPECT_EQ(controller.test.readScalar<std::int32_t>("/Controller/Status/inhibitAlgos"), 1);
  controller.pulse();
  EXPECT_EQ(controller.test.readScalar<std::int32_t>("/Controller/Status/inhibitAlgos"), 0);
}

TEST(MaximumOutput, TheLimitGoesUnchangedToIAndQ) {
  RunningController controller;
  controller.start();
  // The values cover a negative limit, zero, a 16-bit maximum and the int32 maximum. With the
  // default Settings all of them reach both registers unchanged.
  for(std::int32_t limit : {-5, 0, 32767, 2147483647}) {
    controller.test.writeScalar<std::int32_t>("/Controller/FeedBack/maximumOutput", limit);
    controller.test.stepApplication();
    EXPECT_EQ(controller.dummy->getRegister<std::int32_t>(registers + "FeedBack.limitI").at(0), limit);
    EXPECT_EQ(controller.dummy->getRegister<std::int32_t>(registers + "FeedBack.limitQ").at(0), limit);
  }
}

// A limit the board's registers cannot hold (18 bits here) is refused whole: the registers keep the last
// accepted limit, maximumOutput returns to it, and the warning and errorMessage say what and why.
TEST(MaximumOutput, ALimitTheRegistersCannotHoldIsRefusedAndSetBack) {
  // A limitWidth of 18 with a sign gives the range -131072 to 131071, that is -2^17 to 2^17 - 1.
  Settings settings;
  settings.limitWidth = 18;
  RunningController controller(settings);
  controller.start();
  Corvane::LogCapture log;
  struct Case {
    std::int32_t written;
    std::int32_t kept; // what the registers and maximumOutput hold afterwards
  };
  // The cases run in order and each one depends on the last accepted limit. 131072 and -131073 are
  // one step outside the range and are refused, as are both int32 extremes, so 1000 is kept.
  // 131071 and then -131072 are accepted. 200000 is then refused back to -131072, and 0 is
  // accepted.
  const Case cases[] = {{1000, 1000}, {131072, 1000}, {-131073, 1000}, {-2147483647 - 1, 1000}, {2147483647, 1000},
      {131071, 131071}, {-131072, -131072}, {200000, -131072}, {0, 0}};
  for(const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The value read before the write is the accepted limit that a refusal must report as "kept".
    const auto before = controller.test.readScalar<std::int32_t>("/Controller/FeedBack/maximumOutput");
    std::vector<std::int32_t> written{c.written};
    // The write goes through the control-system variable directly, so the returned receipt can be
    // checked for its answer and its set-back reason.
    auto receipt = controller.app.getControlSystem().variable("/Controller/FeedBack/maximumOutput").setValue(
        &written, Corvane::VersionNumber{}, Corvane::DataValidity::ok);
    controller.test.stepApplication();
    EXPECT_TRUE(receipt.isAnswered());
    EXPECT_EQ(controller.dummy->getRegister<std::int32_t>(registers + "FeedBack.limitI").at(0), c.kept);
    EXPECT_EQ(controller.dummy->getRegister<std::int32_t>(registers + "FeedBack.limitQ").at(0), c.kept);
    EXPECT_EQ(controller.test.readScalar<std::int32_t>("/Controller/FeedBack/maximumOutput"), c.kept);
    const auto message = controller.test.readScalar<std::string>("/Controller/FeedBack/errorMessage");
    // The warning search includes the written value. Since every refused value appears only once
    // in the cases, each refused write must match exactly one warning, even though the log
    // accumulates across iterations.
    const auto warnings = log.warningsContaining("maximumOutput " + std::to_string(c.written) + " refused");
    // An accepted write leaves errorMessage empty and adds no warning.
    if(c.written == c.kept) {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    // The message names limitI only, even though limitI and limitQ share the one limit.
    const std::string expected = "maximumOutput " + std::to_string(c.written) + " refused, kept " +
        std::to_string(before) + ": limitI " + std::to_string(c.written) + " is beyond register " +
        "/ToControlSystem/Controller/FeedBack/limitI of device Controller (18 bits, 0 fractional, signed), which holds "
        "-131072 to 131071";
    EXPECT_EQ(message, expected);
    // the answer to the write gives the rule it broke
    EXPECT_EQ(receipt.setBackReason(), expected.substr(expected.find(": ") + 2));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find(expected), std::string::npos) << warnings.front();
  }
}

// A restored limit the registers cannot hold has no accepted limit to return to: it gives way to the start value 0,
// which the registers, maximumOutput and the warning show.
TEST(MaximumOutput, ARestoredLimitTheRegistersCannotHoldGivesWayToTheStartValue) {
  Settings settings;
  settings.limitWidth = 18;
  RunningController controller(settings);
  controller.test.setScalarDefault<std::int32_t>("/Controller/FeedBack/maximumOutput", 200000);
  // The log capture starts before start(), because the replacement warning is issued while the
  // controller starts.
  Corvane::LogCapture log;
  controller.start();
  EXPECT_EQ(controller.test.readScalar<std::int32_t>("/Controller/FeedBack/maximumOutput"), 0);
  EXPECT_EQ(controller.dummy->getRegister<std::int32_t>(registers + "FeedBack.limitI").at(0), 0);
  EXPECT_EQ(controller.dummy->getRegister<std::int32_t>(registers + "FeedBack.limitQ").at(0), 0);
  const auto warnings = log.warningsContaining("maximumOutput 200000 replaced by its start value 0: limitI 200000 is "
                                               "beyond register");
  EXPECT_EQ(warnings.size(), 1u);
  // the start value is accepted: a refused write returns to it
  controller.test.writeScalar<std::int32_t>("/Controller/FeedBack/maximumOutput", 300000);
  controller.test.stepApplication();
  EXPECT_EQ(controller.test.readScalar<std::int32_t>("/Controller/FeedBack/maximumOutput"), 0);
  EXPECT_EQ(controller.dummy->getRegister<std::int32_t>(registers + "FeedBack.limitI").at(0), 0);
}

namespace {

  // This helper adds switching the feedback on or off, writing limiter pairs, and reading the
  // status, the message and the reset count.
  struct RunningBbf : RunningController {
    explicit RunningBbf(const Settings& settings = {}) : RunningController(settings) {}
    void ena(std::uint32_t on) {
      test.writeScalar<std::uint32_t>("/BeamBasedFeedback/ENA", on);
      test.stepApplication();
    }
    /// Both limiter arrays of one version.
    void limits(const std::vector<std::uint8_t>& amplitude, const std::vector<std::uint8_t>& phase) {
      // A single VersionNumber is shared by both arrays, so the application sees them as one
      // consistent pair.
      Corvane::VersionNumber version;
      test.writeArray<std::uint8_t>("/BeamBasedFeedback/AMPL/LIMIT_ACT", amplitude, version);
      test.writeArray<std::uint8_t>("/BeamBasedFeedback/PHASE/LIMIT_ACT", phase, version);
      test.stepApplication();
    }
    std::int32_t status() { return test.readScalar<std::int32_t>(bbf); }
    std::string message() { return test.readScalar<std::string>(bbf + "_message"); }
    // The reset count is the number of updates of LIMIT_RESET_INTERNAL, including the one made at
    // start.
    std::uint64_t resets() { return test.updateCount("/BeamBasedFeedback/LIMIT_RESET_INTERNAL"); }
  };

  const std::vector<std::uint8_t> clear(4, 0);
  // Only the last element is set, so a scan that stopped early would miss the limit.
  const std::vector<std::uint8_t> lastRegionLimited{0, 0, 0, 1};

} // namespace

TEST(BbfStatus, OffWhileTheFeedbackIsSwitchedOff) {
  RunningBbf controller;
  controller.start();
  EXPECT_EQ(controller.resets(), 1u); // reset once at start
  EXPECT_EQ(controller.status(), StatusOutput::OFF);
  EXPECT_EQ(controller.message(), "L-IBFB switched off");
  // While ENA is 0, a limited pair changes neither the status nor the reset count.
  controller.limits(lastRegionLimited, lastRegionLimited);
  EXPECT_EQ(controller.status(), StatusOutput::OFF);
  EXPECT_EQ(controller.resets(), 1u);

  // switched on: still OFF until the next consistent pair
  controller.ena(1);
  // Switching on alone does not re-evaluate; the status follows only the next pair that is
  // written.
  EXPECT_EQ(controller.status(), StatusOutput::OFF);
  controller.limits(clear, clear);
  EXPECT_EQ(controller.status(), StatusOutput::OK);
  EXPECT_EQ(controller.resets(), 1u);
}

TEST(BbfStatus, AnActiveLimitResetsTheLimiterAndWarns) {
  RunningBbf controller;
  // ENA defaults to 1 before start, so the feedback is on from the first pass.
  controller.test.setScalarDefault<std::uint32_t>("/BeamBasedFeedback/ENA", 1);
  controller.start();
  EXPECT_EQ(controller.status(), StatusOutput::OK); // the first pass evaluates the initial arrays
  controller.limits(lastRegionLimited, clear);
  // Each evaluated pair with an active limit adds one reset: 1 at start, 2 after the amplitude
  // limit, and 3 after the phase limit.
  EXPECT_EQ(controller.resets(), 2u);
  EXPECT_EQ(controller.status(), StatusOutput::WARNING);
  EXPECT_EQ(controller.message(), "L-IBFB limit active");
  controller.limits(clear, lastRegionLimited); // the phase array is scanned too
  EXPECT_EQ(controller.resets(), 3u);
  EXPECT_EQ(controller.status(), StatusOutput::WARNING);
  // A clear pair returns the status to OK without another reset.
  controller.limits(clear, clear);
  EXPECT_EQ(controller.status(), StatusOutput::OK);
  EXPECT_EQ(controller.resets(), 3u);

  // one array alone is no pair: nothing is evaluated
  controller.test.writeArray<std::uint8_t>("/BeamBasedFeedback/AMPL/LIMIT_ACT", lastRegionLimited);
  controller.test.stepApplication();
  EXPECT_EQ(controller.status(), StatusOutput::OK);
  EXPECT_EQ(controller.resets(), 3u);
}

TEST(BbfStatus, TheNumberOfBeamRegionsComesFromTheConfiguration) {
  struct Case {
    std::optional<std::uint32_t> configured;
    std::size_t length;
  };
  // A configured count of 4 gives arrays of length 4, and an unset count gives length 1.
  for(auto c : {Case{4, 4}, Case{std::nullopt, 1}}) {
    Settings settings;
    settings.nMaxBeamRegions = c.configured;
    RunningBbf controller(settings);
    controller.start();
    EXPECT_EQ(controller.app.bbfStatus.nMaxBeamRegions, c.length);
    EXPECT_EQ(controller.test.readArray<std::uint8_t>("/BeamBasedFeedback/AMPL/LIMIT_ACT").size(), c.length);
  }
  Settings none;
  none.nMaxBeamRegions = 0;
  // Zero beam regions is rejected when the application is constructed.
  EXPECT_THROW(ControllerApp{none}, Corvane::logic_error);
}
