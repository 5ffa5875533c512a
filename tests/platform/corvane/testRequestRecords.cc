// Each control-system write to a setting that modules decide about has a record of its own: real threads, no
// testable mode. A request is never lost from a full queue and never goes into force unjudged; writes faster than
// the deciding module's cycle leave one request waiting at most, each earlier one answered as superseded at once;
// and the reason of each refusal stays with its own write, whichever module gave it.
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace Corvane;

namespace requestrecords {

  using namespace std::chrono_literals;

  /// Waits for `condition` up to 60 s (the machine may be loaded), yielding in between.
  template<class Condition>
  bool waitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while(!condition()) {
      if(std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  /// Refuses a negative "/setting"; before each judgement it waits until "/go" was written, so that the test decides
  /// how much piles up in its queue meanwhile.
  struct GatedDecider : ApplicationModule {
    GatedDecider(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      setting.decideRequests(); // before its validator's rules exist: a write right after the start waits for them
    }
    ScalarPushInputWB<int> setting{this, "/setting", "", ""};
    ScalarPushInput<int> go{this, "/go", "", ""};
    UserInputValidator validator;
    void mainLoop() override {
      validator.setErrorFunction([](const std::string&) {});
      validator.add("must not be negative", [this] { return setting >= 0; }, setting);
      validator.setFallback(setting, 0);
      validator.validate({});
      while(true) {
        go.read();
        while(setting.readNonBlocking()) validator.validate(setting.getId());
      }
    }
  };

  /// Writes "/setting" back (without deciding about it) each time "/burst" is written: `burst` values of its own.
  struct Chatterer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<int> setting{this, "/setting", "", ""};
    ScalarPushInput<int> burst{this, "/burst", "", ""};
    void mainLoop() override {
      while(true) {
        burst.read();
        for(int i = 1; i <= burst; ++i) setting.setAndWrite(1000 + i);
      }
    }
  };

  struct QueueApp : Application {
    QueueApp() : Application("queue") {}
    GatedDecider decider{this, "Decider", ""};
    Chatterer chatterer{this, "Chatterer", ""};
  };

  /// Decides about "/value" by one rule: refuses a value that breaks it, for `reason`; pauses `pause` after each.
  struct RuleKeeper : ApplicationModule {
    RuleKeeper(Module* owner, const std::string& name, std::function<bool(int)> rule, std::string reason,
        std::chrono::microseconds pause)
    : ApplicationModule(owner, name, ""), _rule(std::move(rule)), _reason(std::move(reason)), _pause(pause) {
      value.decideRequests();
    }
    ScalarPushInputWB<int> value{this, "/value", "", ""};
    void mainLoop() override {
      while(true) {
        value.read();
        if(!_rule(value)) value.refuseRequest(_reason);
        else value.acceptRequest();
        if(_pause.count() > 0) sleepFor(_pause);
      }
    }

   private:
    std::function<bool(int)> _rule;
    std::string _reason;
    std::chrono::microseconds _pause;
  };

  /// Two modules decide about "/value": one refuses values above 100 and steps on its own clock, the other odd
  /// values.
  struct TwoRulesApp : Application {
    TwoRulesApp() : Application("tworules") {}
    RuleKeeper limiter{this, "Limiter", [](int v) { return v <= 100; }, "A: at most 100", 100us};
    RuleKeeper evener{this, "Evener", [](int v) { return v % 2 == 0; }, "B: even values only", 0us};
  };

  WriteReceipt write(Application& app, const std::string& path, int value) {
    std::vector<int> written{value};
    return app.getControlSystem().variable(path).setValue(&written, VersionNumber{}, DataValidity::ok);
  }

} // namespace requestrecords

using namespace requestrecords;

TEST(RequestRecords, AFullQueueNeverDropsARequestAndARefusedOneNeverGoesIntoForce) {
  QueueApp app;
  TestFacility test{app, false};
  app.run();
  auto& setting = app.getControlSystem().variable("/setting");
  std::mutex mutex;
  std::vector<int> published;
  setting.setListener([&] {
    std::lock_guard lock(mutex);
    published.push_back(setting.get<int>().at(0));
  });
  // the request waits in the deciding module's queue, and far more values than the queue holds pile up behind it
  auto receipt = write(app, "/setting", -5);
  ASSERT_TRUE(receipt.needsDecision());
  write(app, "/burst", 20);
  ASSERT_TRUE(waitFor([&] { return setting.get<int>().at(0) == 1020; }));
  EXPECT_EQ(receipt.decision(), WriteReceipt::Decision::pending);
  write(app, "/go", 1);
  ASSERT_TRUE(waitFor([&] { return receipt.isAnswered(); }));
  EXPECT_EQ(receipt.decision(), WriteReceipt::Decision::setBack);
  EXPECT_EQ(receipt.setBackReason(), "must not be negative");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::ranges::none_of(published, [](int value) { return value < 0; }))
      << testing::PrintToString(published);
}

TEST(RequestRecords, WritesFasterThanTheDecidingModuleLeaveOneRequestWaitingAtMost) {
  QueueApp app;
  TestFacility test{app, false};
  app.run();
  WriteReceipt previous = write(app, "/setting", 1);
  for(int i = 2; i <= 5000; ++i) {
    auto receipt = write(app, "/setting", i);
    // the earlier one is answered by the time the later one is in: superseded, unless it was decided before
    ASSERT_TRUE(previous.isAnswered()) << i;
    if(previous.decision() == WriteReceipt::Decision::superseded) {
      EXPECT_EQ(previous.setBackReason(), "a later write of " + std::to_string(i) + " replaced it");
    }
    previous = receipt;
    if(i % 1000 == 0) write(app, "/go", i); // the module judges now and then, far slower than the writes
  }
  write(app, "/go", 0);
  ASSERT_TRUE(waitFor([&] { return previous.isAnswered(); }));
  EXPECT_EQ(previous.decision(), WriteReceipt::Decision::taken);
  EXPECT_EQ(app.getControlSystem().variable("/setting").get<int>().at(0), 5000);
}

TEST(RequestRecords, EachRefusalKeepsItsOwnModulesReason) {
  TwoRulesApp app;
  TestFacility test{app, false};
  app.run();
  std::atomic<int> faults{0};
  std::atomic<int> refusals{0};
  std::mutex mutex;
  std::vector<std::string> seen;
  // two clients at once: one writes even values above the limit, the other odd values below it
  auto client = [&](int first, const std::string& reason) {
    for(int i = 0; i < 300; ++i) {
      const int value = first + 2 * (i % 50);
      auto receipt = write(app, "/value", value);
      if(!waitFor([&] { return receipt.isAnswered(); })) {
        ++faults;
        continue;
      }
      if(receipt.decision() != WriteReceipt::Decision::setBack) continue;
      ++refusals;
      if(receipt.setBackReason() != reason) {
        ++faults;
        std::lock_guard lock(mutex);
        seen.push_back(std::to_string(value) + ": " + receipt.setBackReason());
      }
    }
  };
  std::thread high(client, 1000, "A: at most 100");
  std::thread odd(client, 1, "B: even values only");
  high.join();
  odd.join();
  EXPECT_EQ(faults, 0) << testing::PrintToString(seen);
  EXPECT_GT(refusals, 0);
}
