// Test applications of the automation: the interlock detection alone, with the test in the automation's place,
// and the automation with the interlock detection and the controller's enables, with the test in the place of
// the operators and of the controller's DAQ channels or with a cavity plant delivering them. None reads a
// configuration file.
#pragma once

#include "CavityPlant.h"
#include "automation/Automation.h"
#include "automation/InterlockDetection.h"
#include "controller/ControllerEnable.h"

#include <Corvane/Application.h>
#include <Corvane/ApplicationModule.h>
#include <Corvane/ArrayAccessor.h>
#include <Corvane/LogCapture.h>
#include <Corvane/ModuleGroup.h>
#include <Corvane/ScalarAccessor.h>
#include <Corvane/TestFacility.h>
#include <Corvane/ValueRange.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace automationtest {

  inline const std::string interlock = "/InterlockDetection/";
  inline const std::string latcher = "/Controller/InterlockLatcher/";
  inline const std::string amplitude = "/Controller/VectorSum/DAQ/Samples/amplitude";
  inline const std::string feedForward = "/Controller/FeedForward/enable";
  inline const std::string feedBack = "/Controller/FeedBack/enable";
  inline const std::string requestMode = "/Automation/requestMode";
  inline const std::string currentMode = "/Automation/currentMode";
  inline const std::string errorMessage = "/Automation/errorMessage";

  using Corvane::Boolean;

  struct InterlockApp : Corvane::Application {
    InterlockApp() : Corvane::Application("interlocktest") {}
    InterlockDetection detection{this, "InterlockDetection", "Detection of external interlocks"};
  };

  /// The automation's state machine `Main` (or a test's variant of it) beside the interlock detection and the
  /// controller's enables, as the automation group and the controller tree place them.
  template<class Main = Automation::Main>
  struct AutomationApp : Corvane::Application {
    AutomationApp() : Corvane::Application("automationtest") {}
    Main main{this, ".", ""};
    InterlockDetection detection{this, "InterlockDetection", "Detection of external interlocks"};
    Corvane::ModuleGroup controller{this, "Controller", "RF Controller"};
    ControllerEnable enable{&controller, ".", ""};
  };

  /// The table generation's rule on the set-point amplitude: an amplitude above "/AmplitudeLimiter/limit" is set
  /// back to the one before. A limit of 0 (the start) limits nothing.
  struct AmplitudeLimiter : Corvane::ApplicationModule {
    using Corvane::ApplicationModule::ApplicationModule;
    Corvane::ScalarPushInputWB<double> amplitude{this, "/Controller/SetPoint/amplitude", "", "", {}};
    Corvane::ScalarPushInput<double> limit{this, "limit", "", "", {}};
    void mainLoop() override {
      auto group = readAnyGroup();
      double kept = amplitude;
      while(true) {
        if(group.readAny() != amplitude.getId()) continue;
        if(limit > 0.0 && amplitude > limit) amplitude.setAndWrite(kept);
        kept = amplitude;
      }
    }
  };

  /// The controller's gain table as the automation meets it: the board's table register, which holds gains of 18
  /// bits with 12 fractional ones (below 32), and the table's rule on the magnitude, which sets back a gain the
  /// register cannot hold, or one above "/GainTable/refuseAbove" where a test sets it above 0. Beside it the
  /// absolute set-point amplitude limit, which a test sets.
  struct GainTableStandIn : Corvane::ApplicationModule {
    GainTableStandIn(Corvane::ModuleGroup* owner, const std::string& name, const std::string& description)
    : Corvane::ApplicationModule(owner, name, description) {
      table.acceptOnly(range);
    }
    static constexpr double resolution = 1.0 / 4096.0;
    const Corvane::ValueRange range{-32.0, 32.0 - resolution, resolution, "the test's gain table register"};
    Corvane::ArrayPollInput<double> table{this, "/Controller/FeedBack/Gain/Table/I", "", 4, "", {}};
    Corvane::ScalarPushInputWB<double> magnitude{this, "/Controller/FeedBack/Gain/magnitude", "", "", {}};
    Corvane::ScalarPollInput<double> amplitudeLimitAbsolute{
        this, "/Controller/SetPoint/amplitudeLimitAbsolute", "", "", {}};
    Corvane::ScalarPollInput<double> refuseAbove{this, "refuseAbove", "", "", {}};
    void mainLoop() override {
      auto group = readAnyGroup();
      double kept = magnitude;
      while(true) {
        group.readAny();
        if(!range.fits(magnitude) || (refuseAbove > 0.0 && magnitude > refuseAbove)) magnitude.setAndWrite(kept);
        kept = magnitude;
      }
    }
  };

  /// The same with a cavity and its controller board in the place of the controller's DAQ channels, the table
  /// generation's amplitude rule and the gain table's range.
  template<class Main = Automation::Main>
  struct AutomationWithPlantApp : AutomationApp<Main> {
    CavityPlant plant{this, "Plant", "Cavity and controller board"};
    AmplitudeLimiter limiter{this, "AmplitudeLimiter", ""};
    GainTableStandIn gainTable{this, "GainTable", ""};
  };

  /// A running application with its facility and a capture of the log.
  template<class App>
  struct Running {
    Running() : test(app) {}
    void start() { test.runApplication(); }

    template<class T>
    void write(const std::string& path, T value) {
      test.writeScalar<T>(path, value);
      test.stepApplication();
    }
    template<class T>
    T read(const std::string& path) {
      return test.readScalar<T>(path);
    }
    /// The next macro-pulse trigger, numbered from 1.
    void trigger() { write<std::int64_t>("/Server/triggerNumber", ++triggers); }
    /// The automation's state as it shows it.
    Automation::Main::CURRENT_MODE mode() {
      return static_cast<Automation::Main::CURRENT_MODE>(read<std::int32_t>(currentMode));
    }
    /// How often `text` was logged so far (a message's closing end of line aside).
    std::size_t logged(const std::string& text) {
      const auto messages = log.messages();
      return std::count_if(messages.begin(), messages.end(), [&](const Corvane::Logger::Message& m) {
        auto t = m.text;
        while(!t.empty() && t.back() == '\n') t.pop_back();
        return t == text;
      });
    }

    Corvane::LogCapture log;
    App app;
    Corvane::TestFacility test;
    std::int64_t triggers{0};
  };

  using RunningInterlock = Running<InterlockApp>;
  template<class Main = Automation::Main>
  using RunningAutomation = Running<AutomationApp<Main>>;
  using RunningAutomationWithPlant = Running<AutomationWithPlantApp<>>;

} // namespace automationtest
