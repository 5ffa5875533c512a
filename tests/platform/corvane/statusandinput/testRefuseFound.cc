// A value found at start that the rules accept but the module refuses after them (a register that cannot hold it):
// it gives way to its fallback, sent back with a warning, and the fallback is the accepted value that later
// refused writes return to.
#include <Corvane/Corvane.h>
#include <Corvane/LogCapture.h>
#include <Corvane/TestFacility.h>
#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <optional>

using namespace Corvane;

namespace {

  /// A gain with a rule (not negative) and a register that holds up to 10, which the module checks after the rules.
  struct RegisterWriter : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<double> gain{this, "/gain", "", "gain"};
    ScalarOutput<double> inRegister{this, "/inRegister", "", "the gain the register holds"};
    ScalarOutput<int> givenWay{this, "/givenWay", "", "found values that gave way"};

    UserInputValidator validator;
    static constexpr double registerMaximum = 10.0;

    void prepare() override {
      // the register decides after the rules: the module states each verdict itself
      validator.holdVerdicts();
      validator.setFallback(gain, 1.0);
      validator.add("Gain must not be negative.", [this] { return gain >= 0.0; }, gain);
    }

    void mainLoop() override {
      TransferElementID change;
      while(true) {
        validator.validate(change);
        if(gain > registerMaximum) {
          const std::string reason = "the register holds up to 10";
          if(change.isValid()) validator.refuse(change, reason);
          else if(validator.refuseFound(gain.getId(), reason)) givenWay = givenWay + 1;
          // refused again after it: nothing given way
          if(!change.isValid() && validator.refuseFound(gain.getId(), reason)) givenWay = givenWay + 100;
        }
        else {
          validator.accept(change);
        }
        inRegister = gain;
        writeAll(false);
        gain.read();
        change = gain.getId();
      }
    }
  };

  struct RegisterApp : Application {
    RegisterApp() : Application("refusefound") {}
    RegisterWriter writer{this, "Writer", "writes the gain register"};
  };

  TEST(UserInputValidator, AFoundValueRefusedAfterTheRulesGivesWayToItsFallback) {
    struct Case {
      double found, inForce;
      int givenWay;
      std::size_t warnings;
    };
    // 40 breaks no rule but does not fit the register; 5 fits; -1 breaks a rule and takes the fallback there
    const Case cases[] = {{40.0, 1.0, 1, 1}, {5.0, 5.0, 0, 0}, {-1.0, 1.0, 0, 0}};
    for(const auto& c : cases) {
      SCOPED_TRACE("found " + std::to_string(c.found));
      LogCapture log("UserInputValidator");
      RegisterApp app;
      TestFacility test(app);
      test.setScalarDefault<double>("/gain", c.found);
      test.runApplication();
      EXPECT_EQ(test.readScalar<double>("/gain"), c.inForce);
      EXPECT_EQ(test.readScalar<double>("/inRegister"), c.inForce);
      EXPECT_EQ(test.readScalar<int>("/givenWay"), c.givenWay);
      EXPECT_EQ(log.warningsContaining("/gain 40 replaced by its default 1: the register holds up to 10").size(),
          c.warnings);
      // the value in force is accepted: a write the register refuses returns to it
      test.writeScalar<double>("/gain", 20.0);
      test.stepApplication();
      EXPECT_EQ(test.readScalar<double>("/gain"), c.inForce);
      EXPECT_EQ(test.readScalar<double>("/inRegister"), c.inForce);
    }
  }

} // namespace
