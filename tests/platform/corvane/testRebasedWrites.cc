// Two modules that change one value as it stands: the feeder (an output with read-back) adds to it, a
// write-back reader turns it. Their changes, arriving in one step in either order, compose; a control-system
// request waiting for the feeder stays for it, and the feeder tells requests from write-backs.
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Corvane;

namespace rebasedwrites {

  /// Feeds "/value"; adds every "/Feeder/add" to the value in force. An operator's request is taken when it
  /// is not negative and set back otherwise; every taken value is counted as request or write-back.
  struct Feeder : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarOutputPushRB<double> value{this, "/value", "", ""};
    ScalarPushInput<double> add{this, "add", "", ""};
    ScalarOutput<int> requests{this, "requests", "", ""};
    ScalarOutput<int> writeBacks{this, "writeBacks", "", ""};
    void prepare() override {
      value.setAndWrite(0.0);
      requests.setAndWrite(0);
      writeBacks.setAndWrite(0);
    }
    void mainLoop() override {
      auto group = readAnyGroup();
      double inForce = 0.0;
      while(true) {
        const auto id = group.readAny();
        if(id == add.getId()) {
          value.writeRebased([&](double current) { return std::optional<double>(current + add); });
          inForce = value;
        }
        else if(id == value.getId() && value.lastReadWasRequest()) {
          requests.setAndWrite(requests + 1);
          if(value < 0.0) value = inForce; // refused: the value in force stays
          else inForce = value, value.write();
        }
        else if(id == value.getId()) {
          writeBacks.setAndWrite(writeBacks + 1);
          inForce = value;
        }
      }
    }
  };

  /// Turns "/value" by every "/Turner/turn" and writes it back.
  struct Turner : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<double> value{this, "/value", "", ""};
    ScalarPushInput<double> turn{this, "turn", "", ""};
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        if(group.readAny() != turn.getId()) continue;
        value.writeRebased([&](double current) { return std::optional<double>(current + turn); });
      }
    }
  };

  struct App : Application {
    App() : Application("rebasedwrites") {}
    Feeder feeder{this, "Feeder", ""};
    Turner turner{this, "Turner", ""};
  };

  struct Station {
    Station() {
      test.runTasksInOrder();
      test.runApplication();
    }
    App app;
    TestFacility test{app};
  };

  class RebasedWrites : public testing::TestWithParam<bool> {};

  TEST_P(RebasedWrites, ChangesOfBothWritersInOneStepCompose) {
    Station s;
    const bool turnFirst = GetParam();
    for(int round = 1; round <= 3; ++round) {
      if(turnFirst) s.test.writeScalar<double>("/Turner/turn", 10.0);
      s.test.writeScalar<double>("/Feeder/add", 1.0);
      if(!turnFirst) s.test.writeScalar<double>("/Turner/turn", 10.0);
      s.test.stepApplication();
      EXPECT_DOUBLE_EQ(s.test.readScalar<double>("/value"), 11.0 * round);
    }
    EXPECT_EQ(s.test.readScalar<int>("/Feeder/requests"), 0);
  }

  INSTANTIATE_TEST_SUITE_P(Corvane, RebasedWrites, testing::Bool(),
      [](const testing::TestParamInfo<bool>& info) { return info.param ? "TurnFirst" : "AddFirst"; });

  TEST(RebasedWrites, ARequestWaitingForTheFeederStaysAndIsToldApart) {
    Station s;
    s.test.writeScalar<double>("/Turner/turn", 5.0);
    s.test.stepApplication();
    EXPECT_EQ(s.test.readScalar<int>("/Feeder/writeBacks"), 1);
    // the feeder's own change comes first; the request that waited meanwhile is still taken after it
    s.test.writeScalar<double>("/Feeder/add", 1.0);
    s.test.writeScalar<double>("/value", 50.0);
    s.test.stepApplication();
    EXPECT_EQ(s.test.readScalar<int>("/Feeder/requests"), 1);
    EXPECT_DOUBLE_EQ(s.test.readScalar<double>("/value"), 50.0);
    // a refused request never comes in force: a later change is made on the value in force
    s.test.writeScalar<double>("/value", -3.0);
    s.test.stepApplication();
    s.test.writeScalar<double>("/Turner/turn", 2.0);
    s.test.stepApplication();
    EXPECT_EQ(s.test.readScalar<int>("/Feeder/requests"), 2);
    EXPECT_DOUBLE_EQ(s.test.readScalar<double>("/value"), 52.0);
  }

} // namespace rebasedwrites
