// The sample-point group template on its own: where its variables lie for plain and nested names, and the
// further constructor arguments handed on to the sample group.
#include "common/GlobalSamplePoints.h"

#include <Corvane/Application.h>
#include <Corvane/ApplicationModule.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

  // Group whose "first" output always exists and whose "second" exists only when withSecond is
  // set; otherwise second stays default-constructed and never reaches the control system, which
  // the nested sampler relies on.
  struct Pair : Corvane::VariableGroup {
    Pair(Corvane::VariableGroup* owner, const std::string& name, const std::string& description, bool withSecond)
    : Corvane::VariableGroup(owner, name, description) {
      if(withSecond) second = Corvane::ScalarOutput<float>(this, "second", "", "");
    }
    Pair(Pair&&) noexcept = default;
    Pair& operator=(Pair&&) noexcept = default;
    Corvane::ScalarOutput<float> first{this, "first", "", ""};
    Corvane::ScalarOutput<float> second;
  };

  struct Sampler : Corvane::ApplicationModule {
    Sampler(Corvane::Module* owner, const std::string& name, const std::string& pointsName, bool withSecond)
    : ApplicationModule(owner, name, ""), points(this, pointsName, "", {}, withSecond) {}
    Corvane::ScalarPushInput<std::int32_t> trigger{this, "trigger", "", ""};
    GlobalSamplePoints<Pair> points;
    std::vector<float> values{0.F, 10.F, 20.F, 30.F};
    void mainLoop() override {
      while(true) {
        // Fills each sample group from values at its position's sampleIndex: with the global index
        // 2 that is 20 and -20, and one sample back it is 10 and -10.
        points.update(values.size(), [this](const GlobalSamplePoints<Pair>::Position& position, Pair& pair) {
          pair.first = values[position.sampleIndex];
          pair.second = -values[position.sampleIndex];
        });
        readAll();
      }
    }
  };

  struct SamplerApp : Corvane::Application {
    SamplerApp() : Corvane::Application("samplepoints") {}
    // One sampler with a plain group name and one with a nested name, the nested one without a
    // second output.
    Sampler plain{this, "Plain", "Samples", true};
    Sampler nested{this, "Nested", "Sub/Points", false};
  };

} // namespace

TEST(GlobalSamplePoints, VariablesLieWhereTheNameSays) {
  SamplerApp app;
  Corvane::TestFacility test(app);
  test.setScalarDefault<std::uint32_t>("/Configuration/SamplingPosition/index", 2);
  test.setScalarDefault<double>("/Configuration/samplingFrequency", 4.0);
  test.runApplication();
  const auto& variables = app.getControlSystem().variables();
  // A nested name puts samplingOffset beside the group's last path element, under /Nested/Sub, not
  // inside the group.
  for(const char* path : {"/Plain/samplingOffset", "/Plain/Samples/first", "/Plain/Samples/second",
          "/Nested/Sub/samplingOffset", "/Nested/Sub/Points/first"}) {
    EXPECT_TRUE(variables.count(path)) << path;
  }
  EXPECT_FALSE(variables.count("/Nested/Sub/Points/second"));
  EXPECT_EQ(test.readScalar<float>("/Plain/Samples/first"), 20.F);
  EXPECT_EQ(test.readScalar<float>("/Plain/Samples/second"), -20.F);
  EXPECT_EQ(test.readScalar<float>("/Nested/Sub/Points/first"), 20.F);

  // -0.25 us at 4 MHz is one sample back, only for the channel that has the offset.
  test.writeScalar<double>("/Plain/samplingOffset", -0.25);
  // Both samplers are triggered, so the unchanged nested channel shows that the offset acts per
  // channel.
  test.writeScalar<std::int32_t>("/Plain/trigger", 1);
  test.writeScalar<std::int32_t>("/Nested/trigger", 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<float>("/Plain/Samples/first"), 10.F);
  EXPECT_EQ(test.readScalar<float>("/Nested/Sub/Points/first"), 20.F);
  // -0.25 us times 4 MHz is -1 sample, so the global index 2 becomes 1.
  EXPECT_EQ(app.plain.points.positions.at(0).sampleIndex, 1u);
}
