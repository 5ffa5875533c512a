// The event-message aggregator: one stream of the messages that modules emit, every write one
// event, with the path of its source.
#include <Corvane/AggregatableMessage.h>
#include <Corvane/Corvane.h>
#include <Corvane/EventMessageAggregator.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

using namespace Corvane;

namespace {

  /// Emits whatever the control system writes to "/Say/<name>" as its "errorMessage".
  struct Emitter : ApplicationModule {
    // Each emitter reads its own control-system variable "/Say/<name>", so the test can make one
    // emitter write without waking the others. `initialText` is only written once, in `prepare`.
    Emitter(Module* owner, const std::string& name, const std::string& initialText)
    : ApplicationModule(owner, name, "emits messages"), _initialText(initialText) {
      // Assigned in the body because the path is built from the constructor's `name` argument.
      say = ScalarPushInput<std::string>(this, "/Say/" + name, "", "");
    }
    ScalarPushInput<std::string> say;
    // The `AggregatableMessage` output carries `AggregatableMessage::tag` (checked on
    // "/A/errorMessage" in the test), which is how the aggregator finds its sources; `plainText`
    // is an ordinary output and is not counted.
    AggregatableMessage errorMessage{this, "errorMessage", "", "Error message"};
    ScalarOutput<std::string> plainText{this, "plainText", "", "not an event message"};
    std::string _initialText;
    // Runs before `mainLoop`, so C's non-empty text is the first event the aggregator publishes;
    // the empty initial texts of A and B leave no event behind.
    void prepare() override {
      errorMessage = _initialText;
      errorMessage.write();
    }
    // Every `read` returns once per control-system write, so writing the same text twice gives two
    // writes of `errorMessage`, and two events.
    void mainLoop() override {
      while(true) {
        say.read();
        errorMessage = say;
        errorMessage.write();
        plainText.setAndWrite(say);
      }
    }
  };

  // `disabled.disable()` runs before the aggregator is assigned, so the disabled emitter is
  // already out when the aggregator looks for sources; `numberOfSources()` is 3 only in this
  // order.
  struct EventApp : Application {
    EventApp() : Application("events") {
      disabled.disable();
      aggregator = EventMessageAggregator(this, "Controller/eventMessage", "Aggregate event-based messages");
    }
    Emitter a{this, "A", ""};
    Emitter b{this, "B", ""};
    Emitter c{this, "C", "C started"};
    Emitter disabled{this, "Disabled", ""};
    EventMessageAggregator aggregator;
  };

} // namespace

TEST(EventMessageAggregator, EveryWriteIsOneEvent) {
  EventApp app;
  // Checked before the `TestFacility` exists: the sources are fixed when the aggregator is
  // constructed.
  EXPECT_EQ(app.aggregator.numberOfSources(), 3u); // A, B, C; not the plain texts nor the disabled one
  TestFacility test(app);
  test.runApplication();
  // the one non-empty initial text is the first event
  EXPECT_EQ(test.readScalar<std::string>("/Controller/eventMessage/message"), "C started");
  EXPECT_EQ(test.readScalar<std::string>("/Controller/eventMessage/source"), "/C/errorMessage");
  EXPECT_TRUE(app.getControlSystem().variable("/A/errorMessage").tags().count(AggregatableMessage::tag));

  struct Step {
    std::vector<std::pair<std::string, std::string>> writes; // emitter, text
    std::string message, source;
    std::uint64_t newEvents;
  };
  // Each step's writes go in before one `stepApplication`. In the last step, "first" and "second"
  // from A make two events, and the one left is "second". Clearing A to "" adds no event, so the
  // message and source stay B's.
  std::vector<Step> steps{
      {{{"A", "limit reached"}}, "limit reached", "/A/errorMessage", 1},
      {{{"A", "limit reached"}}, "limit reached", "/A/errorMessage", 1}, // same text, still an event
      {{{"B", "limit reached"}}, "limit reached", "/B/errorMessage", 1},
      {{{"A", ""}}, "limit reached", "/B/errorMessage", 0}, // a cleared message is no event
      {{{"A", "first"}, {"A", "second"}}, "second", "/A/errorMessage", 2},
  };
  for(auto& step : steps) {
    // Read per step so that `newEvents` is compared against this step's start.
    auto before = test.updateCount("/Controller/eventMessage/message");
    for(auto& [emitter, text] : step.writes) test.writeScalar<std::string>("/Say/" + emitter, text);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<std::string>("/Controller/eventMessage/message"), step.message);
    EXPECT_EQ(test.readScalar<std::string>("/Controller/eventMessage/source"), step.source);
    EXPECT_EQ(test.updateCount("/Controller/eventMessage/message"), before + step.newEvents) << step.message;
  }
}

namespace {
  // No module here has an `AggregatableMessage`, yet the aggregator is still built without an
  // error.
  struct SilentApp : Application {
    SilentApp() : Application("silent") {
      aggregator = EventMessageAggregator(this, "Controller/eventMessage", "no sources");
    }
    EventMessageAggregator aggregator;
  };
} // namespace

TEST(EventMessageAggregator, WithoutSourcesPublishesEmptyStream) {
  SilentApp app;
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(app.aggregator.numberOfSources(), 0u);
  // With no source, the message and the source are published as empty strings rather than left
  // without a value.
  EXPECT_EQ(test.readScalar<std::string>("/Controller/eventMessage/message"), "");
  EXPECT_EQ(test.readScalar<std::string>("/Controller/eventMessage/source"), "");
}
