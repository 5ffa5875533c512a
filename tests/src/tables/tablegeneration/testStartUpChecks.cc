// Configurations no table can be built from stop the table generation's
// construction: a framed line on standard output and a logic_error with the
// message and the key that holds the value.
#include "TableGenerationStation.h"
#include "common/ConfigurationLimits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

  using namespace tablegenerationtest;

  // One start-up configuration and the outcome expected from constructing the application with it.
  struct Case {
    const char* what;
    Settings settings;
    /// framed line on standard output; nullopt: start-up goes on; empty: refused without a framed line
    std::optional<std::string> line;
    /// the start of the error's message; where the line is empty, a part of it
    std::string message;
    // The configuration key the error must quote. It is empty where construction goes on.
    std::string key;
  };

  // Default settings with one change applied. The auto parameter makes this a template for any
  // callable taking Settings&.
  Settings with(auto change) {
    Settings s;
    change(s);
    return s;
  }

  TEST(TableGenerationStartUp, BadConfigurationsStopConstructionNamingTheirKey) {
    const Case cases[] = {
        {"pulse length 0", with([](Settings& s) { s.pulseLength = 0; }),
            " Pulse length in configuration is out of range: 0", "Pulse length in configuration is out of range.",
            "Configuration/pulseLength"},
        {"pulse length beyond the tables",
            with([](Settings& s) { s.pulseLength = ConfigurationLimits::maxPulseLength + 1; }),
            " Pulse length in configuration is out of range: " +
                std::to_string(ConfigurationLimits::maxPulseLength + 1),
            "Pulse length in configuration is out of range.", "Configuration/pulseLength"},
        {"pulse length 1", with([](Settings& s) { s.pulseLength = 1; }), std::nullopt, "", ""},
        {"largest pulse length", with([](Settings& s) { s.pulseLength = ConfigurationLimits::maxPulseLength; }),
            std::nullopt, "", ""},
        {"RF frequency 0.999", with([](Settings& s) { s.rfFrequency = "0.999"; }),
            " RF frequency is out of range: 0.999", "RF frequency is out of range.", "Configuration/rfFrequency"},
        {"RF frequency 1", with([](Settings& s) { s.rfFrequency = "1"; }), std::nullopt, "", ""},
        {"regions 0", with([](Settings& s) {
           s.perBunch = true;
           s.nMaxBeamRegions = 0;
         }),
            // refused by the count's one reader (ConfigurationLimits), before the table generation's own rules
            "", "is 0, outside 1..", "Configuration/nMaxBeamRegions"},
        // the region check comes before the bunch check
        {"regions 3", with([](Settings& s) {
           s.perBunch = true;
           s.nMaxBeamRegions = 3;
           s.nMaxBunches = 0;
         }),
            " nMaxBeamRegions must be an even, positive number: 3", "nMaxBeamRegions is invalid.",
            "Configuration/nMaxBeamRegions"},
        {"regions 32", with([](Settings& s) {
           s.perBunch = true;
           s.nMaxBeamRegions = 32;
         }),
            " nMaxBeamRegions must be below 32: 32", "nMaxBeamRegions is invalid.", "Configuration/nMaxBeamRegions"},
        {"regions 30", with([](Settings& s) {
           s.perBunch = true;
           s.nMaxBeamRegions = 30;
         }),
            std::nullopt, "", ""},
        {"no bunch", with([](Settings& s) {
           s.perBunch = true;
           s.nMaxBunches = 0;
         }),
            " nMaxBunches out of range: 0", "nMaxBunches is invalid.", "Configuration/nMaxBunches"},
        {"bunches up to the end", with([](Settings& s) {
           // 60 plus 4 bunches is accepted and 60 plus 5 refused, which marks the largest sum
           // allowed here.
           s.perBunch = true;
           s.tZero = 60;
           s.nMaxBunches = 4;
         }),
            std::nullopt, "", ""},
        {"one bunch beyond", with([](Settings& s) {
           s.perBunch = true;
           s.tZero = 60;
           s.nMaxBunches = 5;
         }),
            " nMaxBunches out of range: 5", "nMaxBunches is invalid.", "Configuration/nMaxBunches"},
        // 32-bit arithmetic would wrap this sum to 3
        {"sum beyond 32 bits", with([](Settings& s) {
           s.perBunch = true;
           s.tZero = 4294967295u;
           s.nMaxBunches = 4;
         }),
            " nMaxBunches out of range: 4", "nMaxBunches is invalid.", "Configuration/nMaxBunches"},
        {"per-bunch values unchecked when off", with([](Settings& s) {
           // Invalid region and bunch counts pass because the per-bunch checks run only when
           // perBunch is set.
           s.nMaxBeamRegions = 3;
           s.nMaxBunches = 0;
         }),
            std::nullopt, "", ""},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Capture must begin before construction, since the framed line is printed while it runs.
      // Each branch ends the capture exactly once, so each case starts with empty output.
      testing::internal::CaptureStdout();
      try {
        // Construction alone runs the checks; the object is not used afterwards.
        TableGenerationApp app(c.settings);
        const auto out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(c.line) << "construction went on";
        EXPECT_EQ(out, "");
      }
      catch(const Corvane::logic_error& e) {
        const auto out = testing::internal::GetCapturedStdout();
        // A refusal of a case that should start ends that iteration, since the comparisons below
        // need an expected line.
        ASSERT_TRUE(c.line) << e.what();
        // A refusal with a line prints it between two rows of 69 asterisks, each row ending in a
        // newline.
        const std::string frame(69, '*');
        const std::string text = e.what();
        // An empty line means no framed output, and the message only has to contain the expected
        // text somewhere.
        if(c.line->empty()) {
          EXPECT_EQ(out, "");
          EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        else {
          EXPECT_EQ(out, frame + "\n" + *c.line + "\n" + frame + "\n");
          // rfind from position 0 matches only a prefix, so the message must start with the
          // expected text.
          EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        }
        // Every refusal names its key in quotes and the instance's base configuration file.
        EXPECT_NE(text.find("key \"" + c.key + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(instance + "_base_config.xml"), std::string::npos) << text;
      }
    }
  }

} // namespace
