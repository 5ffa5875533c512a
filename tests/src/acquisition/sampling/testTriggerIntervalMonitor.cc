// The trigger-interval monitor under the virtual clock: intervals, FAULT on a tick after a gap
// longer than the limit, OK with the next trigger, status writes only on changes of value or
// validity, limits of 0, negative and beyond the 32-bit millisecond range, and the monitor
// driven by the real periodic trigger.
#include "SamplingTestSupport.h"
#include "acquisition/TriggerIntervalMonitor.h"

#include <Corvane/Corvane.h>
#include <Corvane/PeriodicTrigger.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

using namespace Corvane;
using sampling::TempConfig;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

  const std::string triggerPath = "/Server/triggerNumber";
  const std::string tickPath = "/MonitoringTrigger/tick";
  const std::string intervalPath = "/TriggerIntervalMonitor/triggerInterval";
  const std::string statusPath = "/TriggerIntervalMonitor/triggerStatus";

  // The limit is written as int32 text, so negative limits and limits whose milliseconds exceed 32
  // bits reach the monitor as given; keys(-3000000), for example, yields the value "-3000000".
  sampling::Keys keys(std::int32_t limitSeconds) {
    return {{"Configuration/maximumTriggerInterval", {"int32", std::to_string(limitSeconds)}}};
  }

  /// The monitor alone: the test writes triggers and ticks itself.
  struct MonitorApp : Application {
    // config is declared before monitor, so it is constructed first; with no limit key in the
    // file, constructing this class throws, as LimitIsRequired expects.
    explicit MonitorApp(const std::string& configFile) : Application("triggerMonitor"), config(this, ".", configFile) {}
    ConfigReader config;
    TriggerIntervalMonitor monitor{this, "TriggerIntervalMonitor", "Monitoring of trigger interval"};
  };

  /// The monitor with the application's 1000 ms monitoring tick.
  struct TickedApp : MonitorApp {
    using MonitorApp::MonitorApp;
    // Period 1000 ms: as the test advances the clock, ticks fall at 1000, 2000, 3000 ms, and the
    // counter under tickPath counts them.
    PeriodicTrigger monitoringTrigger{
        this, "MonitoringTrigger", "Periodic trigger for monitoring tasks", 1000, {}, "period", "tick"};
  };

  enum class Kind { trigger, tick };

  // atUs is absolute, so the events of a case must be in non-decreasing time order; status 1 is
  // FAULT and 0 is OK, as the start-up check shows.
  struct Event {
    std::int64_t atUs; // time since start, microseconds
    Kind kind;
    std::int32_t status;          // after the event
    std::optional<double> interval{}; // after the event, when the event writes one
  };

  struct IntervalCase {
    std::string name;
    std::int32_t limitSeconds;
    std::vector<Event> events;
    std::uint64_t statusWrites;   // in total, the initial FAULT included
    std::uint64_t intervalWrites; // in total
  };

  // Time constants in microseconds, the unit of Event::atUs: 3 * s is 3000000.
  constexpr std::int64_t ms = 1000;
  constexpr std::int64_t s = 1000 * ms;
  constexpr Kind T = Kind::trigger;
  constexpr Kind K = Kind::tick;

  // For each event, moves the virtual clock by the difference to the event's absolute time (zero
  // for events at the same instant, as in the limit-0 case). It then writes the next trigger or
  // tick count, steps the application once and checks the status and, where given, the interval.
  void play(TestFacility& test, const IntervalCase& c) {
    std::int64_t now = 0;
    std::int64_t triggers = 0, ticks = 0;
    for(auto& e : c.events) {
      test.advanceTime(microseconds(e.atUs - now));
      now = e.atUs;
      // Each counter starts at 1 and grows by one per write, so every write carries a new value.
      if(e.kind == T) test.writeScalar<std::int64_t>(triggerPath, ++triggers);
      else test.writeScalar<std::uint64_t>(tickPath, ++ticks);
      test.stepApplication();
      std::string where = c.name + ", " + (e.kind == T ? "trigger" : "tick") + " at " + std::to_string(e.atUs) + " us";
      EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), e.status) << where;
      if(e.interval) {
        EXPECT_DOUBLE_EQ(test.readScalar<double>(intervalPath), *e.interval) << where;
      }
    }
  }

} // namespace

// Each case builds a fresh application; statusWrites includes the initial FAULT, so a case that
// only turns OK once expects 2.
TEST(TriggerIntervalMonitor, StatusAndInterval) {
  std::vector<Event> steady;
  // 30 triggers 100 ms apart, from 100 ms to 3 s; the first interval is also 100 because it counts
  // from the start. The three ticks fall 1 us after whole seconds.
  for(std::int64_t t = 100 * ms; t <= 3 * s; t += 100 * ms) {
    steady.push_back({t, T, 0, 100.});
    if(t % s == 0) steady.push_back({t + 1, K, 0});
  }
  // In "gap", the tick at 2 s sees 1900 ms since the 100 ms trigger and turns FAULT; the 3 s tick
  // writes nothing; the 3500 ms trigger turns OK with 3400 ms, for 4 status writes. A gap of
  // 1000.999 ms is still within 1 s, and 1001 ms is the first FAULT. A 3000000 s limit is 3e9 ms:
  // a gap of exactly that stays OK, and 1 ms more faults.
  std::vector<IntervalCase> cases{
      {"no trigger at all", 1, {{1 * s, K, 1}, {5 * s, K, 1}, {60 * s, K, 1}}, 1, 0},
      {"first trigger counts from the start", 1, {{250 * ms, T, 0, 250.}}, 2, 1},
      {"steady triggers", 1, steady, 2, 30},
      {"gap", 1,
          {{100 * ms, T, 0, 100.}, {1 * s, K, 0}, {2 * s, K, 1}, {3 * s, K, 1}, {3500 * ms, T, 0, 3400.},
              {4 * s, K, 0}},
          4, 2},
      {"exactly the limit is no fault", 1, {{0, T, 0, 0.}, {1 * s, K, 0}, {1 * s + 999, K, 0}, {1001 * ms, K, 1}}, 3,
          1},
      {"interval with a fraction of a millisecond", 2, {{1234567, T, 0, 1234.567}, {3234567 + 999, K, 0}}, 2, 1},
      {"limit 0", 0,
          {{10 * ms, T, 0, 10.}, {10 * ms, K, 0}, {11 * ms - 1, K, 0}, {11 * ms, K, 1}, {13 * ms, T, 0, 3.},
              {13 * ms, K, 0}},
          4, 2},
      {"negative limit", -1, {{10 * ms, T, 0, 10.}, {10 * ms, K, 1}, {20 * ms, T, 0, 10.}, {20 * ms, K, 1}}, 5, 2},
      {"ticks stop while triggers continue", 1, {{100 * ms, T, 0, 100.}, {5100 * ms, T, 0, 5000.}}, 2, 2},
      // limits whose milliseconds do not fit 32 bits
      {"limit of 3000000 s", 3000000,
          {{1 * ms, T, 0, 1.}, {3600 * s, K, 0}, {3000000 * s + 1 * ms, K, 0}, {3000000 * s + 2 * ms, K, 1}}, 3, 1},
      {"limit of -3000000 s", -3000000, {{1 * ms, T, 0, 1.}, {2 * ms, K, 1}}, 3, 1},
  };
  // Config file, application and facility are new for each case, so update counts start from zero.
  for(auto& c : cases) {
    TempConfig config(keys(c.limitSeconds));
    MonitorApp app(config.file());
    TestFacility test(app);
    test.runApplication();
    // Before any trigger the status is FAULT, and this write is the first one counted in
    // statusWrites.
    EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), 1) << c.name << ": FAULT until the first trigger";
    play(test, c);
    EXPECT_EQ(test.updateCount(statusPath), c.statusWrites) << c.name;
    EXPECT_EQ(test.updateCount(intervalPath), c.intervalWrites) << c.name;
  }
}

// The status value stays 0 throughout, and only changes of the trigger's validity add writes. The
// count goes ok 2, faulty 3, faulty again 3, ok 4, ok again 4, and the status takes on the
// trigger's validity.
TEST(TriggerIntervalMonitor, StatusIsRewrittenWhenTheValidityChanges) {
  TempConfig config(keys(1));
  MonitorApp app(config.file());
  TestFacility test(app);
  test.runApplication();
  struct Step {
    DataValidity trigger;
    std::uint64_t statusWrites;
    DataValidity status;
  };
  std::int64_t n = 0;
  for(auto& step : {Step{DataValidity::ok, 2, DataValidity::ok}, Step{DataValidity::faulty, 3, DataValidity::faulty},
          Step{DataValidity::faulty, 3, DataValidity::faulty}, Step{DataValidity::ok, 4, DataValidity::ok},
          Step{DataValidity::ok, 4, DataValidity::ok}}) {
    test.advanceTime(milliseconds(100));
    // Writing through the variable attaches the step's validity, with a new version number and
    // counter value each time.
    test.variable(triggerPath).set(std::vector<std::int64_t>{++n}, VersionNumber{}, step.trigger);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), 0) << "trigger " << n;
    EXPECT_EQ(test.updateCount(statusPath), step.statusWrites) << "trigger " << n;
    EXPECT_EQ(test.getValidity(statusPath), step.status) << "trigger " << n;
  }
}

TEST(TriggerIntervalMonitor, DrivenByThePeriodicTrigger) {
  TempConfig config(keys(1));
  TickedApp app(config.file());
  TestFacility test(app);
  test.runApplication();
  test.advanceTime(milliseconds(100));
  test.writeScalar<std::int64_t>(triggerPath, 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), 0);
  // the clock moves to each tick in turn: ticks at 1000 ms (900 ms after the trigger), 2000 ms, ...
  test.advanceTime(milliseconds(900));
  EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), 0);
  // At 1999 ms no tick has come since the one at 1000 ms, which saw 900 ms, so the status is
  // unchanged.
  test.advanceTime(milliseconds(999));
  EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), 0);
  // The tick at 2000 ms sees 1900 ms since the trigger, which is above the 1000 ms limit.
  test.advanceTime(milliseconds(1));
  EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), 1);
  test.advanceTime(milliseconds(1000));
  test.advanceTime(milliseconds(1000));
  EXPECT_EQ(test.readScalar<std::uint64_t>(tickPath), 4u);
  // Initial FAULT, OK at 100 ms, FAULT at 2000 ms; the ticks at 3 and 4 s repeat FAULT without
  // writing.
  EXPECT_EQ(test.updateCount(statusPath), 3u);
  test.writeScalar<std::int64_t>(triggerPath, 2);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), 0);
  // The trigger at 4000 ms minus the trigger at 100 ms.
  EXPECT_DOUBLE_EQ(test.readScalar<double>(intervalPath), 3900.);
}

TEST(TriggerIntervalMonitor, VariableLayout) {
  TempConfig config(keys(1));
  MonitorApp app(config.file());
  TestFacility test(app);
  test.runApplication();
  // Units and descriptions are compared verbatim, so any change to the module's metadata must be
  // mirrored here.
  EXPECT_EQ(test.variable(intervalPath).unit(), "ms");
  EXPECT_EQ(test.variable(intervalPath).description(), "Interval between the last two received triggers");
  EXPECT_EQ(test.variable(statusPath).tags(), std::unordered_set<std::string>{"_Corvane_StatusOutput_statusOutput"});
  EXPECT_EQ(test.variable(statusPath).unit(), "");
  EXPECT_EQ(test.variable(triggerPath).description(), "Macro pulse trrigger number");
  EXPECT_EQ(test.variable(tickPath).description(), "Periodic trigger for supervision of trigger interval");
}

// An empty configuration lacks maximumTriggerInterval, so constructing the application must throw.
TEST(TriggerIntervalMonitor, LimitIsRequired) {
  TempConfig config({});
  EXPECT_THROW(MonitorApp app(config.file()), Corvane::logic_error);
}
