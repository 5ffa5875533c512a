// The sampling scheme's start-up check: the framed report on standard error and exit status 1
// for clock settings out of range, and the boundary values that start normally.
#include "SamplingTestSupport.h"
#include "acquisition/WindowLengthSetter.h"

#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Corvane;
using sampling::Keys;
using sampling::TempConfig;

namespace {

  // The report opens and closes with a line of 95 asterisks; the title follows the opening frame.
  const std::string frame(95, '*');
  const std::string title = " Configuration parameters out of range:";

  struct Clock {
    std::uint32_t iqDetectionLength;
    double clockFrequency;
    double rfFrequency;
  };

  // Seventeen significant digits write a double that reads back as the same value, so the
  // configuration holds exactly the case's frequencies.
  std::string text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
  }

  // Decimation 1 and a pulse of 1000 samples are fixed, so only the three clock settings vary
  // between cases.
  Keys keys(const Clock& clock) {
    return {{"Configuration/samplingDecimation", {"uint32", "1"}},
        {"Configuration/IQdetectionLength", {"uint32", std::to_string(clock.iqDetectionLength)}},
        {"Configuration/clockFrequency", {"double", text(clock.clockFrequency)}},
        {"Configuration/rfFrequency", {"double", text(clock.rfFrequency)}},
        {"Configuration/instanceType", {"int32", "1"}}, {"Configuration/pulseLength", {"uint32", "1000"}}};
  }

  // Only the WindowLengthSetter, whose start-up check reads the three clock settings from the
  // configuration.
  struct StartUpApp : Application {
    explicit StartUpApp(const std::string& configFile) : Application("startUpCheck"), config(this, ".", configFile) {}
    ConfigReader config;
    WindowLengthSetter setter{
        this, "WindowLengthSetter", "Configure DAQ/CTABLE window length through firmware decimation factors"};
  };

  // Builds and runs a station from the clock settings; in the death test this runs in a child
  // process that must end with status 1.
  void runStation(const Clock& clock) {
    TempConfig config(keys(clock));
    StartUpApp app(config.file());
    TestFacility test(app);
    test.runApplication();
  }

  /// A regular expression that matches `literal` and nothing else.
  std::string escaped(const std::string& literal) {
    std::string out;
    for(char c : literal) {
      // A backslash goes before each regular-expression metacharacter, so e.g. the dot in "0.5"
      // matches only a dot.
      if(std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
      out += c;
    }
    return out;
  }

  struct StartUpCase {
    std::string name;
    Clock clock;
    std::vector<std::string> lines; // between the title and the closing frame
  };

  const double nanFrequency = std::numeric_limits<double>::quiet_NaN();

  // Lines appear in the order length, clock, RF. A length of 0 and a length above 1000 give
  // different messages.
  const std::vector<StartUpCase> outOfRange{
      {"length 0", {0, 100., 1300.}, {" iQdetectionLength must be non-zero"}},
      {"length 1001", {1001, 100., 1300.}, {" iQdetectionLength out of range."}},
      {"clock 0.5", {4, 0.5, 1300.}, {" clockFrequency = 0.5 MHz seems not to be valid."}},
      {"RF 0.5", {4, 100., 0.5}, {" rfFrequency = 0.5 MHz seems not to be valid."}},
      // an RF frequency below 10 MHz is listed once another check stops start-up
      {"length 0 with RF 5", {0, 100., 5.},
          {" iQdetectionLength must be non-zero", " rfFrequency = 5 MHz seems not to be valid."}},
      {"everything", {0, 0.25, 2.5},
          {" iQdetectionLength must be non-zero", " clockFrequency = 0.25 MHz seems not to be valid.",
              " rfFrequency = 2.5 MHz seems not to be valid."}},
      {"six significant digits", {1001, 0.123456789, 1300.},
          {" iQdetectionLength out of range.", " clockFrequency = 0.123457 MHz seems not to be valid."}},
      // a clock that is not a number would make every derived frequency NaN (the configuration
      // file refuses such values already; the check does not rely on it)
      {"clock NaN", {4, nanFrequency, 1300.}, {" clockFrequency = nan MHz seems not to be valid."}},
      {"clock infinite", {4, std::numeric_limits<double>::infinity(), 1300.},
          {" clockFrequency = inf MHz seems not to be valid."}},
      {"RF NaN", {4, 100., nanFrequency}, {" rfFrequency = nan MHz seems not to be valid."}},
  };

  // Wraps a case's lines into the whole report: frame, title, lines, frame.
  std::vector<std::string> framed(const std::vector<std::string>& lines) {
    std::vector<std::string> all{frame, title};
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back(frame);
    return all;
  }

} // namespace

// configurationReport is called directly and returns the report lines, empty for settings in
// range, so these cases need no process to end.
TEST(StartUpCheck, ReportLines) {
  for(auto& c : outOfRange) {
    EXPECT_EQ(WindowLengthSetter::configurationReport(c.clock.iqDetectionLength, c.clock.clockFrequency,
                  c.clock.rfFrequency),
        framed(c.lines))
        << c.name;
  }
}

TEST(StartUpCheckDeathTest, OutOfRangeEndsTheProcessWithStatus1) {
  // The threadsafe style re-executes the test binary for each death test rather than forking the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for(auto& c : outOfRange) {
    // Non-finite frequencies are covered only through configurationReport above.
    if(!std::isfinite(c.clock.clockFrequency) || !std::isfinite(c.clock.rfFrequency)) continue;
    std::string report;
    for(auto& line : framed(c.lines)) report += line + "\n";
    // The child's standard error must contain the whole report, each line ending in a newline.
    EXPECT_EXIT(runStation(c.clock), ::testing::ExitedWithCode(1), escaped(report)) << c.name;
  }
}

TEST(StartUpCheck, BoundaryValuesStart) {
  // The largest length 1000, the smallest clock and RF of 1.0, and RF 5 and 10 alone all start;
  // e.g. clock 100 / length 4 gives a sampling frequency of 25.
  for(auto& clock : {Clock{1000, 100., 1300.}, Clock{1, 1.0, 1.0}, Clock{4, 100., 5.}, Clock{4, 100., 10.}}) {
    EXPECT_TRUE(WindowLengthSetter::configurationReport(clock.iqDetectionLength, clock.clockFrequency,
        clock.rfFrequency)
                    .empty());
    TempConfig config(keys(clock));
    StartUpApp app(config.file());
    TestFacility test(app);
    test.runApplication();
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/Configuration/samplingFrequency"),
        clock.clockFrequency / clock.iqDetectionLength);
  }
}

TEST(StartUpCheck, ADecimationThatThePulseShapeDoesNotFitIsRefusedNamingKeyValueAndWhy) {
  struct Case {
    const char* name;
    WindowLengthSetter::StartPulse start;
    std::vector<std::string> expected; // the lines between the frames; none when it starts
  };
  // the simulated station: 65 MHz / (D x 9), 2048 samples
  const std::vector<Case> cases{
      {"fits", {4, "the configuration key", 20., 509., 400.}, {}},
      {"a shorter flat-top fits at decimation 1", {1, "the configuration key", 20., 200., 50.}, {}},
      {"0 counts as 1, which the pulse shape does not fit",
          {0, "the configuration has no such key", 20., 509., 400.},
          {" Configuration/samplingDecimation 0 (the configuration has no such key, which counts as 1) cannot be "
           "used:",
              " its IQ sampling frequency of 7.22222 MHz makes the pulse of 2048 samples 283.569 us long,",
              " not longer than delay + filling + flat-top of the pulse shape in force (20 + 509 + 400 = 929 us).",
              " Set a larger samplingDecimation, or shorten the pulse shape in the saved settings."}},
      {"exactly as long is refused too", {1, "the configuration key", 0., 283.56923076923078, 0.},
          {" Configuration/samplingDecimation 1 (the configuration key) cannot be used:",
              " its IQ sampling frequency of 7.22222 MHz makes the pulse of 2048 samples 283.569 us long,",
              " not longer than delay + filling + flat-top of the pulse shape in force (0 + 283.569 + 0 = 283.569 us).",
              " Set a larger samplingDecimation, or shorten the pulse shape in the saved settings."}},
      {"a saved decimation is named as such",
          {2, "the saved setting /Configuration/samplingDecimation", 20., 509., 400.},
          {" Configuration/samplingDecimation 2 (the saved setting /Configuration/samplingDecimation) cannot be used:",
              " its IQ sampling frequency of 3.61111 MHz makes the pulse of 2048 samples 567.138 us long,",
              " not longer than delay + filling + flat-top of the pulse shape in force (20 + 509 + 400 = 929 us).",
              " Set a larger samplingDecimation, or shorten the pulse shape in the saved settings."}},
      {"a flat-top that is no number", {4, "the configuration key", 20., 509., std::nan("")},
          {" Configuration/samplingDecimation 4 (the configuration key) cannot be used:",
              " its IQ sampling frequency of 1.80556 MHz makes the pulse of 2048 samples 1134.28 us long,",
              " not longer than delay + filling + flat-top of the pulse shape in force (20 + 509 + nan = nan us).",
              " Set a larger samplingDecimation, or shorten the pulse shape in the saved settings."}},
      // the gain table's flat-top end: sample 1677 + 371 = 2048, one past the table (205 us: 1677 + 370 fits)
      {"the gain's delay puts the flat-top end beyond the table",
          {4, "the configuration key", 20., 509., 400., 206.},
          {" Configuration/samplingDecimation 4 (the configuration key) cannot be used:",
              " at its IQ sampling frequency of 1.80556 MHz the gain table refuses the pulse (\"Flattop end (incl. "
              "table delay) out of range\"):",
              " delay 20 + filling 509 + flat-top 400 + the gain's delay 206 us in a table of 2048 samples.",
              " Set a larger samplingDecimation, or shorten the pulse shape or the gain's delay in the saved "
              "settings."}},
      {"the gain's delay puts the pulse start beyond the table",
          {4, "the configuration key", 20., 509., 400., 1200.},
          {" Configuration/samplingDecimation 4 (the configuration key) cannot be used:",
              " at its IQ sampling frequency of 1.80556 MHz the gain table refuses the pulse (\"Pulse delay out of "
              "range: the pulse must start inside the table.\"):",
              " delay 20 + filling 509 + flat-top 400 + the gain's delay 1200 us in a table of 2048 samples.",
              " Set a larger samplingDecimation, or shorten the pulse shape or the gain's delay in the saved "
              "settings."}},
      // before the first sample at any decimation: the gain table refuses the gain's delay itself
      {"a gain's delay before the first sample is no fault of the decimation",
          {4, "the configuration key", 20., 509., 400., -100.}, {}},
      {"the flat-top end on the last sample fits", {4, "the configuration key", 20., 509., 400., 205.}, {}},
  };
  for(const auto& c : cases) {
    // IQ frequency = 65 / (D × 9): D = 4 gives 1.80556 and a pulse of 2048 / 1.80556 = 1134.28 us.
    // The shape is refused unless delay + filling + flat-top is shorter than that, and D = 0 is
    // treated as 1.
    auto lines = WindowLengthSetter::pulseFitReport(c.start, 9, 65., 2048);
    // An empty result means the decimation is accepted.
    if(c.expected.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    // A refusal is framed by one frame line before and after the expected lines, with no title
    // line between them.
    ASSERT_EQ(lines.size(), c.expected.size() + 2) << c.name;
    EXPECT_EQ(lines.front(), frame) << c.name;
    EXPECT_EQ(lines.back(), frame) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), c.expected) << c.name;
  }
}
