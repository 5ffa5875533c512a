// Which module tasks are still starting up (Scheduler::tasksStartingUp), in real time: a task counts until its
// first wait in its main loop; a task waiting for data that has not come (its initial value) and a task on a
// thread of its own, which may block outside the framework, do not.
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <Corvane/detail/Scheduler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;
using namespace std::chrono_literals;

namespace {

  std::atomic<bool> firstPassReleased{false};
  std::atomic<bool> outsideReleased{false};

  /// Computes its first pass until released, without waiting in the framework, then passes "/in" on.
  struct FirstPass : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> input{this, "/in", "", ""};
    ScalarOutput<int> computed{this, "/computed", "", ""};
    void mainLoop() override {
      while(!firstPassReleased.load()) std::this_thread::sleep_for(1ms);
      while(true) {
        computed.setAndWrite(input);
        input.read();
      }
    }
  };

  /// Takes what FirstPass computes: its initial value comes only once FirstPass is through its first pass.
  struct Downstream : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> computed{this, "/computed", "", ""};
    ScalarOutput<int> doubled{this, "/doubled", "", ""};
    void mainLoop() override {
      while(true) {
        doubled.setAndWrite(2 * computed);
        computed.read();
      }
    }
  };

  /// Blocks outside the framework on a thread of its own until released.
  struct Outside : ApplicationModule {
    Outside(Module* owner, const std::string& name) : ApplicationModule(owner, name, "") { requestOwnThread(); }
    void mainLoop() override {
      while(!outsideReleased.load()) std::this_thread::sleep_for(1ms);
      sleepFor(std::chrono::hours(1));
    }
  };

  /// FirstPass and Downstream on workers of their own: a task that holds its worker keeps the other tasks of
  /// its group from starting at all, and they would count as starting up too.
  struct StartingApp : Application {
    StartingApp() : Application("starting") {
      setWorkerCount(2);
      firstPass.setExecutionGroup("computing");
      downstream.setExecutionGroup("taking");
    }
    FirstPass firstPass{this, "FirstPass", ""};
    Downstream downstream{this, "Downstream", ""};
    Outside outside{this, "Outside"};
  };

  /// Whether tasksStartingUp() gives `expected` within a bound wide for a loaded machine.
  bool startingUpBecomes(Application& app, const std::vector<std::string>& expected) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while(std::chrono::steady_clock::now() < deadline) {
      auto names = app.scheduler().tasksStartingUp();
      std::sort(names.begin(), names.end());
      if(names == expected) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

} // namespace

TEST(StartingUp, aTaskCountsUntilItsFirstWaitInItsMainLoop) {
  firstPassReleased = false;
  outsideReleased = false;
  StartingApp app;
  TestFacility test(app, false);
  app.run();
  // Downstream waits for its initial value and Outside blocks on its own thread: only FirstPass works
  EXPECT_TRUE(startingUpBecomes(app, {"/starting/FirstPass"}));
  // it stays so while FirstPass computes (a later look sees the same)
  std::this_thread::sleep_for(50ms);
  auto names = app.scheduler().tasksStartingUp();
  EXPECT_EQ(names, std::vector<std::string>{"/starting/FirstPass"});
  firstPassReleased = true;
  // through its first pass, FirstPass waits for "/in"; Downstream got its value and came through too
  EXPECT_TRUE(startingUpBecomes(app, {}));
  outsideReleased = true;
  app.shutdown();
}
