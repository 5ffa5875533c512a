// The user-input validator inside a running module: first check with fallbacks (only the found value that
// breaks a rule gives way, never its limit), restores to the last accepted value, write-back seen by the
// control system and other readers, no wake-up of the module itself, fallbacks changed at run time, rules
// on inputs without write-back.
#include <Corvane/Corvane.h>
#include <Corvane/LogCapture.h>
#include <Corvane/TestFacility.h>
#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Corvane;

namespace {

  /// Operator settings guarded by a validator; publishes the values it works with.
  struct Guarded : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<std::uint32_t> decimation{this, "/decimation", "", "decimation factor"};
    ScalarPushInput<std::int32_t> cwMode{this, "/cwMode", "", "continuous wave when non-zero"};
    ScalarPushInputWB<double> low{this, "/low", "", "lower limit"};
    ScalarPushInputWB<double> high{this, "/high", "", "upper limit"};
    ScalarPushInput<double> ratio{this, "/ratio", "", "ratio, no write-back"};
    ScalarPushInputWB<std::uint8_t> shift{this, "/shift", "", "bit shift, no fallback"};
    ScalarPushInputWB<double> stop{this, "/stop", "", "stop time, fallback follows offset"};
    ScalarPushInput<double> offset{this, "/offset", "", "not watched"};
    ScalarPushInput<int> pause{this, "/pause", "", "a write makes the module sleep for 1 s after its pass"};

    struct Used : VariableGroup {
      using VariableGroup::VariableGroup;
      ScalarOutput<std::uint32_t> decimation{this, "decimation", "", ""};
      ScalarOutput<double> low{this, "low", "", ""};
      ScalarOutput<double> high{this, "high", "", ""};
      ScalarOutput<double> ratio{this, "ratio", "", ""};
      ScalarOutput<std::uint32_t> shift{this, "shift", "", ""};
      ScalarOutput<double> stop{this, "stop", "", ""};
    } used{this, "/Used", "values the module works with"};
    ScalarOutput<int> passes{this, "/passes", "", "passes of the loop"};
    ScalarOutput<int> restores{this, "/restores", "", "validations that restored a value"};
    ScalarOutput<std::string> log{this, "/log", "", "every reported message, each ended by ';'"};

    UserInputValidator validator;

    void prepare() override {
      validator.setErrorFunction([this](const std::string& message) { log = log.value() + message + ";"; });
      validator.setFallback(decimation, 1);
      validator.add("Decimation must not be zero.", [this] { return decimation != 0; }, decimation);
      // a rule on changes only: at the first check there is no accepted value to compare with
      validator.add("Decimation cannot change in pulsed mode.",
          [this] {
            auto accepted = validator.lastAcceptedValue(decimation);
            return cwMode != 0 || !accepted || *accepted == decimation;
          },
          decimation);
      validator.setFallback(low, 0.1);
      validator.setFallback(high, 2.0);
      validator.setFallback(ratio, 0.5);
      validator.add("Low must be positive.", [this] { return low > 0.; }, low);
      validator.add("High must be above low.", [this] { return high > low; }, low, high);
      validator.add("Ratio must not be negative.", [this] { return ratio >= 0.; }, ratio);
      validator.add("Shift out of range.", [this] { return shift <= 8; }, shift);
      validator.add("Stop out of range.", [this] { return stop > offset && stop < 100.; }, stop);
    }

    void mainLoop() override {
      auto group = readAnyGroup();
      TransferElementID change;
      while(true) {
        validator.setFallback(stop, offset + 1.);
        if(validator.validate(change)) restores = restores + 1;
        used.decimation = decimation;
        used.low = low;
        used.high = high;
        used.ratio = ratio;
        used.shift = shift;
        used.stop = stop;
        passes = passes + 1;
        writeAll(false);
        // while it sleeps, tests can queue several writes that reach every reader before it wakes
        if(change == pause.getId()) sleepFor(std::chrono::seconds(1));
        change = group.readAny();
      }
    }
  };

  /// Another reader of the decimation: sees what the control system writes and what is written back.
  struct Observer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<std::uint32_t> decimation{this, "/decimation", "", ""};
    ScalarOutput<std::uint32_t> last{this, "last", "", ""};
    ScalarOutput<int> count{this, "count", "", ""};
    void mainLoop() override {
      while(true) {
        last.setAndWrite(decimation);
        count.setAndWrite(count + 1);
        decimation.read();
      }
    }
  };

  struct ValidatorApp : Application {
    ValidatorApp() : Application("validator") {}
    Guarded guarded{this, "Guarded", "validated settings"};
    Observer observer{this, "Observer", "second reader"};
  };

  /// Valid start values; a test overrides some of them.
  void setValidDefaults(TestFacility& test) {
    test.setScalarDefault<std::uint32_t>("/decimation", 3);
    test.setScalarDefault<std::int32_t>("/cwMode", 1);
    test.setScalarDefault<double>("/low", 0.5);
    test.setScalarDefault<double>("/high", 1.5);
    test.setScalarDefault<double>("/ratio", 0.7);
    test.setScalarDefault<std::uint8_t>("/shift", 4);
    test.setScalarDefault<double>("/stop", 5.);
    test.setScalarDefault<double>("/offset", 1.);
  }

} // namespace

TEST(UserInputValidator, FirstCheckUsesFallbacks) {
  struct Case {
    std::string name;
    std::function<void(TestFacility&)> start;
    std::uint32_t decimation;
    double low, high, ratio;
    std::uint32_t shift;
    std::string log;
    int restores;
    std::vector<std::string> defaultsLogged; // every default that replaced a value, with the value and the rule
  };
  std::vector<Case> cases{
      {"valid", [](TestFacility&) {}, 3, 0.5, 1.5, 0.7, 4, "", 0, {}},
      {"zero decimation", [](TestFacility& t) { t.setScalarDefault<std::uint32_t>("/decimation", 0); }, 1, 0.5, 1.5,
          0.7, 4, "Decimation must not be zero.;", 1,
          {"/decimation 0 replaced by its default 1: Decimation must not be zero."}},
      {"change rule does not apply at start",
          [](TestFacility& t) {
            t.setScalarDefault<std::int32_t>("/cwMode", 0);
            t.setScalarDefault<std::uint32_t>("/decimation", 5);
          },
          5, 0.5, 1.5, 0.7, 4, "", 0, {}},
      {"low not positive", [](TestFacility& t) { t.setScalarDefault<double>("/low", 0.); }, 3, 0.1, 1.5, 0.7, 4,
          "Low must be positive.;", 1, {"/low 0 replaced by its default 0.1: Low must be positive."}},
      {"low NaN", [](TestFacility& t) { t.setScalarDefault<double>("/low", std::nan("")); }, 3, 0.1, 1.5, 0.7, 4,
          "Low must be positive.;High must be above low.;", 1,
          {"/low nan replaced by its default 0.1: Low must be positive. High must be above low."}},
      // low is replayed first, onto high's start value 2, and gives way; high then keeps its value
      {"pair invalid: only the value that breaks the rule gives way",
          [](TestFacility& t) {
            t.setScalarDefault<double>("/low", 3.);
            t.setScalarDefault<double>("/high", 2.5);
          },
          3, 0.1, 2.5, 0.7, 4, "High must be above low.;", 1,
          {"/low 3 replaced by its default 0.1: High must be above low."}},
      {"no fallback: value kept and reported", [](TestFacility& t) { t.setScalarDefault<std::uint8_t>("/shift", 9); },
          3, 0.5, 1.5, 0.7, 9, "Shift out of range.;", 0, {}},
  };
  for(auto& c : cases) {
    LogCapture defaults("UserInputValidator");
    ValidatorApp app;
    TestFacility test(app);
    setValidDefaults(test);
    c.start(test);
    test.runApplication();
    EXPECT_EQ(test.readScalar<std::uint32_t>("/Used/decimation"), c.decimation) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/Used/low"), c.low) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/Used/high"), c.high) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/Used/ratio"), c.ratio) << c.name;
    EXPECT_EQ(test.readScalar<std::uint32_t>("/Used/shift"), c.shift) << c.name;
    EXPECT_EQ(test.readScalar<std::string>("/log"), c.log) << c.name;
    EXPECT_EQ(test.readScalar<int>("/restores"), c.restores) << c.name;
    EXPECT_EQ(defaults.take(), c.defaultsLogged) << c.name;
    // what the module uses is what the control system shows (all of these have write-back)
    EXPECT_EQ(test.readScalar<std::uint32_t>("/decimation"), c.decimation) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/low"), c.low) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/high"), c.high) << c.name;
  }
}

namespace {

  /// An amplitude under an operational limit under an absolute limit; the ceiling has no fallback.
  struct Limited : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<double> absolute{this, "/absolute", "", "absolute limit"};
    ScalarPushInputWB<double> limit{this, "/limit", "", "operational limit"};
    ScalarPushInputWB<double> amplitude{this, "/amplitude", "", "limited value"};
    ScalarPushInputWB<double> ceiling{this, "/ceiling", "", "no fallback: never gives way"};
    ScalarOutput<std::string> log{this, "/log", "", "every reported message, each ended by ';'"};
    UserInputValidator validator;

    void prepare() override {
      validator.setErrorFunction([this](const std::string& message) { log = log.value() + message + ";"; });
      // limits at their most restrictive; they never give way to the value they limit
      validator.setLimitFallback(absolute, 1.);
      validator.setLimitFallback(limit, 1.);
      validator.setFallback(amplitude, 0.);
      validator.add("Amplitude must not be negative.", [this] { return amplitude >= 0.; }, amplitude);
      // the rules list the limited value first, which must not decide who gives way
      validator.add("Amplitude exceeds limit.", [this] { return amplitude <= limit; }, amplitude, limit);
      validator.add("Limit exceeds absolute limit.", [this] { return limit <= absolute; }, absolute, limit);
      validator.add("Limit must be positive.", [this] { return limit > 0.; }, limit);
      validator.add("Absolute limit exceeds ceiling.", [this] { return absolute <= ceiling; }, absolute, ceiling);
    }

    void mainLoop() override {
      validator.validate({});
      writeAll(false);
    }
  };

  struct LimitApp : Application {
    LimitApp() : Application("limits") {}
    Limited limited{this, "Limited", "limited settings"};
  };

} // namespace

TEST(UserInputValidator, FirstCheckLetsTheLimitedValueGiveWay) {
  struct Case {
    std::string name;
    double absolute, limit, amplitude, ceiling; // found at start
    double absoluteKept, limitKept, amplitudeKept;
    std::string log;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases{
      {"valid", 30., 20., 15., 100., 30., 20., 15., "", {}},
      {"amplitude over its limit", 30., 20., 50., 100., 30., 20., 0., "Amplitude exceeds limit.;",
          {"/amplitude 50 replaced by its default 0: Amplitude exceeds limit."}},
      {"negative amplitude", 30., 20., -1e6, 100., 30., 20., 0., "Amplitude must not be negative.;",
          {"/amplitude -1e+06 replaced by its default 0: Amplitude must not be negative."}},
      // the amplitude that only the refused limit allowed gives way too
      {"limit over the absolute limit", 30., 40., 15., 100., 30., 1., 0.,
          "Limit exceeds absolute limit.;Amplitude exceeds limit.;",
          {"/limit 40 replaced by its default 1: Limit exceeds absolute limit.",
              "/amplitude 15 replaced by its default 0: Amplitude exceeds limit."}},
      {"negative limit: its start value allows the amplitude", 30., -5., 0.5, 100., 30., 1., 0.5,
          "Limit must be positive.;", {"/limit -5 replaced by its default 1: Limit must be positive."}},
      // a limit does not give way to the value it limits, even where its start value would let that value pass
      {"amplitude over a limit whose start value is above it", 30., 0.5, 0.8, 100., 30., 0.5, 0.,
          "Amplitude exceeds limit.;", {"/amplitude 0.8 replaced by its default 0: Amplitude exceeds limit."}},
      {"absolute limit over the ceiling without fallback", 300., 20., 15., 100., 1., 1., 0.,
          "Absolute limit exceeds ceiling.;Limit exceeds absolute limit.;Amplitude exceeds limit.;",
          {"/absolute 300 replaced by its default 1: Absolute limit exceeds ceiling.",
              "/limit 20 replaced by its default 1: Limit exceeds absolute limit.",
              "/amplitude 15 replaced by its default 0: Amplitude exceeds limit."}},
      // the ceiling breaks the rule with the absolute limit's start value too: the absolute limit is set back all
      // the same, as a write would be, the limits below it follow, and the rule is reported
      {"ceiling below every start value", 30., 20., 15., 0.5, 1., 1., 0.,
          "Absolute limit exceeds ceiling.;Limit exceeds absolute limit.;Amplitude exceeds limit.;",
          {"/absolute 30 replaced by its default 1: Absolute limit exceeds ceiling.",
              "/limit 20 replaced by its default 1: Limit exceeds absolute limit.",
              "/amplitude 15 replaced by its default 0: Amplitude exceeds limit."}},
  };
  for(const auto& c : cases) {
    LogCapture warnings("UserInputValidator");
    LimitApp app;
    TestFacility test(app);
    test.setScalarDefault<double>("/absolute", c.absolute);
    test.setScalarDefault<double>("/limit", c.limit);
    test.setScalarDefault<double>("/amplitude", c.amplitude);
    test.setScalarDefault<double>("/ceiling", c.ceiling);
    test.runApplication();
    // the control system sees the values in force (written back)
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/absolute"), c.absoluteKept) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/limit"), c.limitKept) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/amplitude"), c.amplitudeKept) << c.name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/ceiling"), c.ceiling) << c.name;
    EXPECT_EQ(test.readScalar<std::string>("/log"), c.log) << c.name;
    EXPECT_EQ(warnings.take(), c.warnings) << c.name;
  }
}

TEST(UserInputValidator, RejectedChangeReturnsToLastAcceptedValue) {
  ValidatorApp app;
  TestFacility test(app);
  setValidDefaults(test);
  test.runApplication();
  test.writeScalar<int>("/pause", 1);
  test.stepApplication();
  auto passes = test.readScalar<int>("/passes");
  auto operatorUpdates = test.updateCount("/decimation");
  const auto observed = test.readScalar<int>("/Observer/count");

  // zero is rejected: the module keeps 3, and the control system and the other reader never get the refused
  // value (a request to the deciding module), nor anything else: the value in force stays
  test.writeScalar<std::uint32_t>("/decimation", 0);
  test.advanceTime(std::chrono::seconds(1));
  EXPECT_EQ(test.readScalar<std::uint32_t>("/Used/decimation"), 3u);
  EXPECT_EQ(test.readScalar<std::uint32_t>("/decimation"), 3u);
  EXPECT_EQ(test.readScalar<std::uint32_t>("/Observer/last"), 3u);
  // the values before the write only: the start value, then the restored one the module took
  EXPECT_EQ(test.readScalar<int>("/Observer/count"), observed);
  EXPECT_EQ(test.readScalar<std::string>("/log"), "Decimation must not be zero.;");
  EXPECT_EQ(test.readScalar<int>("/restores"), 1);
  // the refused write never reached the control system's readers, and nothing was written back ...
  EXPECT_EQ(test.updateCount("/decimation"), operatorUpdates);
  // ... and the module woke only for the operator's write
  EXPECT_EQ(test.readScalar<int>("/passes"), passes + 1);

  // in pulsed mode a change is refused and the previous accepted value returns
  test.writeScalar<std::uint32_t>("/decimation", 6);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::uint32_t>("/decimation"), 6u);
  test.writeScalar<std::int32_t>("/cwMode", 0);
  test.writeScalar<std::uint32_t>("/decimation", 2);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::uint32_t>("/decimation"), 6u);
  EXPECT_EQ(test.readScalar<std::uint32_t>("/Used/decimation"), 6u);
  EXPECT_EQ(test.readScalar<std::string>("/log"),
      "Decimation must not be zero.;Decimation cannot change in pulsed mode.;");

  // zero now returns to 6, the last accepted value, not to the fallback
  test.writeScalar<std::int32_t>("/cwMode", 1);
  test.writeScalar<std::uint32_t>("/decimation", 0);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::uint32_t>("/decimation"), 6u);
  EXPECT_EQ(test.readScalar<int>("/restores"), 3);
  EXPECT_EQ(test.readScalar<int>("/passes"), passes + 6);
}

TEST(UserInputValidator, PairRuleRestoresOnlyWhatChanged) {
  ValidatorApp app;
  TestFacility test(app);
  setValidDefaults(test);
  test.runApplication();
  auto lowUpdates = test.updateCount("/low");
  test.writeScalar<double>("/high", 0.2);
  test.stepApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/high"), 1.5);
  // low held its accepted value, so nothing was written back to it
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/low"), 0.5);
  EXPECT_EQ(test.updateCount("/low"), lowUpdates);
  test.writeScalar<double>("/low", 1.0);
  test.stepApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/Used/low"), 1.0);
  EXPECT_EQ(test.readScalar<std::string>("/log"), "High must be above low.;");
}

TEST(UserInputValidator, InputWithoutWriteBackIsRestoredLocally) {
  ValidatorApp app;
  TestFacility test(app);
  setValidDefaults(test);
  test.runApplication();
  auto updates = test.updateCount("/ratio");
  test.writeScalar<double>("/ratio", -2.);
  test.stepApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/Used/ratio"), 0.7);
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/ratio"), -2.); // nothing is sent back
  EXPECT_EQ(test.updateCount("/ratio"), updates + 1);
  EXPECT_EQ(test.readScalar<std::string>("/log"), "Ratio must not be negative.;");
  EXPECT_EQ(test.readScalar<int>("/restores"), 1);
}

TEST(UserInputValidator, FallbackSetAtRunTimeIsUsed) {
  ValidatorApp app;
  TestFacility test(app);
  setValidDefaults(test);
  // stop is invalid at start and so is its fallback (offset + 1 = 201): nothing is accepted
  test.setScalarDefault<double>("/offset", 200.);
  test.setScalarDefault<double>("/stop", 300.);
  test.runApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/stop"), 201.);
  EXPECT_EQ(test.readScalar<std::string>("/log"), "Stop out of range.;");

  // the module moves the fallback with the offset; a rejected stop then takes the new one
  test.writeScalar<double>("/offset", 10.);
  test.stepApplication();
  test.writeScalar<double>("/stop", 500.);
  test.stepApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/stop"), 11.);
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/Used/stop"), 11.);
  // 11 is valid and now accepted: the next rejection returns to it, whatever the fallback
  test.writeScalar<double>("/offset", 20.);
  test.stepApplication();
  test.writeScalar<double>("/stop", 0.);
  test.stepApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/stop"), 11.);
}

TEST(UserInputValidator, NewerPendingValueSupersedesTheRestore) {
  ValidatorApp app;
  TestFacility test(app);
  setValidDefaults(test);
  test.runApplication();
  test.writeScalar<int>("/pause", 1);
  test.stepApplication();
  // both arrive while the module sleeps: 7 supersedes 0 before the module judged it, so 0 is never judged
  test.writeScalar<std::uint32_t>("/decimation", 0);
  test.writeScalar<std::uint32_t>("/decimation", 7);
  test.advanceTime(std::chrono::seconds(1));
  EXPECT_EQ(test.readScalar<std::uint32_t>("/Used/decimation"), 7u);
  EXPECT_EQ(test.readScalar<std::uint32_t>("/decimation"), 7u);
  EXPECT_EQ(test.readScalar<std::string>("/log"), "");
}

namespace {
  struct Throwing : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<double> value{this, "/value", "", ""};
    void mainLoop() override {
      UserInputValidator validator;
      validator.add(
          "Value must be small.", [this]() -> bool { throw std::out_of_range("table index " + std::to_string(value)); },
          value);
      validator.validate({});
    }
  };
  struct ThrowingApp : Application {
    ThrowingApp() : Application("throwing") {}
    Throwing module{this, "Throwing", ""};
  };

  struct WithOutput : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarOutput<double> result{this, "/result", "", ""};
    void mainLoop() override {}
  };
  struct OutputApp : Application {
    OutputApp() : Application("output") {}
    WithOutput module{this, "Module", ""};
  };
} // namespace

TEST(UserInputValidator, ThrowingPredicateStopsTheModuleNamingTheRule) {
  ThrowingApp app;
  TestFacility test(app);
  try {
    test.runApplication();
    FAIL() << "the module should have failed";
  }
  catch(Corvane::runtime_error& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("/throwing/Throwing"), std::string::npos) << message;
    EXPECT_NE(message.find("\"Value must be small.\" on /value"), std::string::npos) << message;
    EXPECT_NE(message.find("table index"), std::string::npos) << message;
  }
}

TEST(UserInputValidator, RulesWatchInputsOnly) {
  OutputApp app;
  UserInputValidator validator;
  try {
    validator.add("never", [] { return true; }, app.module.result);
    FAIL() << "an output was accepted";
  }
  catch(Corvane::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("/result is an output"), std::string::npos) << e.what();
  }
}

namespace {
  /// Guards "/length" against its own limit, falling back to its own value; counts its passes.
  struct LengthGuard : ApplicationModule {
    LengthGuard(ModuleGroup* owner, const std::string& name, double fallback)
    : ApplicationModule(owner, name, "guards the length"), _fallback(fallback) {}
    ScalarPushInputWB<double> length{this, "/length", "us", "a duration both modules guard"};
    ScalarPushInput<double> limit{this, "limit", "us", "longest length this module takes"};
    ScalarOutput<double> used{this, "used", "us", "the length the module works with"};
    ScalarOutput<int> passes{this, "passes", "", "passes of the loop"};
    UserInputValidator validator;
    double _fallback;

    void prepare() override {
      validator.setFallback(length, _fallback);
      validator.add("Length too long.", [this] { return length <= limit; }, length, limit);
    }
    void mainLoop() override {
      auto group = readAnyGroup();
      TransferElementID change;
      while(true) {
        validator.validate(change);
        used = length;
        passes = passes + 1;
        writeAll(false);
        change = group.readAny();
      }
    }
  };

  struct TwoGuardsApp : Application {
    TwoGuardsApp() : Application("twoguards") {}
    LengthGuard first{this, "First", 1.0};
    LengthGuard second{this, "Second", 2.0};
  };
} // namespace

// Where no value satisfies the rules of two modules that guard one setting with different fallbacks,
// each answers a write once: the other's answer carries the version of the same write and is restored
// locally, not sent back again (they would otherwise send each other their fallbacks for ever, and the
// step would never come to rest).
TEST(UserInputValidator, AnAnswerToTheSameWriteIsNotAnsweredAgain) {
  TwoGuardsApp app;
  TestFacility test(app);
  test.setScalarDefault<double>("/length", 5.0);
  test.setScalarDefault<double>("/First/limit", 0.5);
  test.setScalarDefault<double>("/Second/limit", 0.5);
  test.runApplication();
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/First/used"), 1.0);
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/Second/used"), 2.0);
  const auto shown = [&] { return test.readScalar<double>("/length"); };
  EXPECT_TRUE(shown() == 1.0 || shown() == 2.0) << shown();
  // an operator value that breaks the rules again: the first module to judge it refuses it, which withdraws it
  // from the other unless that one took it already; nothing is answered back and forth
  const int firstPasses = test.readScalar<int>("/First/passes");
  const int secondPasses = test.readScalar<int>("/Second/passes");
  test.writeScalar<double>("/length", 7.0);
  test.stepApplication();
  int checks = 0;
  for(auto [path, before] : {std::pair{"/First/passes", firstPasses}, std::pair{"/Second/passes", secondPasses}}) {
    checks += test.readScalar<int>(path) - before;
    EXPECT_LE(test.readScalar<int>(path), before + 2) << path;
  }
  EXPECT_GE(checks, 1);
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/First/used"), 1.0);
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/Second/used"), 2.0);
  EXPECT_TRUE(shown() == 1.0 || shown() == 2.0) << shown();
  // once the limits allow a value, a rejected change returns to it everywhere
  test.writeScalar<double>("/First/limit", 10.0);
  test.writeScalar<double>("/Second/limit", 10.0);
  test.stepApplication();
  test.writeScalar<double>("/length", 3.0);
  test.stepApplication();
  test.writeScalar<double>("/length", 20.0);
  test.stepApplication();
  EXPECT_DOUBLE_EQ(shown(), 3.0);
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/First/used"), 3.0);
  EXPECT_DOUBLE_EQ(test.readScalar<double>("/Second/used"), 3.0);
}
