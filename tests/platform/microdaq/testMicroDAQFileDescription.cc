// What a file says about its data beyond the values: each dataset's unit and description, and
// the spacing of the samples of the traces (from a recorded time base, times the decimation).
#include "DaqTestSupport.h"

#include <gtest/gtest.h>

using namespace Corvane;
using namespace daqtest;

namespace {

  /// Records one trigger with /Data/scalar (unit "V") as the time base of the 8-sample arrays.
  void recordOneTrigger(TempDirectory& dir, bool withSpacing, std::uint32_t decimationFactor) {
    DaqApp app;
    if(withSpacing) app.daq.setSampleSpacing("/Data/scalar", 8);
    TestFacility test(app);
    configure(test, dir.path(), 10, 2);
    test.setScalarDefault<std::uint32_t>("/MicroDAQ/decimationFactor", decimationFactor);
    test.setScalarDefault<std::uint32_t>("/MicroDAQ/decimationThreshold", 4);
    test.runApplication();
    test.writeScalar<double>("/Data/scalar", 0.125);
    test.stepApplication();
    trigger(test, 1);
  }

} // namespace

TEST(MicroDAQFileDescription, DatasetsCarryUnitAndDescription) {
  TempDirectory dir;
  recordOneTrigger(dir, false, 1);
  DaqFile file(dir.path() / "MicroDAQ_0.h5");
  struct Case {
    std::string dataset, unit, description;
  };
  const std::vector<Case> cases{
      {"trigger_1/Data/scalar", "V", "a scalar"},
      {"trigger_1/Data/trace", "", "an array"},
      {"trigger_1/Group/counter", "", "tagged through its group"},
      // the feeding output's description, not the reading input's
      {"trigger_1/Produced/value", "", "written once"},
  };
  for(const auto& c : cases) {
    SCOPED_TRACE(c.dataset);
    EXPECT_EQ(file.textAttribute(c.dataset, "unit"), c.unit);
    EXPECT_EQ(file.textAttribute(c.dataset, "description"), c.description);
  }
  // no time base given: no spacing claimed
  EXPECT_FALSE(file.hasAttribute("trigger_1/Data/trace", "sampleSpacing"));
}

TEST(MicroDAQFileDescription, TracesCarryTheirSampleSpacing) {
  struct Case {
    std::uint32_t decimationFactor;
    double spacing;
  };
  for(const auto& c : {Case{1, 0.125}, Case{2, 0.25}}) {
    SCOPED_TRACE(c.decimationFactor);
    TempDirectory dir;
    recordOneTrigger(dir, true, c.decimationFactor);
    DaqFile file(dir.path() / "MicroDAQ_0.h5");
    EXPECT_DOUBLE_EQ(file.attribute<double>("trigger_1/Data/trace", "sampleSpacing"), c.spacing);
    EXPECT_EQ(file.textAttribute("trigger_1/Data/trace", "sampleSpacingUnit"), "V");
    EXPECT_EQ(file.values<float>("trigger_1/Data/trace").size(), 8u / c.decimationFactor);
    // scalars are no traces
    EXPECT_FALSE(file.hasAttribute("trigger_1/Data/scalar", "sampleSpacing"));
    EXPECT_FALSE(file.hasAttribute("trigger_1/Group/counter", "sampleSpacing"));
  }
}

TEST(MicroDAQFileDescription, TimeBaseMustBeANumericScalar) {
  for(const std::string path : {"/Data/text", "/Data/flag", "/Data/trace"}) {
    SCOPED_TRACE(path);
    DaqApp app;
    EXPECT_THROW(app.daq.setSampleSpacing(path, 8), logic_error);
  }
}
