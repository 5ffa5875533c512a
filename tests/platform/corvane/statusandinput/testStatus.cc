// Status outputs, status with message, and the status aggregator: priority modes, messages,
// invalid inputs, nesting and the errors of a wrong set-up.
#include <Corvane/Corvane.h>
#include <Corvane/StatusAggregator.h>
#include <Corvane/StatusOutput.h>
#include <Corvane/StatusWithMessage.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <set>

using namespace Corvane;
using Status = StatusOutput::Status;

namespace {

  /// Publishes as "<name>/status" a status that the control system sets at "/Set/<setName>", with
  /// the message from "/Set/<setName>Message" when it has one. A status of -1 means: write OK.
  struct Source : ApplicationModule {
    // With `withMessage` set, the module builds a `StatusWithMessage` and a text input; otherwise
    // it builds a plain `StatusOutput`. The accessors of the unused kind stay default-constructed.
    // The `tags` go to the module and are what a tag-filtered aggregator matches on.
    Source(Module* owner, const std::string& name, const std::string& setName, bool withMessage,
        const std::unordered_set<std::string>& tags = {})
    : ApplicationModule(owner, name, "status source", tags), _withMessage(withMessage) {
      // `setName` is separate from `name`, so two modules named "A" in different groups, like the
      // one in `Inner`, can still read different "/Set/..." variables.
      value = ScalarPushInput<std::int32_t>(this, "/Set/" + setName, "", "");
      if(withMessage) {
        text = ScalarPushInput<std::string>(this, "/Set/" + setName + "Message", "", "");
        full = StatusWithMessage(this, "status", "status with message");
      }
      else {
        plain = StatusOutput(this, "status", "plain status");
      }
    }
    ScalarPushInput<std::int32_t> value;
    ScalarPushInput<std::string> text;
    StatusOutput plain;
    StatusWithMessage full;
    bool _withMessage;
    // The loop body runs once before the first `readAny`, so each status is published at start.
    // After that, `readAny` wakes on the value or on the text, so a new message alone is sent
    // again with an unchanged status.
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        // The plain path passes the number through without checking it, which lets the priority
        // table feed the value 7.
        if(!_withMessage) plain.setAndWrite(value);
        else if(value == -1) full.writeOkIfDifferent();
        else full.writeIfDifferent(static_cast<Status>(value.value()), text);
        // Returns on a write to either input; the loop then republishes from the latest values of
        // both.
        group.readAny();
      }
    }
  };

  /// Sources A (plain), B (with message), C (plain), then the aggregator "Summary/ready".
  struct PriorityApp : Application {
    // The empty fourth argument means no tag filter; `{"OUT"}` tags the aggregator's own output,
    // as checked in `VariablesAndMetadata`.
    explicit PriorityApp(StatusAggregator::PriorityMode mode) : Application("priority") {
      aggregator = StatusAggregator(this, "Summary/ready", "overall status", mode, {}, {"OUT"});
    }
    Source a{this, "A", "A", false};
    Source b{this, "B", "B", true};
    Source c{this, "C", "C", false};
    StatusAggregator aggregator;
  };

  const std::string setA = "/Set/A", setB = "/Set/B", setC = "/Set/C";

} // namespace

TEST(StatusOutput, VariablesAndMetadata) {
  PriorityApp app(StatusAggregator::PriorityMode::fwko);
  TestFacility test(app);
  test.runApplication();
  auto& cs = app.getControlSystem();
  for(auto path : {"/A/status", "/B/status", "/Summary/ready"}) {
    auto& status = cs.variable(path);
    EXPECT_EQ(status.type(), DataType::int32) << path;
    EXPECT_EQ(status.unit(), "") << path;
    EXPECT_TRUE(status.tags().count(StatusOutput::tag)) << path;
  }
  // A `StatusWithMessage`, and an aggregator, each add a string variable named "<status>_message"
  // next to the int32 status.
  EXPECT_EQ(cs.variable("/B/status_message").type(), DataType::string);
  EXPECT_EQ(cs.variable("/Summary/ready_message").type(), DataType::string);
  EXPECT_TRUE(cs.variable("/Summary/ready").tags().count("OUT"));
  EXPECT_EQ(std::string(StatusOutput::tag), "_Corvane_StatusOutput_statusOutput");

  // writeIfDifferent of a status with message sends only what changed
  test.writeScalar<std::string>(setB + "Message", "cooling");
  test.writeScalar<std::int32_t>(setB, StatusOutput::WARNING);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/B/status"), StatusOutput::WARNING);
  EXPECT_EQ(test.readScalar<std::string>("/B/status_message"), "cooling");
  // Counted after the WARNING step, so the next step can show that a changed message alone leaves
  // the status count unchanged and adds one message update.
  auto statusUpdates = test.updateCount("/B/status");
  auto messageUpdates = test.updateCount("/B/status_message");
  test.writeScalar<std::string>(setB + "Message", "cooling down");
  test.stepApplication();
  EXPECT_EQ(test.updateCount("/B/status"), statusUpdates);
  EXPECT_EQ(test.updateCount("/B/status_message"), messageUpdates + 1);
  // The aggregator passes B's new text on, because B holds the highest status.
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "cooling down");
  // the OK write clears the message
  test.writeScalar<std::int32_t>(setB, -1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/B/status"), StatusOutput::OK);
  EXPECT_EQ(test.readScalar<std::string>("/B/status_message"), "");
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::OK);
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "");
}

// Each mode runs one application through its rows. Every row writes B's message and all three
// statuses before one step, so the result depends only on that row. Ties go to the first source in
// declaration order A, B, C: with FAULT from both A and B, A is named, even though B has the
// message "broken".
TEST(StatusAggregator, PriorityTable) {
  using Mode = StatusAggregator::PriorityMode;
  constexpr auto OK = StatusOutput::OK, FAULT = StatusOutput::FAULT, OFF = StatusOutput::OFF,
                 WARN = StatusOutput::WARNING;
  struct Case {
    std::int32_t a, b, c;
    std::string bMessage;
    std::int32_t result;
    std::string message;
  };
  struct ModeCases {
    Mode mode;
    std::vector<Case> cases;
  };
  // Order of priority as the rows show it: fwko ranks FAULT > WARNING > OFF > OK, so OFF, WARNING,
  // OK gives WARNING. ofwk puts OFF above FAULT. fwok puts OK above OFF, yet all OFF still gives
  // OFF. fwWarnMixed turns OFF beside OK into WARNING. When the deciding source is B and has a
  // text, that text is the message; otherwise the message is "<path> switched to <STATUS>".
  std::vector<ModeCases> table{
      {Mode::fwko,
          {
              {OK, OK, OK, "", OK, ""},
              {OFF, OK, OK, "", OFF, "/A/status switched to OFF"},
              {OFF, WARN, OK, "too warm", WARN, "too warm"},
              {OFF, WARN, OK, "", WARN, "/B/status switched to WARNING"},
              {WARN, OK, FAULT, "", FAULT, "/C/status switched to FAULT"},
              {FAULT, FAULT, OK, "broken", FAULT, "/A/status switched to FAULT"},
              {OK, OFF, WARN, "off", WARN, "/C/status switched to WARNING"},
              {7, OK, OK, "", FAULT, "/A/status has the unknown status value 7"},
          }},
      {Mode::ofwk,
          {
              {FAULT, OFF, OK, "switched off", OFF, "switched off"},
              {FAULT, WARN, OK, "", FAULT, "/A/status switched to FAULT"},
              {OK, OK, WARN, "", WARN, "/C/status switched to WARNING"},
          }},
      {Mode::fwok,
          {
              {OFF, OK, OFF, "", OK, ""},
              {OFF, OFF, OFF, "", OFF, "/A/status switched to OFF"},
              {OFF, WARN, OK, "hot", WARN, "hot"},
          }},
      {Mode::fwWarnMixed,
          {
              {OK, OFF, OK, "", WARN, "/B/status is OFF while others are OK"},
              {OFF, OFF, OFF, "", OFF, "/A/status switched to OFF"},
              {OK, OK, OK, "", OK, ""},
              {OK, OFF, FAULT, "", FAULT, "/C/status switched to FAULT"},
              {WARN, OFF, OK, "", WARN, "/A/status switched to WARNING"},
          }},
  };
  for(auto& [mode, cases] : table) {
    PriorityApp app(mode);
    TestFacility test(app);
    test.runApplication();
    for(auto& c : cases) {
      test.writeScalar<std::string>(setB + "Message", c.bMessage);
      test.writeScalar<std::int32_t>(setA, c.a);
      test.writeScalar<std::int32_t>(setB, c.b);
      test.writeScalar<std::int32_t>(setC, c.c);
      test.stepApplication();
      // Prepended to each failure so a wrong row can be found by its mode number and its three
      // inputs.
      auto where = "mode " + std::to_string(static_cast<int>(mode)) + ": " + std::to_string(c.a) + " " +
          std::to_string(c.b) + " " + std::to_string(c.c);
      EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), c.result) << where;
      EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), c.message) << where;
    }
  }
}

TEST(StatusAggregator, InvalidInputCountsAsFault) {
  PriorityApp app(StatusAggregator::PriorityMode::fwko);
  TestFacility test(app);
  test.runApplication();
  test.writeScalar<std::int32_t>(setB, StatusOutput::WARNING);
  test.stepApplication();
  ASSERT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::WARNING);

  // an OK that comes with faulty validity outranks the WARNING
  test.variable(setC).set(std::vector<std::int32_t>{StatusOutput::OK}, VersionNumber{}, DataValidity::faulty);
  test.stepApplication();
  // The source passes the faulty validity of its input on to its status output, and the aggregator
  // counts that OK as FAULT.
  EXPECT_EQ(test.getValidity("/C/status"), DataValidity::faulty);
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::FAULT);
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "/C/status has invalid data");

  test.writeScalar<std::int32_t>(setC, StatusOutput::OK);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::WARNING);
  // Once C is valid again, the result goes back to B's WARNING, and the aggregator's own output
  // does not stay faulty.
  EXPECT_EQ(test.getValidity("/Summary/ready"), DataValidity::ok);
}

namespace {
  // The group's aggregator is named "status", so it publishes "/Inner/status" and
  // "/Inner/status_message": the same pair a status with message has, which the outer aggregator
  // then reads.
  struct Inner : ModuleGroup {
    Inner(Module* owner, const std::string& name) : ModuleGroup(owner, name, "inner part") {
      aggregator = StatusAggregator(this, "status", "inner status", StatusAggregator::PriorityMode::fwko);
    }
    Source a{this, "A", "InnerA", false};
    Source b{this, "B", "InnerB", true};
    StatusAggregator aggregator;
  };

  // Disabling comes before the aggregators are built, as in `EventApp`. `outer` has no filter, and
  // `rfOnly` accepts only modules tagged "RF".
  struct NestedApp : Application {
    NestedApp() : Application("nested") {
      disabled.disable();
      outer = StatusAggregator(this, "Summary/ready", "overall status", StatusAggregator::PriorityMode::fwko);
      rfOnly = StatusAggregator(this, "Summary/rf", "rf status", StatusAggregator::PriorityMode::fwko, {"RF"});
    }
    Inner inner{this, "Inner"};
    Source c{this, "C", "C", false, {"RF"}};
    Source disabled{this, "Disabled", "Disabled", false};
    StatusAggregator outer;
    StatusAggregator rfOnly;
  };

  // Consuming accessors are what the aggregator reads, so this set is the list of its inputs.
  std::set<std::string> inputPaths(const StatusAggregator& aggregator) {
    std::set<std::string> paths;
    for(auto& node : aggregator.getAccessorListRecursive())
      if(node.getDirection().dir == VariableDirection::consuming) paths.insert(node.getPath());
    return paths;
  }
} // namespace

TEST(StatusAggregator, NestedAggregatorStandsForItsInputs) {
  NestedApp app;
  EXPECT_EQ(inputPaths(app.inner.aggregator),
      (std::set<std::string>{"/Inner/A/status", "/Inner/B/status", "/Inner/B/status_message"}));
  // the outer one takes the inner result instead of A and B, and nothing of the disabled module
  EXPECT_EQ(inputPaths(app.outer), (std::set<std::string>{"/Inner/status", "/Inner/status_message", "/C/status"}));
  EXPECT_EQ(app.outer.coveredPaths().size(), 4u);
  // tag filter: only C carries "RF"
  EXPECT_EQ(inputPaths(app.rfOnly), (std::set<std::string>{"/C/status"}));

  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::OK);
  test.writeScalar<std::string>("/Set/InnerBMessage", "vacuum low");
  test.writeScalar<std::int32_t>("/Set/InnerB", StatusOutput::WARNING);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Inner/status"), StatusOutput::WARNING);
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::WARNING);
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "vacuum low");
  // Only C feeds `rfOnly`, so trouble inside `Inner` does not reach it.
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/rf"), StatusOutput::OK);

  test.writeScalar<std::int32_t>("/Set/InnerA", StatusOutput::FAULT);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::FAULT);
  // The inner aggregator's message, which names the original source, is passed up unchanged
  // instead of naming "/Inner/status".
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "/Inner/A/status switched to FAULT");
  EXPECT_FALSE(app.getControlSystem().has("/Disabled/status"));
}

namespace {
  // Its int32 output has no status tag, so it never counts as a status output.
  struct Quiet : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarOutput<std::int32_t> notAStatus{this, "value", "", ""};
    void mainLoop() override {}
  };
  // The only status output, from `Plain`, has no tags; with the filter {"RF"} the aggregator finds
  // nothing.
  struct EmptyApp : Application {
    explicit EmptyApp(std::unordered_set<std::string> tags) : Application("empty") {
      aggregator = StatusAggregator(this, "Summary/ready", "", StatusAggregator::PriorityMode::fwko, tags);
    }
    Quiet quiet{this, "Quiet", ""};
    Source plain{this, "Plain", "Plain", false};
    StatusAggregator aggregator;
  };
} // namespace

// The aggregator is built in the application's constructor, so the error is thrown while the
// application is constructed. Its text names the aggregator by its full path, including the
// application name, and names the tag filter in use.
TEST(StatusAggregator, NoStatusOutputIsAnErrorNamingTheAggregator) {
  try {
    EmptyApp app({"RF"});
    FAIL() << "built without any status output";
  }
  catch(Corvane::logic_error& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("StatusAggregator /empty/Summary/ready"), std::string::npos) << message;
    EXPECT_NE(message.find("no status output"), std::string::npos) << message;
    EXPECT_NE(message.find("RF"), std::string::npos) << message;
  }
  // without the filter the plain source is found
  EXPECT_NO_THROW(EmptyApp({}));
}

namespace {

  /// Writes its status "Late/status" only once "/late" came: a module that waits for a device that is down.
  struct LateSource : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<std::int32_t> late{this, "/late", "", ""};
    // No value is written until "/late" arrives, so the aggregator starts with an input that has
    // never had a value.
    StatusOutput status{this, "status", "status that may never come"};
    void mainLoop() override {
      while(true) {
        late.read();
        status.setAndWrite(late);
      }
    }
  };

  /// Source B (with message), a status that has not come yet, and the aggregator "Summary/ready".
  struct MissingStatusApp : Application {
    MissingStatusApp() : Application("missing") {
      aggregator = StatusAggregator(this, "Summary/ready", "overall status", StatusAggregator::PriorityMode::fwko);
    }
    LateSource late{this, "Late", "late status source"};
    Source b{this, "B", "B", true};
    StatusAggregator aggregator;
  };

} // namespace

// `Late` is declared before `B`, yet B's reported FAULT and its text decide over the missing
// value, which counts as FAULT too.
TEST(StatusAggregator, AStatusWithoutValueCountsAsFaultAndAReportedFaultNamesWhatFailed) {
  MissingStatusApp app;
  TestFacility test(app);
  test.runApplication();
  // published from the start, although one input never had a value
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::FAULT);
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "/Late/status has no value yet");

  // a FAULT that an input reports decides before the missing one, whatever their order
  test.writeScalar<std::string>("/Set/BMessage", "device Board failed");
  test.writeScalar<std::int32_t>(setB, StatusOutput::FAULT);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::FAULT);
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "device Board failed");

  // -1 makes B call `writeOkIfDifferent`, which also clears its message; with Late now OK, the
  // summary is OK with an empty message.
  test.writeScalar<std::int32_t>(setB, -1);
  test.writeScalar<std::int32_t>("/late", StatusOutput::OK);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Summary/ready"), StatusOutput::OK);
  EXPECT_EQ(test.readScalar<std::string>("/Summary/ready_message"), "");
}
