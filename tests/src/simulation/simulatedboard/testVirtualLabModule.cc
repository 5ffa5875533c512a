// The virtual-lab module in its application: applications one after another each with their own
// board and trigger, the loaded Q refused when not finite and positive, a second board and a
// controller alias that is no simulated board, and a register map the board cannot use.
#include "BoardApplication.h"

#include <Corvane/LogCapture.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using simulatedboard::BoardTest;

// Each run builds its application in its own scope, and the weak pointer holds the previous run's
// board without owning it, so a board that outlived its application would still be reachable here.
TEST(VirtualLabModule, ApplicationsInARowEachGetTheirOwnBoardAndTriggerFeeder) {
  std::weak_ptr<SISLDummy> first;
  for(int run = 0; run < 2; ++run) {
    BoardTest t;
    auto board = t.board();
    // On the first run the pointer is empty and lock() yields null; from the second run on, an
    // equal board would mean one board was shared across applications.
    EXPECT_NE(board, first.lock()) << run; // the board went with its application
    first = board;
    t.trigger();
    t.trigger();
    EXPECT_EQ(t.test.readScalar<std::int64_t>("/Server/triggerNumber"), 2) << run;
    EXPECT_EQ(t.test.readScalar<double>("/Model/simulatedQl"), 3e6) << run;
    std::lock_guard lock(board->mutex());
    // Two triggers at 100'000'000'000 each give 200'000'000'000 in every run, so each board's time
    // starts at 0 and none carries over from the previous application.
    EXPECT_EQ(board->timers().getCurrentTime(), 200'000'000'000) << run;
  }
  // All applications are destroyed by now, so no board may remain alive.
  EXPECT_TRUE(first.expired());
}

TEST(VirtualLabModule, TestTriggerValuesZeroAndTwoDoNotAdvanceTheBoardTime) {
  BoardTest t;
  auto board = t.board();
  // Trigger value 0 counts as a trigger (number 1) but leaves the board time at 0.
  t.trigger(0);
  EXPECT_EQ(t.test.readScalar<std::int64_t>("/Server/triggerNumber"), 1);
  {
    std::lock_guard lock(board->mutex());
    EXPECT_EQ(board->timers().getCurrentTime(), 0);
  }
  t.set<std::uint32_t>("CTABLES.BIT_CTL_TABLES_BUF", {0x4});
  t.trigger(2); // the trigger event alone: tables taken over, time stands
  EXPECT_EQ(t.test.readScalar<std::int64_t>("/Server/triggerNumber"), 2);
  EXPECT_EQ(board->getRegister<std::uint32_t>("CTABLES.BIT_CTL_TABLES_BUF_ACTUAL").at(0), 0x4U);
  std::lock_guard lock(board->mutex());
  EXPECT_EQ(board->timers().getCurrentTime(), 0);
}

TEST(VirtualLabModule, CavityParametersThatAreNotFiniteOrNotPositiveAreWrittenBack) {
  BoardTest t;
  // The reference stays usable as long as t keeps the board alive; every check below reads the
  // live model.
  auto& model = t.board()->virtualLabModule().cavityModel();
  t.test.writeScalar<double>("/Model/simulatedQl", 1e6);
  t.trigger();
  // The model's half bandwidth is checked only after a trigger, once the QL of 1e6 has been taken
  // over.
  EXPECT_DOUBLE_EQ(model.getHalfBandwidth(), 650.0);
  struct Case {
    const char* path;
    double value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The cases run one after another on the same application, each writing one bad value; every
  // setting and model value must stay at the last accepted set (1e6, 0, 100), so one refusal
  // changes neither the model nor the other parameters.
  for(const auto& c : {Case{"/Model/simulatedQl", 0.0}, Case{"/Model/simulatedQl", -5.0},
          Case{"/Model/simulatedQl", nan}, Case{"/Model/simulatedQl", inf}, Case{"/Model/simulatedDetuning", nan},
          Case{"/Model/simulatedImpedance", -inf}}) {
    t.test.writeScalar<double>(c.path, c.value);
    t.trigger();
    EXPECT_EQ(t.test.readScalar<double>("/Model/simulatedQl"), 1e6) << c.path << " " << c.value;
    EXPECT_EQ(t.test.readScalar<double>("/Model/simulatedDetuning"), 0.0) << c.path << " " << c.value;
    EXPECT_EQ(t.test.readScalar<double>("/Model/simulatedImpedance"), 100.0) << c.path << " " << c.value;
    EXPECT_EQ(model.getQL(), 1e6) << c.path << " " << c.value;
    EXPECT_EQ(model.getDetuning(), 0.0) << c.path << " " << c.value;
    EXPECT_EQ(model.getImpedance(), 100.0) << c.path << " " << c.value;
  }
}

TEST(VirtualLabModule, TheCavityStartsWithTheSettingsStartValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ql, detuning, impedance; // start values of the settings
    double expectedQl, expectedImpedance; // what the model starts with (the detuning as given, or 0)
    bool refused; // a rule refuses a value (logged)
  };
  // QL 0 and impedance 0 fall back to 3e6 and 100 without a warning; QL -5 falls back to 3e6 with
  // one warning while impedance 50 is kept; a NaN detuning starts as 0 with one warning.
  for(const auto& c : {Case{1e6, 250.0, 80.0, 1e6, 80.0, false}, Case{2e5, -40.0, -3.0, 2e5, -3.0, false},
          Case{0.0, 0.0, 0.0, 3e6, 100.0, false}, Case{-5.0, 10.0, 50.0, 3e6, 50.0, true},
          Case{1e6, nan, 50.0, 1e6, 50.0, true}}) {
    // The capture is made before the application, so the start-up messages of this case are the
    // only ones it holds.
    Corvane::LogCapture log("VirtualLabModule");
    BoardTest t(simulatedboard::boardDeviceMap, {},
        {{"/Model/simulatedQl", c.ql}, {"/Model/simulatedDetuning", c.detuning},
            {"/Model/simulatedImpedance", c.impedance}});
    t.trigger();
    const double detuning = std::isfinite(c.detuning) ? c.detuning : 0.0;
    auto& model = t.board()->virtualLabModule().cavityModel();
    EXPECT_EQ(model.getQL(), c.expectedQl) << c.ql;
    EXPECT_EQ(model.getDetuning(), detuning) << c.detuning;
    EXPECT_EQ(model.getImpedance(), c.expectedImpedance) << c.impedance;
    // the settings show what the model runs with
    EXPECT_EQ(t.test.readScalar<double>("/Model/simulatedQl"), c.expectedQl) << c.ql;
    EXPECT_EQ(t.test.readScalar<double>("/Model/simulatedDetuning"), detuning) << c.detuning;
    EXPECT_EQ(t.test.readScalar<double>("/Model/simulatedImpedance"), c.expectedImpedance) << c.impedance;
    const auto texts = log.textsFrom("VirtualLabModule");
    EXPECT_EQ(log.warningsContaining("must be finite").size(), c.refused ? 1U : 0U) << c.ql << " " << c.detuning;
    EXPECT_THAT(texts, testing::Contains(testing::HasSubstr("the cavity model starts with loaded Q")));
  }
}

TEST(VirtualLabModule, SecondBoardKeepsItsOwnCounterAndEndsItsModule) {
  Corvane::LogCapture log("VirtualLabModule");
  BoardTest t(
      "CtrlBoard (SISLDummy:1?map=simulatedboard.map)\nSecond (SISLDummy:2?map=simulatedboard.map)\n", {"Second"});
  auto second = t.board("Second");
  ASSERT_TRUE(second);
  ASSERT_NE(second, t.board());
  t.trigger();
  t.trigger();
  EXPECT_EQ(t.test.readScalar<std::int64_t>("/Server/triggerNumber"), 2);
  // The Model1 variables belong to the second board's module; its trigger number and QL stay 0
  // because that module ended before writing them.
  EXPECT_EQ(t.test.readScalar<std::int64_t>("/Model1/trigger"), 0);
  EXPECT_EQ(t.test.readScalar<double>("/Model1/simulatedQl"), 0.0); // its module ended before its first write
  {
    std::lock_guard lock(second->mutex());
    EXPECT_EQ(second->timers().getCurrentTime(), 0);
  }
  auto lines = log.textsFrom("VirtualLabModule");
  // the first board's model says what it starts with, once
  EXPECT_EQ(std::erase_if(lines, [](auto& line) { return line.starts_with("the cavity model starts with"); }), 1U);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
      "VirtualLab module of a second simulated board: the device alias CtrlBoard names another "
      "board. Terminating module thread.");
}

TEST(VirtualLabModule, ControllerAliasThatIsNoSimulatedBoardIsRefusedByTheStartUpCheck) {
  // CtrlBoard names a dummy backend rather than a SISLDummy, so runStartUpChecks must throw
  // Corvane::logic_error instead of returning.
  simulatedboard::BoardApplication app(
      "CtrlBoard (dummy:1?map=simulatedboard.map)\nSim (SISLDummy:2?map=simulatedboard.map)\n", {"Sim"});
  try {
    app.runStartUpChecks();
    FAIL() << "the start-up check accepted an alias CtrlBoard that names no simulated board";
  }
  catch(const Corvane::logic_error& e) {
    // rfind with position 0 returning 0 checks that the message begins with this text.
    EXPECT_EQ(std::string(e.what()).rfind("simulatedboard.dmap:1: the simulated board's virtual lab finds its board "
                                          "under the device alias CtrlBoard, but it names (dummy:1?map=",
                  0),
        0U)
        << e.what();
    EXPECT_THAT(e.what(), testing::HasSubstr("which is no simulated board"));
  }
}

TEST(VirtualLabModule, TableRegisterOfAnotherLengthIsRefusedNamingIt) {
  {
    // The copy is made in its own block so both streams close and the new map is complete on disk
    // before refusalOf reads it.
    std::ifstream in("simulatedboard.map");
    std::ofstream out("shortgain.map");
    for(std::string line; std::getline(in, line);) {
      // Only the gain Q table's line is replaced, now declaring 16000 elements, so its length
      // differs from the other tables.
      if(line.rfind("CTABLES.AREA_GP_Q", 0) == 0) line = "CTABLES.AREA_GP_Q 16000 0x80000 64000 0 18 16 1 RW";
      out << line << "\n";
    }
  }
  const auto refusal = simulatedboard::refusalOf("CtrlBoard (SISLDummy:1?map=shortgain.map)\n");
  // The refusal must name the register path and its element count.
  EXPECT_THAT(refusal, testing::HasSubstr("/CTABLES/AREA_GP_Q"));
  EXPECT_THAT(refusal, testing::HasSubstr("16000"));
}
