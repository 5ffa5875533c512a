// Timers in simulated time: steps to the nearest expiry, the order of timers within a step,
// a timer re-armed to "now" firing in the same step, and advances that move nothing.
#include "Corvane/VirtualLab/TimerGroup.h"

#include <Corvane/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Corvane::VirtualLab::Picoseconds;
using Corvane::VirtualLab::TimerGroup;

namespace {

  struct RecordingTimers {
    TimerGroup timers;
    std::vector<std::string> fired;

    void add(const std::string& name, std::function<void()> also = {}) {
      // The callback captures this and reads timers.getCurrentTime() when it fires, so each entry
      // records the simulated time of its own expiry; the object has to stay where it is once
      // timers are added.
      timers.addTimer(name, [this, name, also] {
        fired.push_back(name + "@" + std::to_string(timers.getCurrentTime()));
        if(also) also();
      });
    }
  };

  TEST(TimerGroup, WithinAStepTimersFireInTheOrderTheyWereAdded) {
    RecordingTimers r;
    r.add("trigger");
    r.add("strobe");
    // added in this order, so "trigger" fires first although "strobe" was armed first
    r.timers.setTimer("strobe", 500);
    // Both timers expire at 500, so this checks the order within one step.
    r.timers.setTimer("trigger", 500);
    r.timers.advance(500);
    EXPECT_EQ(r.fired, (std::vector<std::string>{"trigger@500", "strobe@500"}));
    EXPECT_FALSE(r.timers.isArmed("trigger"));
    EXPECT_FALSE(r.timers.isArmed("strobe"));
  }

  TEST(TimerGroup, ATimerArmedForNowByAnEarlierOneFiresInTheSameStep) {
    RecordingTimers r;
    // At 1000 the trigger arms "strobe" for 0 and the strobe fires in the same step; the strobe
    // then re-arms itself for 100, which getRemaining reports as 100.
    r.add("trigger", [&] { r.timers.setTimer("strobe", 0); });
    r.add("strobe", [&] { r.timers.setTimer("strobe", 100); });
    r.timers.setTimer("trigger", 1000);
    r.timers.advanceToTimer("trigger");
    EXPECT_EQ(r.fired, (std::vector<std::string>{"trigger@1000", "strobe@1000"}));
    EXPECT_EQ(r.timers.getCurrentTime(), 1000);
    EXPECT_EQ(r.timers.getRemaining("strobe"), 100);
    r.fired.clear();
    r.timers.advance(250);
    // From 1000, advance(250) fires the strobe at 1100, and it re-arms for 1200. It fires again at
    // 1200 and re-arms for 1300, which lies past 1250, so the clock stops at 1250 with two
    // entries.
    EXPECT_EQ(r.fired, (std::vector<std::string>{"strobe@1100", "strobe@1200"}));
    EXPECT_EQ(r.timers.getCurrentTime(), 1250);
  }

  TEST(TimerGroup, AdvanceToADisarmedOrOverdueTimerMovesNothing) {
    RecordingTimers r;
    r.add("trigger");
    r.add("strobe");
    // No timer is armed yet, so there is no expiry to move to and the clock stays at 0.
    r.timers.advanceToTimer("trigger");
    EXPECT_EQ(r.timers.getCurrentTime(), 0);
    r.timers.setTimer("trigger", -10); // overdue
    r.timers.setTimer("strobe", 0);
    // The trigger is due at -10, before the current time, so advanceToTimer neither moves the
    // clock nor fires anything.
    r.timers.advanceToTimer("trigger");
    EXPECT_EQ(r.timers.getCurrentTime(), 0);
    EXPECT_TRUE(r.fired.empty());
    // a step of 0 fires what is due, overdue timers included
    r.timers.advance(0);
    EXPECT_EQ(r.fired, (std::vector<std::string>{"trigger@0", "strobe@0"}));
  }

  TEST(TimerGroup, StepsStopAtEveryExpiry) {
    RecordingTimers r;
    r.add("a");
    r.add("b");
    r.timers.setTimer("a", 300);
    r.timers.setTimer("b", 100);
    Picoseconds left = 1000;
    std::vector<Picoseconds> stepEnds;
    while(r.timers.step(left)) stepEnds.push_back(r.timers.getCurrentTime());
    stepEnds.push_back(r.timers.getCurrentTime());
    EXPECT_EQ(stepEnds, (std::vector<Picoseconds>{100, 300, 1000}));
    EXPECT_EQ(r.fired, (std::vector<std::string>{"b@100", "a@300"}));
  }

  TEST(TimerGroup, MisuseIsALogicError) {
    RecordingTimers r;
    r.add("trigger");
    // Adding a name twice, arming an unknown name, asking for the remaining time of a disarmed
    // timer and a negative advance each throw.
    EXPECT_THROW(r.add("trigger"), Corvane::logic_error);
    EXPECT_THROW(r.timers.setTimer("strobe", 1), Corvane::logic_error);
    EXPECT_THROW(r.timers.getRemaining("trigger"), Corvane::logic_error);
    EXPECT_THROW(r.timers.advance(-1), Corvane::logic_error);
  }

} // namespace
