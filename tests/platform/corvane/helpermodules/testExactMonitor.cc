// ExactMonitor: the status table (equal, unequal, disabled), placement by paths relative to the
// owner, the status-output tag, and constants feeding the required value and the disable input.
#include <Corvane/Corvane.h>
#include <Corvane/ExactMonitor.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

using namespace Corvane;

namespace {

  // the published status values: OK 0, FAULT 1, OFF 2
  constexpr std::int32_t OK = 0, FAULT = 1, OFF = 2;

  // Places the monitor in a group, so its relative paths resolve below the group name to
  // /AdcBoard0/Status/..., the paths every test here uses.
  struct Board : ModuleGroup {
    using ModuleGroup::ModuleGroup;
    // Arguments in order: monitored value, status output, required value, disable flag,
    // description, then two tag lists; VariablesAndTags finds SUMMARY on the status output and
    // PARAMS on required and disable but not on the monitored value.
    ExactMonitor<std::uint32_t> monitor{this, "Status/ERROR_COUNTERS", "Status/STATUS", "Status/required",
        "Status/disable", "Monitor of attenuator error counter", {"SUMMARY"}, {"PARAMS"}};
  };

  struct MonitorApp : Application {
    MonitorApp() : Application("monitorTest") {}
    Board board{this, "AdcBoard0", "a board"};
  };

} // namespace

// Drives all three inputs through a table of combinations and checks the status published after
// each step.
TEST(ExactMonitor, StatusTable) {
  MonitorApp app;
  TestFacility test(app);
  test.runApplication();
  // everything 0 at start: equal and not disabled
  EXPECT_EQ(test.readScalar<std::int32_t>("/AdcBoard0/Status/STATUS"), OK);

  struct Row {
    std::uint32_t value, required;
    bool disabled;
    std::int32_t status;
  };
  // Traced: 1 vs 0 gives FAULT; 4294967295 vs 7 gives FAULT and 4294967295 vs 4294967295 gives OK,
  // so the largest uint32 is compared exactly; 3 vs 0 disabled gives OFF, so disable wins over a
  // mismatch; the last row shows that clearing disable brings OK back.
  std::vector<Row> table{{0, 0, false, OK}, {1, 0, false, FAULT}, {7, 7, false, OK}, {4294967295u, 7, false, FAULT},
      {4294967295u, 4294967295u, false, OK}, {3, 0, true, OFF}, {0, 0, true, OFF}, {0, 0, false, OK}};
  // Every row writes all three inputs before one step, so each expected status depends on its own
  // row only, not on rows before it.
  for(const auto& row : table) {
    test.writeScalar<std::uint32_t>("/AdcBoard0/Status/ERROR_COUNTERS", row.value);
    test.writeScalar<std::uint32_t>("/AdcBoard0/Status/required", row.required);
    test.writeScalar<Boolean>("/AdcBoard0/Status/disable", row.disabled);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<std::int32_t>("/AdcBoard0/Status/STATUS"), row.status)
        << row.value << " vs " << row.required << (row.disabled ? " disabled" : "");
  }
}

TEST(ExactMonitor, WritesOnEveryInputUpdate) {
  MonitorApp app;
  TestFacility test(app);
  test.runApplication();
  // Taken as a baseline because runApplication already publishes the initial status.
  auto before = test.updateCount("/AdcBoard0/Status/STATUS");
  // Three writes of the same value 0 must give three status writes: the monitor writes on every
  // received update, not only when the status changes.
  for(int i = 0; i < 3; ++i) test.writeScalar<std::uint32_t>("/AdcBoard0/Status/ERROR_COUNTERS", 0);
  test.stepApplication();
  EXPECT_EQ(test.updateCount("/AdcBoard0/Status/STATUS"), before + 3);
}

TEST(ExactMonitor, VariablesAndTags) {
  MonitorApp app;
  TestFacility test(app);
  test.runApplication();
  auto& cs = app.getControlSystem();
  auto& status = cs.variable("/AdcBoard0/Status/STATUS");
  EXPECT_EQ(status.type(), DataType::int32);
  EXPECT_EQ(status.description(), "Monitor of attenuator error counter");
  // The monitor adds this tag to its status output by itself, next to the SUMMARY tag passed in.
  EXPECT_TRUE(status.tags().count("_Corvane_StatusOutput_statusOutput"));
  EXPECT_TRUE(status.tags().count("SUMMARY"));
  // The inputs get fixed descriptions of their own; the given description goes to the status
  // output only.
  EXPECT_EQ(cs.variable("/AdcBoard0/Status/ERROR_COUNTERS").description(), "Value to monitor");
  EXPECT_EQ(cs.variable("/AdcBoard0/Status/required").description(), "Value to compare with");
  EXPECT_TRUE(cs.variable("/AdcBoard0/Status/required").tags().count("PARAMS"));
  EXPECT_TRUE(cs.variable("/AdcBoard0/Status/disable").tags().count("PARAMS"));
  EXPECT_FALSE(cs.variable("/AdcBoard0/Status/ERROR_COUNTERS").tags().count("PARAMS"));
  EXPECT_EQ(cs.variable("/AdcBoard0/Status/disable").type(), DataType::boolean);
}

TEST(ExactMonitor, FaultyInputMakesTheStatusFaulty) {
  MonitorApp app;
  TestFacility test(app);
  test.runApplication();
  // Value 0 equals the required 0, so only the faulty validity, with an empty version, can make
  // the status faulty; the next valid write must clear it again.
  test.variable("/AdcBoard0/Status/ERROR_COUNTERS").set(std::vector<std::uint32_t>{0}, {}, DataValidity::faulty);
  test.stepApplication();
  EXPECT_EQ(test.getValidity("/AdcBoard0/Status/STATUS"), DataValidity::faulty);
  test.writeScalar<std::uint32_t>("/AdcBoard0/Status/ERROR_COUNTERS", 0);
  test.stepApplication();
  EXPECT_EQ(test.getValidity("/AdcBoard0/Status/STATUS"), DataValidity::ok);
}

namespace {

  /// The board monitors as the station builds them: required value and disable flag are constants.
  struct ConstantBoard : ModuleGroup {
    using ModuleGroup::ModuleGroup;
    // constant(...) stands in for the required-value and disable paths, so both inputs are fed by
    // fixed values instead of writable variables.
    ExactMonitor<Boolean> clockMonitor{this, "Configuration/fpgaClockError", "Configuration/fpgaClockStatus",
        constant(0), constant(0), "Monitor of FPGA clock"};
    ExactMonitor<std::uint32_t> attenuatorMonitor{this, "Status/AttenuatorStatus/ERROR_COUNTERS",
        "Status/AttenuatorStatus/STATUS", constant(0), constant(false), "Monitor of attenuator error counter"};
    // Disable is fed the non-zero constant 5, so this monitor reports OFF whatever "mode" holds,
    // even when it equals the required 3.
    ExactMonitor<std::int32_t> switchedOff{this, "mode", "modeStatus", constant(3), constant(5), "always off"};
  };

  struct ConstantApp : Application {
    ConstantApp() : Application("constantMonitorTest") {}
    ConstantBoard board{this, "AdcBoard1", ""};
  };

} // namespace

TEST(ExactMonitor, ConstantsFeedRequiredValueAndDisableInput) {
  ConstantApp app;
  TestFacility test(app);
  test.runApplication();
  const std::string clockError = "/AdcBoard1/Configuration/fpgaClockError";
  const std::string clockStatus = "/AdcBoard1/Configuration/fpgaClockStatus";
  const std::string counters = "/AdcBoard1/Status/AttenuatorStatus/ERROR_COUNTERS";
  const std::string attenuatorStatus = "/AdcBoard1/Status/AttenuatorStatus/STATUS";
  // At start the monitored values read 0, equal to the constant required 0, so both enabled
  // monitors report OK.
  EXPECT_EQ(test.readScalar<std::int32_t>(clockStatus), OK);
  EXPECT_EQ(test.readScalar<std::int32_t>(attenuatorStatus), OK);
  // a non-zero constant on the disable input switches the monitor off for good
  EXPECT_EQ(test.readScalar<std::int32_t>("/AdcBoard1/modeStatus"), OFF);

  struct Row {
    bool clock;
    std::uint32_t counter;
    std::int32_t clockStatus, attenuatorStatus;
  };
  // The two monitors are independent: a clock error of true against the required 0 gives FAULT
  // whatever the counter holds, and a counter of 12 against 0 gives FAULT whatever the clock
  // holds.
  for(const auto& row : std::vector<Row>{{true, 0, FAULT, OK}, {true, 12, FAULT, FAULT}, {false, 12, OK, FAULT},
          {false, 0, OK, OK}}) {
    test.writeScalar<Boolean>(clockError, row.clock);
    test.writeScalar<std::uint32_t>(counters, row.counter);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<std::int32_t>(clockStatus), row.clockStatus) << row.clock;
    EXPECT_EQ(test.readScalar<std::int32_t>(attenuatorStatus), row.attenuatorStatus) << row.counter;
  }
  // 3 equals the required value, yet the status stays OFF because the disable constant is
  // non-zero.
  test.writeScalar<std::int32_t>("/AdcBoard1/mode", 3);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/AdcBoard1/modeStatus"), OFF);

  // constants cannot be changed at run time
  auto& cs = app.getControlSystem();
  // constant() yields a path, so the constant can be looked up in the control system like any
  // variable.
  auto zero = EntityOwner::constant(0);
  ASSERT_TRUE(cs.has(zero));
  EXPECT_FALSE(cs.variable(zero).isWritable());
  EXPECT_THROW(test.writeScalar<std::int32_t>(zero, 1), Corvane::logic_error);
  EXPECT_FALSE(cs.variable(EntityOwner::constant(false)).isWritable());
}

TEST(ExactMonitor, ConstantPathsPerTypeAndValue) {
  // one path per type and value, so that equal constants share a variable and different ones do not
  EXPECT_EQ(EntityOwner::constant(0), EntityOwner::constant(std::int32_t{0}));
  // Same numeric value but a different type gives a different path, so an int 0 and a bool false
  // never share a variable.
  EXPECT_NE(EntityOwner::constant(0), EntityOwner::constant(false));
  EXPECT_NE(EntityOwner::constant(0), EntityOwner::constant(0u));
  EXPECT_NE(EntityOwner::constant(0.5), EntityOwner::constant(0.25));
  EXPECT_EQ(EntityOwner::constant("text"), EntityOwner::constant(std::string("text")));
}
