// The sampling scheme: outputs for given decimations, the decimation rules with write-back to the
// sender, the gain-table copy per instance type, and the start-up check that ends the process.
#include "SamplingTestSupport.h"
#include "acquisition/WindowLengthSetter.h"

#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>

using namespace Corvane;
using sampling::Keys;
using sampling::LogCapture;
using sampling::TempConfig;

namespace {

  const std::string decimationPath = "/Configuration/samplingDecimation";
  const std::string windowFrequencyPath = "/Configuration/samplingFrequency";
  const std::string gainTableCopyPath = "/Configuration/samplingFrequency_for_GainTable";
  const std::string timePath = "/Configuration/samplingTime";
  const std::string windowPath = "/Configuration/windowLength";
  // Both dividers equal decimation times IQ detection length minus one, as expectScheme checks.
  const std::string dividerControllerPath = "/SamplingScheme/timingDividerController";
  const std::string dividerTablesPath = "/SamplingScheme/timingDividerTables";
  const std::string feedForwardPath = "/Controller/FeedForward/enable";
  const std::string feedBackPath = "/Controller/FeedBack/enable";
  const std::string windowCwModePath = "/Controller/PulseShape/cwMode";

  // the warnings as logged: the rule's message after the module's name
  const std::string zeroMessage = "WindowLengthSetter: Sampling decimation factor must not be zero.";
  const std::string rfOnMessage =
      "WindowLengthSetter: Sampling decimation factor cannot be changed with RF on in pulsed mode.";
  // The product of decimation and IQ detection length is checked against the limit named in this
  // message.
  const std::string overflowMessage =
      "WindowLengthSetter: Sampling decimation factor times IQ detection length must not exceed 4294967295.";

  // 17 significant digits let a double pass through the configuration text without rounding;
  // 81.25, for example, stays "81.25".
  std::string windowText(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
  }

  // The defaults give 3 × 4 = 12 clocks at 120 MHz, which is a sampling frequency of 10 MHz, the
  // value several tests read.
  struct Station {
    std::uint32_t decimation{3};
    std::uint32_t iqDetectionLength{4};
    double clockFrequency{120.};
    double rfFrequency{1300.};
    std::int32_t instanceType{1};
    std::uint32_t pulseLength{16384};

    // Every configuration key the setter reads, each with its type name and its value as text.
    Keys keys() const {
      return {{"Configuration/samplingDecimation", {"uint32", std::to_string(decimation)}},
          {"Configuration/IQdetectionLength", {"uint32", std::to_string(iqDetectionLength)}},
          {"Configuration/clockFrequency", {"double", windowText(clockFrequency)}},
          {"Configuration/rfFrequency", {"double", windowText(rfFrequency)}},
          {"Configuration/instanceType", {"int32", std::to_string(instanceType)}},
          {"Configuration/pulseLength", {"uint32", std::to_string(pulseLength)}}};
    }
  };

  /// Stands in for the gain table: takes every frequency it gets, as the gain table does, and writes the value of
  /// "/test/rejectWith" back to its copy of the frequency.
  struct GainTableStandIn : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    // Receives the frequency copy that the setter publishes; setAndWrite on it sends a value back
    // to the same path.
    ScalarPushInputWB<double> copy{this, "/Configuration/samplingFrequency_for_GainTable", "MHz", ""};
    ScalarPushInput<double> rejectWith{this, "/test/rejectWith", "", ""};
    // Waits on both inputs: a new frequency is only consumed, while a new rejectWith value is
    // written back to the copy path.
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        if(group.readAny() == rejectWith.getId()) copy.setAndWrite(rejectWith);
      }
    }
  };

  struct WindowApp : Application {
    /// Without `gainTableRuns` the stand-in of the gain table takes no part, as on stations without a controller.
    explicit WindowApp(const std::string& configFile, bool gainTableRuns = true)
    : Application("samplingScheme"), config(this, ".", configFile) {
      // Once disabled, the GainTable module takes no part; the tests pass false together with
      // instance types 2 and 4, where the copy must not exist.
      if(!gainTableRuns) gainTable.disable();
    }
    ConfigReader config;
    WindowLengthSetter setter{
        this, "WindowLengthSetter", "Configure DAQ/CTABLE window length through firmware decimation factors"};
    GainTableStandIn gainTable{this, "GainTable", ""};
  };

  /// RF state of the controller as the sampling scheme sees it.
  struct RfState {
    std::int32_t cwMode;
    bool feedForward;
    bool feedBack;
  };

  // Start values of the RF state; they must be set before runApplication so that the start-up
  // check sees them.
  void setRfDefaults(TestFacility& test, const RfState& rf) {
    test.setScalarDefault<std::int32_t>(windowCwModePath, rf.cwMode);
    test.setScalarDefault<Boolean>(feedForwardPath, rf.feedForward);
    test.setScalarDefault<Boolean>(feedBackPath, rf.feedBack);
  }

  // Writes all three RF values, then steps once, so the setter has the whole new state before the
  // next decimation write.
  void setRf(TestFacility& test, const RfState& rf) {
    test.writeScalar<std::int32_t>(windowCwModePath, rf.cwMode);
    test.writeScalar<Boolean>(feedForwardPath, rf.feedForward);
    test.writeScalar<Boolean>(feedBackPath, rf.feedBack);
    test.stepApplication();
  }

  /// Every output as it must be for decimation D on a station with IQ detection length L.
  void expectScheme(TestFacility& test, const Station& station, std::uint32_t decimation, const std::string& name) {
    // Computed in 64 bits, so cases beyond 32 bits do not wrap in the test's own arithmetic.
    const std::uint64_t clocks = std::uint64_t{decimation} * station.iqDetectionLength;
    const double frequency = station.clockFrequency / static_cast<double>(clocks);
    EXPECT_EQ(test.readScalar<std::uint32_t>(decimationPath), decimation) << name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>(windowFrequencyPath), frequency) << name;
    EXPECT_EQ(test.readScalar<std::uint32_t>(dividerControllerPath), clocks - 1) << name;
    EXPECT_EQ(test.readScalar<std::uint32_t>(dividerTablesPath), clocks - 1) << name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>(timePath), 1.0 / frequency) << name;
    EXPECT_DOUBLE_EQ(test.readScalar<double>(windowPath),
        static_cast<double>(station.pulseLength) * static_cast<double>(clocks) / station.clockFrequency / 1000.0)
        << name;
    // The copy must equal the frequency exactly, not just nearly.
    EXPECT_EQ(test.readScalar<double>(gainTableCopyPath), test.readScalar<double>(windowFrequencyPath)) << name;
  }

} // namespace

// The configured decimation is checked once at start, and 0 becomes 1 with a warning. A product
// over the limit also becomes 1: 1073741823 × 4 = 4294967292 passes, while 1073741824 × 4 and
// 4294968 × 1000 do not. RF on in pulsed mode does not block the configured value at start.
TEST(WindowLengthSetter, StartUpValues) {
  struct Case {
    std::string name;
    Station station;
    RfState rf;
    std::uint32_t decimation; // in use after the first check
    std::vector<std::string> log;
  };
  const RfState rfOff{0, false, false};
  const RfState rfOnPulsed{0, true, true};
  std::vector<Case> cases{
      {"3 x 4", {3, 4, 120.}, rfOff, 3, {}},
      {"1 x 1 gives dividers 0", {1, 1, 100.}, rfOff, 1, {}},
      {"odd clock", {7, 9, 81.25}, rfOff, 7, {}},
      {"0 is replaced by 1", {0, 4, 120.}, rfOff, 1, {zeroMessage}},
      {"largest product that fits 32 bits", {1073741823, 4, 120.}, rfOff, 1073741823, {}},
      {"product beyond 32 bits is replaced by 1", {1073741824, 4, 120.}, rfOff, 1, {overflowMessage}},
      {"product beyond 32 bits with length 1000", {4294968, 1000, 120.}, rfOff, 1, {overflowMessage}},
      // a restart with RF on keeps the decimation the station ran with
      {"restored decimation kept with RF on in pulsed mode", {5, 4, 120.}, rfOnPulsed, 5, {}},
      {"0 with RF on in pulsed mode", {0, 4, 120.}, rfOnPulsed, 1, {zeroMessage}},
  };
  for(auto& c : cases) {
    // Created before the application, so warnings logged during start-up are captured.
    LogCapture log("WindowLengthSetter");
    TempConfig config(c.station.keys());
    WindowApp app(config.file());
    TestFacility test(app);
    setRfDefaults(test, c.rf);
    test.runApplication();
    // The decimation in force after start, not the configured one, determines every output.
    expectScheme(test, c.station, c.decimation, c.name);
    EXPECT_EQ(log.take(), c.log) << c.name;
  }
}

// Each case starts at decimation 3 with RF off, sets its RF state, then requests a decimation.
// Pulsed mode is cwMode 0, and any other value counts as continuous wave. A refused request leaves
// 3 in force and logs one warning; for example, 6 is refused with feed-forward on in pulsed mode.
TEST(WindowLengthSetter, DecimationChangesFollowTheRules) {
  struct Case {
    std::string name;
    RfState rf;
    std::uint32_t request;
    std::uint32_t decimation; // in use afterwards
    std::vector<std::string> log;
  };
  std::vector<Case> cases{
      {"RF off", {0, false, false}, 6, 6, {}},
      {"feed-forward on, pulsed", {0, true, false}, 6, 3, {rfOnMessage}},
      {"feedback on, pulsed", {0, false, true}, 6, 3, {rfOnMessage}},
      {"both on, pulsed", {0, true, true}, 6, 3, {rfOnMessage}},
      {"both on, continuous wave", {1, true, true}, 6, 6, {}},
      {"continuous wave with any non-zero mode", {-2, true, false}, 6, 6, {}},
      {"rewriting the accepted value with RF on is no change", {0, true, true}, 3, 3, {}},
      {"zero", {0, false, false}, 0, 3, {zeroMessage}},
      // the restore of the first failing rule satisfies the second
      {"zero with RF on", {0, true, false}, 0, 3, {zeroMessage}},
      {"product beyond 32 bits", {1, false, false}, 1073741824, 3, {overflowMessage}},
      {"largest product", {1, false, false}, 1073741823, 1073741823, {}},
  };
  const Station station;
  for(auto& c : cases) {
    LogCapture log("WindowLengthSetter");
    TempConfig config(station.keys());
    WindowApp app(config.file());
    TestFacility test(app);
    setRfDefaults(test, {0, false, false});
    test.runApplication();
    setRf(test, c.rf);
    // The baseline is taken after start and the RF writes, so only the request's effect is
    // counted.
    auto updates = test.updateCount(decimationPath);

    test.writeScalar<std::uint32_t>(decimationPath, c.request);
    test.stepApplication();
    expectScheme(test, station, c.decimation, c.name);
    // the control system gets the operator's value once taken; a refused one never, and nothing else either: the
    // value in force stays
    EXPECT_EQ(test.updateCount(decimationPath), updates + (c.decimation == c.request ? 1 : 0)) << c.name;
    EXPECT_EQ(log.take(), c.log) << c.name;
  }
}

// Decimation 8 (32 clocks, 3.75 MHz) is accepted with RF off. The request for 2 with feed-forward
// on in pulsed mode then restores 8, the last accepted value, and this refusal is the only logged
// message.
TEST(WindowLengthSetter, RejectedChangeReturnsToTheLastAcceptedValue) {
  const Station station;
  LogCapture log("WindowLengthSetter");
  TempConfig config(station.keys());
  WindowApp app(config.file());
  TestFacility test(app);
  setRfDefaults(test, {0, false, false});
  test.runApplication();
  test.writeScalar<std::uint32_t>(decimationPath, 8);
  test.stepApplication();
  setRf(test, {0, true, false});
  test.writeScalar<std::uint32_t>(decimationPath, 2);
  test.stepApplication();
  expectScheme(test, station, 8, "back to 8, not to the start value 3");
  setRf(test, {0, false, false});
  test.writeScalar<std::uint32_t>(decimationPath, 2);
  test.stepApplication();
  expectScheme(test, station, 2, "accepted once RF is off");
  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  // the line names its source in brackets, then the text "WindowLengthSetter: " and the rule's message
  auto line = Logger::format(messages[0]);
  EXPECT_TRUE(line.ends_with(
      " WARNING [WindowLengthSetter] WindowLengthSetter: Sampling decimation factor cannot be changed with RF on in "
      "pulsed mode."))
      << line;
}

// Changes of the RF state alone must not rewrite any derived output.
TEST(WindowLengthSetter, RfStateAloneWritesNothing) {
  const Station station;
  TempConfig config(station.keys());
  WindowApp app(config.file());
  TestFacility test(app);
  setRfDefaults(test, {0, false, false});
  test.runApplication();
  const std::vector<std::string> outputs{
      windowFrequencyPath, gainTableCopyPath, timePath, windowPath, dividerControllerPath, dividerTablesPath};
  std::vector<std::uint64_t> counts;
  for(auto& path : outputs) counts.push_back(test.updateCount(path));
  // Each output is written exactly once during start-up.
  EXPECT_EQ(counts, std::vector<std::uint64_t>(outputs.size(), 1)) << "written once at start";

  for(RfState rf : {RfState{0, true, false}, RfState{0, true, true}, RfState{1, true, true}, RfState{0, false, false}})
    setRf(test, rf);
  for(std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(test.updateCount(outputs[i]), counts[i]) << outputs[i];
  // The decimation stays 3, so every output keeps its start value.
  expectScheme(test, station, 3, "unchanged");
}

// Instance types 1, 3, 0 and -1 have the copy, while 2 and 4 do not; the frequency itself is 10
// MHz in every case.
TEST(WindowLengthSetter, GainTableCopyExistsOnlyWhereAGainTableRuns) {
  struct Case {
    std::int32_t instanceType;
    bool copy;
  };
  for(auto c : {Case{1, true}, Case{2, false}, Case{3, true}, Case{4, false}, Case{0, true}, Case{-1, true}}) {
    Station station;
    station.instanceType = c.instanceType;
    TempConfig config(station.keys());
    WindowApp app(config.file(), c.copy);
    TestFacility test(app);
    setRfDefaults(test, {0, false, false});
    test.runApplication();
    EXPECT_EQ(app.getControlSystem().has(gainTableCopyPath), c.copy) << "instance type " << c.instanceType;
    if(c.copy) {
      // Where it exists, the copy carries the default station's frequency of 10 MHz.
      EXPECT_EQ(test.readScalar<double>(gainTableCopyPath), 10.0);
      EXPECT_EQ(test.variable(gainTableCopyPath).unit(), "MHz");
    }
    EXPECT_EQ(test.readScalar<double>(windowFrequencyPath), 10.0);
  }
}

TEST(WindowLengthSetter, WrittenBackCopyDoesNotWakeTheScheme) {
  // The gain table writes its copy of the frequency back when it rejects it: the copy then
  // differs from the frequency, and the scheme must not answer with a write of its own.
  const Station station;
  TempConfig config(station.keys());
  WindowApp app(config.file());
  TestFacility test(app);
  setRfDefaults(test, {0, false, false});
  test.runApplication();
  // GainTableStandIn writes 1.0 back to its copy of the frequency.
  test.writeScalar<double>("/test/rejectWith", 1.0);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<double>(gainTableCopyPath), 1.0);
  EXPECT_EQ(test.readScalar<double>(windowFrequencyPath), 10.0);
  // The frequency keeps its single start-up write.
  EXPECT_EQ(test.updateCount(windowFrequencyPath), 1u);
  // the next decimation change publishes the new frequency to both
  test.writeScalar<std::uint32_t>(decimationPath, 6);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<double>(windowFrequencyPath), 5.0);
  EXPECT_EQ(test.readScalar<double>(gainTableCopyPath), 5.0);
}

// Among these outputs only the decimation carries the DAQ tag; the frequency, time and window are
// in MHz, us and ms.
TEST(WindowLengthSetter, VariableMetadata) {
  const Station station;
  TempConfig config(station.keys());
  WindowApp app(config.file());
  TestFacility test(app);
  test.runApplication();
  struct Case {
    std::string path, unit;
    bool daq;
  };
  for(auto& c : {Case{decimationPath, "", true}, Case{windowFrequencyPath, "MHz", false}, Case{timePath, "us", false},
          Case{windowPath, "ms", false}, Case{dividerControllerPath, "", false}, Case{dividerTablesPath, "", false}}) {
    EXPECT_EQ(test.variable(c.path).unit(), c.unit) << c.path;
    EXPECT_EQ(test.variable(c.path).tags().count("DAQ"), c.daq ? 1u : 0u) << c.path;
  }
  EXPECT_EQ(test.variable(windowFrequencyPath).description(),
      "IQ sampling frequency as used for the ADC and controller channels as well as the controller tables");
  EXPECT_EQ(test.variable(timePath).description(), "Inverse of samplingFrequency");
  EXPECT_EQ(test.variable(windowPath).description(), "Window length of ADC/controller data and tables");
  EXPECT_EQ(test.variable(dividerControllerPath).description(), "Frequency divider used for controller DAQ");
  EXPECT_EQ(test.variable(dividerTablesPath).description(), "Frequency divider used for control tables");
  // operators write the decimation; the frequency is the scheme's alone
  EXPECT_TRUE(test.variable(decimationPath).isWritable());
  EXPECT_FALSE(test.variable(windowFrequencyPath).isWritable());
  EXPECT_FALSE(test.variable(gainTableCopyPath).isWritable());
  EXPECT_FALSE(test.variable(windowPath).isWritable());
}

namespace {

  /// Stands in for a reader of a frequency that validates it, as the table generation and the gain table do:
  /// a frequency above "/test/<name>/highest" is refused and its value in use written back.
  struct ValidatingReader : ApplicationModule {
    // Each reader's limit path is built from its name, so the two instances never share a limit.
    ValidatingReader(ModuleGroup* owner, const std::string& name, const std::string& frequencyPath)
    : ApplicationModule(owner, name, ""),
      frequency(this, frequencyPath, "MHz", ""),
      highest(this, "/test/" + name + "/highest", "", "") {}
    ScalarPushInputWB<double> frequency;
    ScalarPollInput<double> highest;
    void mainLoop() override {
      // The validator's one check is frequency <= highest. validate({}) checks the start-up value
      // once; each loop then waits for a frequency, reads the limit and validates with the
      // frequency as the changed input.
      UserInputValidator validator;
      validator.setFallback(frequency, 1.0);
      validator.add(
          "Frequency too high.", [this] { return frequency <= highest; }, frequency);
      validator.validate({});
      while(true) {
        frequency.read();
        highest.read();
        validator.validate(frequency.getId());
      }
    }
  };

  // The setter with two ValidatingReader instances: one on the frequency and one on its gain-table
  // copy, with no GainTableStandIn.
  struct ValidatedSchemeApp : Application {
    explicit ValidatedSchemeApp(const std::string& configFile)
    : Application("samplingScheme"),
      config(this, ".", configFile) {}
    ConfigReader config;
    WindowLengthSetter setter{
        this, "WindowLengthSetter", "Configure DAQ/CTABLE window length through firmware decimation factors"};
    ValidatingReader tables{this, "Tables", windowFrequencyPath};
    ValidatingReader gainTable{this, "GainTable", gainTableCopyPath};
  };

} // namespace

// A limit of 12 refuses 15 MHz but accepts the start-up 10 MHz, while a limit of 100 accepts both.
// A refusal by either reader, or both, sends the decimation back to the value in force without
// writing to it.
TEST(WindowLengthSetter, ADecimationWhoseFrequencyAReaderRefusesIsRefusedWhole) {
  // decimation 3 gives 10 MHz; 2 would give 15 MHz
  struct Case {
    std::string name;
    double tablesHighest, gainTableHighest;
    std::string refusedBy;
  };
  // With both readers refusing, refusedBy is empty, so only the common start of the message is
  // checked.
  const Case cases[] = {{"the table generation", 12.0, 100.0, "the table generation"},
      {"the gain table", 100.0, 12.0, "the gain table"}, {"both", 12.0, 12.0, ""}};
  const Station station;
  for(const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("WindowLengthSetter");
    TempConfig config(station.keys());
    ValidatedSchemeApp app(config.file());
    TestFacility test(app);
    setRfDefaults(test, {0, false, false});
    test.setScalarDefault<double>("/test/Tables/highest", c.tablesHighest);
    test.setScalarDefault<double>("/test/GainTable/highest", c.gainTableHighest);
    test.runApplication();
    expectScheme(test, station, 3, "at start");
    // No refusal at start, since 10 MHz is within both limits.
    EXPECT_EQ(test.readScalar<std::string>("/WindowLengthSetter/errorMessage"), "");
    // Baseline of decimation writes taken before the refused request.
    const auto decimationWrites = test.updateCount(decimationPath);

    test.writeScalar<std::uint32_t>(decimationPath, 2);
    test.stepApplication();
    expectScheme(test, station, 3, "set back");
    // nothing: the refused decimation never was in force, also not while its frequency waited for the readers'
    // verdicts, and the one in force stays
    EXPECT_EQ(test.updateCount(decimationPath), decimationWrites);
    const std::string message = test.readScalar<std::string>("/WindowLengthSetter/errorMessage");
    EXPECT_TRUE(message.starts_with("Sampling decimation factor 2 refused: " + c.refusedBy)) << message;
    EXPECT_TRUE(message.ends_with("MHz with the pulse shape in force (see its error message); back to 3.")) << message;
    // Exactly one warning is logged: the module's name prefix followed by the error message.
    EXPECT_EQ(log.take(), std::vector<std::string>{"WindowLengthSetter: " + message});

    // a decimation both readers take is accepted
    test.writeScalar<std::uint32_t>(decimationPath, 4);
    test.stepApplication();
    // 4 × 4 = 16 clocks give 7.5 MHz, which is within both limits.
    expectScheme(test, station, 4, "accepted");
    EXPECT_TRUE(log.take().empty());
    // and the refused one again, from there
    test.writeScalar<std::uint32_t>(decimationPath, 2);
    test.stepApplication();
    // A refusal returns to whatever value is in force, here 4 rather than the start value 3.
    expectScheme(test, station, 4, "set back to 4");
  }
}
