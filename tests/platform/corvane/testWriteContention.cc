// Writers that meet on a setting that a module decides about while it runs on its own clock (it reads the setting
// between short sleeps, as the cavity model does): real threads, no testable mode. Whatever the interleaving, a
// write is answered taken with itself in force, set back, or superseded by a write that came after it; the last
// write is the value in force at the end, and a value the module refuses never reaches a reader.
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace Corvane;

namespace writecontention {

  /// Reads "/setting" every 200 us; its rule keeps it at 0 or above.
  struct SteppingModule : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<double> setting{this, "/setting", "", ""};
    ScalarOutput<int> steps{this, "/steps", "", ""};
    UserInputValidator validator;
    void mainLoop() override {
      validator.setErrorFunction([](const std::string&) {}); // hundreds of refusals: the answers carry them
      validator.add("must not be negative", [this] { return setting >= 0.; }, setting);
      validator.setFallback(setting, 0.);
      validator.validate({});
      // the value it starts with goes out first, as a module that publishes its start value
      setting.write();
      while(true) {
        setCurrentVersionNumber(VersionNumber{});
        steps.write();
        sleepFor(std::chrono::microseconds(200));
        if(setting.readLatest()) validator.validate(setting.getId());
        steps = steps + 1;
      }
    }
  };

  struct ContentionApp : Application {
    ContentionApp() : Application("contention") {}
    SteppingModule module{this, "Module", ""};
  };

  /// Three writers, each writing its own values one after the other and waiting for each answer; every `refusedEvery`
  /// th value of a writer is negative (0: none). The writes enter in a known order (a lock around the write alone).
  struct Contention {
    ContentionApp app;
    TestFacility test{app, false};
    std::mutex mutex;
    std::map<double, std::size_t> arrival; // written value -> its place in the order the writes came in
    std::size_t arrived{0};
    std::mutex publishedMutex; // apart: a value is published while a writer holds `mutex` around its write
    std::vector<double> published; // every value the control system's readers were given
    std::vector<std::string> faults;

    explicit Contention(bool waitForTheModule) {
      app.run();
      auto& variable = app.getControlSystem().variable("/setting");
      variable.setListener([this, &variable] {
        auto value = variable.get<double>().at(0);
        std::lock_guard lock(publishedMutex);
        published.push_back(value);
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      if(waitForTheModule) {
        auto& steps = app.getControlSystem().variable("/steps");
        while(steps.updateCount() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      }
    }

    void writer(int k, int writes, int refusedEvery) {
      auto& variable = app.getControlSystem().variable("/setting");
      for(int i = 1; i <= writes; ++i) {
        const double value = (refusedEvery && i % refusedEvery == 0 ? -1 : 1) * (k * 100000 + i);
        std::vector<double> written{value};
        WriteReceipt receipt;
        std::size_t mine = 0;
        {
          std::lock_guard lock(mutex);
          receipt = variable.setValue(&written, VersionNumber{}, DataValidity::ok);
          mine = arrival[value] = ++arrived;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while(!receipt.isAnswered() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        const bool answered = receipt.isAnswered();
        std::lock_guard lock(mutex);
        std::string fault;
        const auto inForce = receipt.valueInForce();
        const double answeredInForce = inForce ? inForce.get<double>()->data.at(0) : 0.;
        if(!answered) fault = "not answered within 60 s";
        else if(receipt.decision() == WriteReceipt::Decision::taken && answeredInForce != value)
          fault = "answered taken with another value in force";
        else if(value < 0 && receipt.decision() == WriteReceipt::Decision::taken) fault = "the refused value was taken";
        else if(value > 0 && refusedEvery == 0 && receipt.decision() == WriteReceipt::Decision::setBack)
          fault = "set back though the module takes it";
        else if(receipt.decision() == WriteReceipt::Decision::superseded && !supersededByALaterWrite(receipt, mine))
          fault = "superseded by a write that did not come after it";
        if(!fault.empty()) {
          faults.push_back("write of " + std::to_string(value) + " (the " + std::to_string(mine) + "th): " + fault +
              ": " + std::to_string(answeredInForce) + ", reason \"" + receipt.setBackReason() + "\"");
        }
      }
    }

    /// Whether the reason names a write that arrived after the `mine`th (the caller holds `mutex`).
    bool supersededByALaterWrite(const WriteReceipt& receipt, std::size_t mine) {
      const std::string prefix = "a later write of ";
      const auto reason = receipt.setBackReason();
      if(!reason.starts_with(prefix)) return false;
      const double later = std::stod(reason.substr(prefix.size()));
      return arrival.contains(later) && arrival[later] > mine;
    }

    void run(int writes, int refusedEvery) {
      std::vector<std::thread> threads;
      for(int k = 1; k <= 3; ++k) threads.emplace_back([=, this] { writer(k, writes, refusedEvery); });
      for(auto& thread : threads) thread.join();
    }
  };

} // namespace writecontention

using writecontention::Contention;

TEST(WriteContention, EveryWriteIsTakenOrReplacedByALaterOne) {
  for(bool waitForTheModule : {false, true}) {
    SCOPED_TRACE(waitForTheModule ? "the module running" : "the module starting");
    Contention contention(waitForTheModule);
    contention.run(300, 0);
    EXPECT_TRUE(contention.faults.empty()) << testing::PrintToString(contention.faults);
    // the last write that came in is the one in force once the module took it
    double last = 0;
    for(const auto& [value, place] : contention.arrival) {
      if(place == contention.arrived) last = value;
    }
    auto& variable = contention.app.getControlSystem().variable("/setting");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(variable.get<double>().at(0) != last && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(variable.get<double>().at(0), last);
  }
}

TEST(WriteContention, ARefusedValueNeverReachesAReader) {
  Contention contention(true);
  contention.run(300, 3);
  EXPECT_TRUE(contention.faults.empty()) << testing::PrintToString(contention.faults);
  std::lock_guard lock(contention.publishedMutex);
  EXPECT_FALSE(contention.published.empty());
  EXPECT_TRUE(std::ranges::none_of(contention.published, [](double value) { return value < 0; }))
      << testing::PrintToString(contention.published);
}
