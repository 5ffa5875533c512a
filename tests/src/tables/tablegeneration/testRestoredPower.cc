// The set-point power restored at start follows the amplitude kept, as it does at run time: a power that differs
// (a negative one, one of another amplitude, one of an amplitude that gave way) is replaced by amplitude^2 /
// powerScaling before anyone receives it, and a warning says which power was not used and why.
#include "TableGenerationStation.h"

#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <string>

using namespace tablegenerationtest;

namespace restoredpowertest {

  TEST(RestoredPower, APowerThatIsNotTheOneOfTheAmplitudeKeptGivesWayToIt) {
    struct Case {
      double amplitude, power;
      double keptAmplitude, keptPower;
      std::string warning;
    };
    const std::string follows = " The power follows the set-point amplitude ";
    const Case cases[] = {
        {5.0, -1e6, 5.0, 25.0,
            path::power + " -1e+06 replaced by its default 25: Setpoint power must not be negative." + follows +
                "5 in force (amplitude^2 / powerScaling)."},
        {5.0, 30.0, 5.0, 25.0,
            path::power + " 30 replaced by its default 25:" + follows + "5 in force (amplitude^2 / powerScaling)."},
        // the amplitude above its limit 100 gives way to 0, and its power with it
        {500.0, 250000.0, 0.0, 0.0, path::power + " 250000 replaced by its default 0:" + follows + "0 in force"},
        {5.0, 25.0, 5.0, 25.0, ""},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE("amplitude " + std::to_string(c.amplitude) + ", power " + std::to_string(c.power));
      Station station;
      station.test.setScalarDefault<double>(path::amplitude, c.amplitude);
      station.test.setScalarDefault<double>(path::power, c.power);
      station.run();
      EXPECT_EQ(station.test.readScalar<double>(path::amplitude), c.keptAmplitude);
      EXPECT_EQ(station.test.readScalar<double>(path::power), c.keptPower);
      const auto warnings = station.log.warningsContaining(path::power + " ");
      if(c.warning.empty()) {
        EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
        continue;
      }
      ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
      EXPECT_EQ(warnings.front().rfind(c.warning, 0), 0u) << warnings.front();
    }
  }

} // namespace restoredpowertest
