// Which variables the control system may write, and where its writes go: what it feeds is writable;
// a write to a variable that a module feeds through an output with read-back reaches that module
// alone, and everybody else sees only the module's answer; a module output that takes no value from
// the control system, a record only the application writes, and a configuration key that a plain
// input reads are refused with a reason that names the feeder or the configuration file.
#include <Corvane/Corvane.h>
#include <Corvane/TemporaryDirectory.h>
#include <Corvane/TestFacility.h>
#include <Corvane/VariableTags.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace Corvane;

namespace controlsystemwrites {

  constexpr int largestAnswer = 10;

  std::string writeConfig(const TemporaryDirectory& directory) {
    auto name = directory.file("writes_config.xml");
    std::ofstream file(name);
    file << R"(<configuration>
  <module name="Configuration">
    <variable name="scale" type="double" value="2.5"/>
    <variable name="limit" type="int32" value="7"/>
  </module>
</configuration>
)";
    return name;
  }

  /// Feeds "/answered" and answers each value written to it with the value clamped to 10; feeds
  /// "/plain" without read-back and "/ownOnly" with a read-back that serves only its write-back readers.
  struct Feeder : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarOutputPushRB<int> answered{this, "/answered", "", ""};
    ScalarOutput<int> plain{this, "/plain", "", ""};
    ScalarOutputPushRB<int> ownOnly{this, "/ownOnly", "", "", {Tags::applicationWritesOnly}};
    // a check of a key that plain inputs also take makes no setting of it
    ScalarPushInputWB<double> scaleChecked{this, "/Configuration/scale", "", ""};
    void prepare() override {
      answered.setAndWrite(1);
      plain.setAndWrite(2);
      ownOnly.setAndWrite(3);
    }
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        if(group.readAny() == answered.getId()) answered.setAndWrite(std::min(answered.value(), largestAnswer));
      }
    }
  };

  /// Reads everything and keeps every value that reached it.
  struct Reader : ApplicationModule {
    Reader(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      limitRecorded.onlyRecord();
    }
    ScalarPushInput<int> answered{this, "/answered", "", ""};
    ScalarPollInput<int> plain{this, "/plain", "", ""};
    ScalarPushInputWB<int> ownOnly{this, "/ownOnly", "", ""};
    ScalarPushInput<int> setting{this, "/setting", "", ""};
    ScalarPushInputWB<int> record{this, "/record", "", "", {Tags::applicationWritesOnly}};
    ScalarPollInput<double> scale{this, "/Configuration/scale", "", ""};
    ScalarPushInputWB<int> limit{this, "/Configuration/limit", "", ""};
    // a recorder's input beside the check keeps the key a setting
    ScalarPollInput<int> limitRecorded{this, "/Configuration/limit", "", ""};
    std::vector<int> answersSeen;
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        if(group.readAny() == answered.getId()) answersSeen.push_back(answered);
      }
    }
  };

  struct WritesApp : Application {
    explicit WritesApp(std::string configFile) : Application("writes"), file(std::move(configFile)) {}
    std::string file;
    ConfigReader config{this, ".", file};
    Feeder feeder{this, "Feeder", ""};
    Reader reader{this, "Reader", ""};
  };

} // namespace controlsystemwrites

using namespace controlsystemwrites;

TEST(ControlSystemWrites, WritabilityFollowsTheFeeder) {
  TemporaryDirectory directory("cswrites");
  WritesApp app(writeConfig(directory));
  TestFacility test(app);
  test.runApplication();
  struct Case {
    std::string path;
    bool writable;
    std::string reason; // a part of the refusal's reason
  };
  const std::vector<Case> cases{
      {"/setting", true, ""},
      {"/answered", true, ""},
      {"/Configuration/limit", true, ""},
      {"/plain", false, "it is fed by the output (push, int32[1]) of /writes/Feeder"},
      {"/ownOnly", false,
          "it is fed by the output with read-back (push, int32[1]) of /writes/Feeder, which takes no value"},
      {"/record", false, "only the application writes it"},
      {"/Configuration/scale", false, "it is the configuration value 'Configuration/scale' in " +
                                          directory.file("writes_config.xml") + ":3 (configuration keys are read-only"},
  };
  for(const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto& variable = app.getControlSystem().variable(c.path);
    EXPECT_EQ(variable.isWritable(), c.writable);
    if(c.writable) {
      EXPECT_EQ(variable.readOnlyReason(), "");
      EXPECT_NO_THROW(test.writeScalar<int>(c.path, 4));
      continue;
    }
    EXPECT_NE(variable.readOnlyReason().find(c.reason), std::string::npos) << variable.readOnlyReason();
    try {
      test.writeScalar<int>(c.path, 4);
      ADD_FAILURE() << "the write was taken";
    }
    catch(logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(ControlSystemWrites, AWriteToAModuleFedVariableReachesOthersOnlyAsTheModulesAnswer) {
  TemporaryDirectory directory("cswrites");
  WritesApp app(writeConfig(directory));
  TestFacility test(app);
  test.runApplication();
  app.reader.answersSeen.clear();
  struct Case {
    int written;
    int answer;
  };
  for(const auto& c : std::vector<Case>{{25, largestAnswer}, {5, 5}, {-3, -3}, {1000, largestAnswer}}) {
    SCOPED_TRACE(c.written);
    test.writeScalar<int>("/answered", c.written);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<int>("/answered"), c.answer);
    ASSERT_FALSE(app.reader.answersSeen.empty());
    EXPECT_EQ(app.reader.answersSeen, std::vector<int>{c.answer}) << "the reader saw the written value";
    app.reader.answersSeen.clear();
  }
}

TEST(ControlSystemWrites, RecordsThatOnlyTheApplicationWritesStillTakeTheirStartingValue) {
  TemporaryDirectory directory("cswrites");
  WritesApp app(writeConfig(directory));
  TestFacility test(app);
  test.setScalarDefault<int>("/record", 42);
  test.runApplication();
  EXPECT_EQ(app.reader.record, 42);
  EXPECT_TRUE(app.getControlSystem().variable("/record").isFedByControlSystem());
}
