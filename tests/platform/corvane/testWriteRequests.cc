// A control-system write to a setting that a module decides about (a write-back input whose rules may set
// the value back) is a request until that module took it: readers of the control system, its subscribers
// and the setting's other consumers keep the value in force meanwhile, get the written value only once the
// module took it, and never get a value the module refused, also when writes of several clients meet.
// The answer to each write describes the value in force when it is answered.
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace Corvane;

namespace writerequests {

  /// Keeps "/limit" at 0 or above by its validator, which sets a negative value back.
  struct Limiter : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<int> limit{this, "/limit", "", ""};
    UserInputValidator validator;
    void mainLoop() override {
      validator.add("The limit must not be negative.", [this] { return limit >= 0; }, limit);
      validator.setFallback(limit, 0);
      validator.validate({});
      while(true) {
        limit.read();
        validator.validate(limit.getId());
      }
    }
  };

  /// Another consumer of "/limit" (as the recorder is one): notes every value it gets.
  struct Watcher : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> limit{this, "/limit", "", ""};
    std::mutex mutex;
    std::vector<int> seen;
    void mainLoop() override {
      while(true) {
        limit.read();
        std::lock_guard lock(mutex);
        seen.push_back(limit);
      }
    }
  };

  /// Publishes "/republished" on every "/trigger" (with the trigger's version), then takes what was written to it.
  struct Republisher : ApplicationModule {
    Republisher(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      republished.decideRequests();
    }
    ScalarPushInput<int> trigger{this, "/trigger", "", ""};
    ScalarPushInputWB<int> republished{this, "/republished", "", ""};
    void mainLoop() override {
      while(true) {
        trigger.read();
        republished.write();
        if(republished.readLatest()) republished.acceptRequest();
      }
    }
  };

  struct RepublisherApp : Application {
    RepublisherApp() : Application("republisher") {}
    Republisher republisher{this, "Republisher", ""};
  };

  struct RequestApp : Application {
    RequestApp() : Application("requests") {}
    Limiter limiter{this, "Limiter", ""};
    Watcher watcher{this, "Watcher", ""};
  };

  struct Requests : ::testing::Test {
    RequestApp app;
    TestFacility test{app};
    std::mutex mutex;
    std::vector<int> published; // every value the control system's readers and subscribers were given

    void SetUp() override {
      test.runApplication();
      auto& variable = app.getControlSystem().variable("/limit");
      variable.setListener([this, &variable] {
        auto value = variable.get<int>();
        std::lock_guard lock(mutex);
        published.push_back(value.at(0));
      });
    }

    WriteReceipt write(int value) {
      std::vector<int> written{value};
      return app.getControlSystem().variable("/limit").setValue(&written, VersionNumber{}, DataValidity::ok);
    }

    std::vector<int> seenByWatcher() {
      std::lock_guard lock(app.watcher.mutex);
      return app.watcher.seen;
    }
  };

} // namespace writerequests

using writerequests::Requests;

TEST_F(Requests, AWriteIsInForceOnlyOnceTheDecidingModuleTookIt) {
  const auto watched = seenByWatcher().size();
  auto receipt = write(5);
  ASSERT_TRUE(receipt.needsDecision());
  // not taken yet: everybody keeps the value in force, and the answer waits. The module runs on a worker of
  // its own and may take the write at any moment: what was seen counts only while it is still unanswered
  // after the look (a value in force is answered, so answered stays answered and in force stays in force).
  const auto valueSeen = test.readScalar<int>("/limit");
  std::vector<int> publishedSeen;
  {
    std::lock_guard lock(mutex);
    publishedSeen = published;
  }
  const auto watchedSeen = seenByWatcher().size();
  if(!receipt.isAnswered()) {
    EXPECT_EQ(valueSeen, 0);
    EXPECT_TRUE(publishedSeen.empty());
    EXPECT_EQ(watchedSeen, watched);
  }

  test.stepApplication();
  ASSERT_TRUE(receipt.isAnswered());
  EXPECT_EQ(receipt.setBackReason(), "");
  EXPECT_EQ(test.readScalar<int>("/limit"), 5);
  EXPECT_EQ(published, std::vector<int>{5});
  EXPECT_EQ(seenByWatcher().back(), 5);
}

TEST_F(Requests, ARefusedValueIsNeverInForceAndEachWriteIsAnsweredWithTheValueInForce) {
  struct Case {
    const char* name;
    int first, second; // written one after the other before the module runs
    int inForce;       // at the end
    std::string firstReason, secondReason;
  };
  const std::string refused = "The limit must not be negative.";
  // the value before each case is 3
  // the first is superseded by the second at once, before the module judged it: only the newest request waits
  for(const auto& c : {Case{"taken, then refused", 8, -1, 3, "a later write of -1 replaced it", refused},
          Case{"refused, then taken", -1, 8, 8, "a later write of 8 replaced it", ""},
          Case{"both refused", -1, -2, 3, "a later write of -2 replaced it", refused},
          Case{"both taken", 6, 7, 7, "a later write of 7 replaced it", ""}}) {
    SCOPED_TRACE(c.name);
    write(3);
    test.stepApplication();
    {
      std::lock_guard lock(mutex);
      published.clear();
    }
    const auto watched = seenByWatcher().size();

    auto first = write(c.first);
    auto second = write(c.second);
    test.stepApplication();
    ASSERT_TRUE(first.isAnswered());
    ASSERT_TRUE(second.isAnswered());
    // the module runs on a worker of its own: it may have judged the first before the second arrived
    if(first.decision() == WriteReceipt::Decision::superseded) {
      EXPECT_EQ(test.readScalar<int>("/limit"), c.inForce);
      EXPECT_EQ(first.setBackReason(), c.firstReason);
    }
    else {
      EXPECT_EQ(first.setBackReason(), c.first < 0 ? refused : "");
      const bool secondTaken = second.decision() == WriteReceipt::Decision::taken;
      EXPECT_EQ(test.readScalar<int>("/limit"), secondTaken ? c.second : c.first < 0 ? 3 : c.first);
    }
    EXPECT_EQ(second.setBackReason(), c.secondReason);

    // no reader, subscriber or other consumer was ever given a refused value
    auto watcher = seenByWatcher();
    std::vector<int> consumed(watcher.begin() + static_cast<std::ptrdiff_t>(watched), watcher.end());
    std::lock_guard lock(mutex);
    for(const auto& values : {published, consumed}) {
      EXPECT_TRUE(std::ranges::none_of(values, [](int value) { return value < 0; }))
          << testing::PrintToString(values);
    }
    if(!published.empty()) {
      EXPECT_EQ(published.back(), c.inForce);
    }
  }
}

TEST_F(Requests, ARefusedWriteIsAnsweredWithTheValueInForceNotTheOneItReplaced) {
  // the refused write is answered once the module set it back: the value in force is then the one kept
  auto taken = write(8);
  test.stepApplication();
  ASSERT_TRUE(taken.isAnswered());
  auto refused = write(-1);
  EXPECT_EQ(test.readScalar<int>("/limit"), 8);
  test.stepApplication();
  ASSERT_TRUE(refused.isAnswered());
  EXPECT_EQ(test.readScalar<int>("/limit"), 8);
  EXPECT_EQ(refused.setBackReason(), "The limit must not be negative.");
  // the earlier write is still the one in force
  EXPECT_EQ(taken.setBackReason(), "");
}

TEST_F(Requests, ARefusedRequestOfAnOlderVersionIsSetBack) {
  // another client's write, made after this one's version but arriving before it, was checked first
  const VersionNumber madeFirst;
  write(5);
  test.stepApplication();
  std::vector<int> refused{-1};
  auto receipt = app.getControlSystem().variable("/limit").setValue(&refused, madeFirst, DataValidity::ok);
  test.stepApplication();
  ASSERT_TRUE(receipt.isAnswered());
  EXPECT_EQ(test.readScalar<int>("/limit"), 5);
  EXPECT_EQ(receipt.setBackReason(), "The limit must not be negative.");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::ranges::none_of(published, [](int value) { return value < 0; }))
      << testing::PrintToString(published);
}

TEST(RequestsOfAnOlderVersion, ARequestMadeBeforeAPulseButArrivingAfterItIsNotLost) {
  // A client's write gets its version before it reaches the variable; the module meanwhile published its value
  // with a pulse's newer version. The request is still one the module has not taken: its write on the next pulse
  // goes out beside it, and the request goes into force once the module took it.
  writerequests::RepublisherApp app;
  TestFacility test{app};
  test.runApplication();
  const VersionNumber madeBeforeThePulse;
  test.writeScalar<int>("/trigger", 1);
  test.stepApplication();
  std::vector<int> written{7};
  auto receipt = app.getControlSystem().variable("/republished").setValue(&written, madeBeforeThePulse,
      DataValidity::ok);
  ASSERT_TRUE(receipt.needsDecision());
  test.writeScalar<int>("/trigger", 2);
  test.stepApplication();
  ASSERT_TRUE(receipt.isAnswered());
  EXPECT_EQ(receipt.setBackReason(), "");
  EXPECT_EQ(test.readScalar<int>("/republished"), 7);
}
