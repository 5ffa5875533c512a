// Settings found at start (restored) that a deciding module refuses are judged before any value is sent: a reader of
// the setting receives the value kept as its first value, never the refused one, and a warning names the setting,
// the value found, the value kept and the rule. A rule can be judged there only when every input of it has a start
// value: a module output counts when its module announced the value it starts with.
#include <Corvane/Corvane.h>
#include <Corvane/LogCapture.h>
#include <Corvane/TestFacility.h>
#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

using namespace Corvane;

namespace {

  /// Feeds the window that limits the width; announces its first value (10) unless told not to.
  struct WindowFeeder : ApplicationModule {
    WindowFeeder(ModuleGroup* owner, bool announce)
    : ApplicationModule(owner, "Feeder", "feeds the window"), announce(announce) {}
    ScalarOutput<double> window{this, "/window", "", "the window the width must fit"};
    bool announce;
    static constexpr double windowLength = 10.0;

    void announceStartValues() override {
      if(announce) window.startWith(windowLength);
    }
    void mainLoop() override { window.setAndWrite(windowLength); }
  };

  /// Decides about the width: not negative, and shorter than the window; start value 1.
  struct WidthDecider : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<double> width{this, "/width", "", "the width"};
    ScalarPushInput<double> window{this, "/window", "", "the window"};
    ScalarOutput<std::string> errors{this, "/errors", "", "the rules reported"};
    UserInputValidator validator;

    void prepare() override {
      validator.setErrorFunction([this](const std::string& message) { errors.setAndWrite(errors.value() + message); });
      validator.setFallback(width, 1.0);
      validator.add("Width must not be negative.", [this] { return width >= 0.0; }, width);
      validator.add("Width must fit the window.", [this] { return width < window; }, width, window);
    }
    void decideStartValues() override { validator.decideStartValues(); }
    void mainLoop() override {
      TransferElementID change;
      auto group = readAnyGroup();
      while(true) {
        validator.validate(change);
        change = group.readAny();
      }
    }
  };

  /// Reads the width and shows every value it received: how many, the smallest and the largest.
  struct WidthReader : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<double> width{this, "/width", "", "the width"};
    ScalarOutput<int> received{this, "/received", "", "widths received"};
    ScalarOutput<double> smallest{this, "/smallest", "", "smallest width received"};
    ScalarOutput<double> largest{this, "/largest", "", "largest width received"};

    void mainLoop() override {
      smallest = std::numeric_limits<double>::infinity();
      largest = -std::numeric_limits<double>::infinity();
      while(true) {
        received = received + 1;
        smallest = std::min<double>(smallest, width);
        largest = std::max<double>(largest, width);
        writeAll();
        width.read();
      }
    }
  };

  struct WidthApp : Application {
    explicit WidthApp(bool announce) : Application("startdecisions"), feeder(this, announce) {}
    // the reader is built first: it would be the first to receive a value sent before the decision
    WidthReader reader{this, "Reader", "reads the width"};
    WindowFeeder feeder;
    WidthDecider decider{this, "Decider", "decides about the width"};
  };

  TEST(StartValueDecisions, ARefusedFoundValueNeverReachesAReader) {
    struct Case {
      double found, kept;
      std::string warning;
    };
    const Case cases[] = {
        {50.0, 1.0, "/width 50 replaced by its default 1: Width must fit the window."},
        {-3.0, 1.0, "/width -3 replaced by its default 1: Width must not be negative."},
        {4.0, 4.0, ""},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE("found " + std::to_string(c.found));
      LogCapture log("UserInputValidator");
      WidthApp app(true);
      TestFacility test(app);
      test.setScalarDefault<double>("/width", c.found);
      test.runApplication();
      EXPECT_EQ(test.readScalar<double>("/width"), c.kept);
      // the reader received the value kept, and nothing else
      EXPECT_EQ(test.readScalar<int>("/received"), 1);
      EXPECT_EQ(test.readScalar<double>("/smallest"), c.kept);
      EXPECT_EQ(test.readScalar<double>("/largest"), c.kept);
      const auto warnings = log.warningsContaining("/width ");
      if(c.warning.empty()) {
        EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
        EXPECT_EQ(test.readScalar<std::string>("/errors"), "");
      }
      else {
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.take());
        EXPECT_NE(warnings.front().find(c.warning), std::string::npos) << warnings.front();
        // the module shows the rule it held the value to, as for a refused write
        EXPECT_EQ(test.readScalar<std::string>("/errors"), c.warning.substr(c.warning.find(": ") + 2));
      }
      // the value kept is the accepted one: a refused write returns to it
      test.writeScalar<double>("/width", 70.0);
      test.stepApplication();
      EXPECT_EQ(test.readScalar<double>("/width"), c.kept);
    }
  }

  TEST(StartValueDecisions, ARuleOnAValueNobodyAnnouncedIsJudgedAtTheFirstCheck) {
    // without the window's start value the rule on it waits for the module's first check; the rule on the width
    // alone is judged before anything is sent. Meanwhile the found width is a request: the reader has the start
    // value 1 until the decider judged it, and never the refused one.
    for(const auto& [found, largestReceived] : {std::pair{50.0, 1.0}, std::pair{-3.0, 1.0}}) {
      SCOPED_TRACE("found " + std::to_string(found));
      LogCapture log("UserInputValidator");
      WidthApp app(false);
      TestFacility test(app);
      test.setScalarDefault<double>("/width", found);
      test.runApplication();
      EXPECT_EQ(test.readScalar<double>("/width"), 1.0);
      EXPECT_EQ(test.readScalar<double>("/largest"), largestReceived);
      EXPECT_EQ(log.warningsContaining("/width " + UserInputValidator::textOf(found) + " replaced by its default 1")
                    .size(),
          1u);
    }
  }

  /// Decides about a pulse of three parts that must fit 100 together; each part has a start value, and the flat-top
  /// gives way first, then the filling, then the delay.
  struct PulseDecider : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<double> delay{this, "/delay", "", "delay"};
    ScalarPushInputWB<double> filling{this, "/filling", "", "filling"};
    ScalarPushInputWB<double> flattop{this, "/flattop", "", "flat-top"};
    UserInputValidator validator;

    void prepare() override {
      validator.holdVerdicts();
      validator.setFallback(flattop, 1.0);
      validator.setFallback(filling, 0.0);
      validator.setFallback(delay, 0.0);
      validator.add("The pulse must fit.", [this] { return delay + filling + flattop < 100.0; }, delay, filling,
          flattop);
    }
    void decideStartValues() override { validator.decideStartValues(); }
    void mainLoop() override {
      TransferElementID change;
      auto group = readAnyGroup();
      while(true) {
        validator.validate(change);
        validator.accept(change);
        change = group.readAny();
      }
    }
  };

  /// Reads the pulse and keeps the longest it received.
  struct PulseReader : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<double> delay{this, "/delay", "", "delay"};
    ScalarPushInput<double> filling{this, "/filling", "", "filling"};
    ScalarPushInput<double> flattop{this, "/flattop", "", "flat-top"};
    ScalarOutput<double> longest{this, "/longest", "", "the longest pulse received"};

    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        longest.setAndWrite(std::max<double>(longest, delay + filling + flattop));
        group.readAny();
      }
    }
  };

  TEST(StartValueDecisions, FoundValuesThatBreakARuleTogetherGiveWayAsFarAsItNeedsBeforeAReaderHasThem) {
    struct Case {
      std::array<double, 3> found, kept; // delay, filling, flat-top
    };
    const Case cases[] = {
        // no value breaks the rule alone: the flat-top and the delay give way, the filling fits beside them
        {{150, 5, 150}, {0, 5, 1}},
        // the delay breaks it alone
        {{98, 5, 90}, {0, 5, 90}},
        {{1e9, 1e9, 1e9}, {0, 0, 1}},
        {{10, 20, 30}, {10, 20, 30}},
    };
    const std::array<std::string, 3> paths{"/delay", "/filling", "/flattop"};
    for(const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.found));
      LogCapture log("UserInputValidator");
      struct PulseApp : Application {
        PulseApp() : Application("startpulse") {}
        PulseReader reader{this, "Reader", "reads the pulse"};
        PulseDecider decider{this, "Decider", "decides about the pulse"};
      } app;
      TestFacility test(app);
      for(std::size_t i = 0; i < paths.size(); ++i) test.setScalarDefault<double>(paths[i], c.found[i]);
      test.runApplication();
      for(std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(test.readScalar<double>(paths[i]), c.kept[i]) << paths[i];
      EXPECT_LT(test.readScalar<double>("/longest"), 100.0);
    }
  }

  TEST(StartValueDecisions, AStartValueIsSetOnlyByTheFeederOrForASettingOfTheControlSystem) {
    // the window is fed by a module: the decider, which reads it, cannot say what it starts with
    struct Claimer : ApplicationModule {
      using ApplicationModule::ApplicationModule;
      ScalarPushInput<double> window{this, "/window", "", "the window"};
      void decideStartValues() override { window.startWith(3.0); }
      void mainLoop() override {}
    };
    struct ClaimApp : Application {
      ClaimApp() : Application("startclaims"), feeder(this, true) {}
      WindowFeeder feeder;
      Claimer claimer{this, "Claimer", "claims the window's start value"};
    } app;
    TestFacility test(app);
    try {
      test.runApplication();
      ADD_FAILURE() << "a reader of a module's output set its start value";
    }
    catch(const logic_error& error) {
      EXPECT_NE(std::string(error.what()).find("/window"), std::string::npos) << error.what();
    }
  }

} // namespace
