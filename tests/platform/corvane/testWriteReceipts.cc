// The receipt of a control-system write: it is answered once every module that decides about the
// value (the feeder of an output with read-back, a consumer with write-back that decides about requests)
// stated its verdict, never before: a module that took the write and waits for something else has not
// decided yet. The value in force is then the module's answer, and the reason the module gave for keeping
// another value belongs to that write alone; where the module gives none, the framework names the module
// and the value it kept, or the later write that replaced this one. A poll input decides nothing at the
// write: its value is in force at once. Write checks refuse a value before it is written.
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <Corvane/UserInputValidator.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace Corvane;

namespace writereceipts {

  /// Clamps what is written to "/limited" at 10 and says so; keeps "/checked" at 0 or above by its
  /// validator; takes "/plain" as it comes; refuses a negative "/count" at the write.
  struct Decider : ApplicationModule {
    ScalarOutputPushRB<int> limited{this, "/limited", "", ""};
    ScalarPushInputWB<int> checked{this, "/checked", "", ""};
    ScalarPushInput<int> plain{this, "/plain", "", ""};
    ScalarPushInput<int> count{this, "/count", "", ""};
    UserInputValidator validator;
    Decider(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      count.addWriteCheck([](const int& value) { return value >= 0 ? std::string() : "a count is never negative"; });
    }
    void prepare() override { limited.setAndWrite(1); }
    void mainLoop() override {
      validator.add(
          "The value must not be negative.", [this] { return checked >= 0; }, checked);
      validator.setFallback(checked, 0);
      validator.validate({});
      auto group = readAnyGroup();
      while(true) {
        auto changed = group.readAny();
        validator.validate(changed);
        if(changed != limited.getId()) continue;
        if(limited > 10) limited.explainSetBack("at most 10");
        limited.setAndWrite(std::min(limited.value(), 10));
      }
    }
  };

  /// Keeps "/silent" at 10 or below without saying why; reads "/polled" (a poll input with write-back) only
  /// when "/apply" is written, and sets a negative one back to 0 then.
  struct Quiet : ApplicationModule {
    Quiet(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      silent.decideRequests();
    }
    ScalarPushInputWB<int> silent{this, "/silent", "", ""};
    ScalarAccessor<int> polled{
        this, "/polled", VariableDirection{VariableDirection::consuming, true}, "", UpdateMode::poll, "", {}};
    ScalarPushInput<int> apply{this, "/apply", "", ""};
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        auto changed = group.readAny();
        if(changed == silent.getId()) {
          if(silent > 10) silent.setAndWrite(10);
          else silent.acceptRequest();
        }
        if(changed == apply.getId() && polled < 0) polled.setAndWrite(0);
      }
    }
  };

  /// Reads "/sampled" between sleeps of 100 ms, as a module that steps on its own clock, and keeps it at
  /// 100 or below, saying why.
  struct Sleeper : ApplicationModule {
    Sleeper(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      sampled.decideRequests();
    }
    ScalarPushInputWB<int> sampled{this, "/sampled", "", ""};
    void mainLoop() override {
      while(true) {
        if(sampled.readLatest()) {
          if(sampled > 100) {
            sampled.explainSetBack("at most 100");
            sampled.setAndWrite(100);
          }
          else {
            sampled.acceptRequest();
          }
        }
        sleepFor(std::chrono::milliseconds(100));
      }
    }
  };

  /// Decides about "/unread" but never reads it: it never answers a write.
  struct Idle : ApplicationModule {
    Idle(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      unread.decideRequests();
    }
    ScalarPushInputWB<int> unread{this, "/unread", "", ""};
    VoidInput never{this, "/never", "", ""};
    void mainLoop() override {
      while(true) never.read();
    }
  };

  /// Takes a "/request", publishes twice its value on "/derived" at once, and waits for "/confirm" before its verdict:
  /// 1 accepts the request, any other value refuses it (as a module that waits for a firmware handshake).
  struct Confirmer : ApplicationModule {
    Confirmer(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      request.decideRequests();
    }
    ScalarPushInputWB<int> request{this, "/request", "", ""};
    ScalarPushInput<int> confirm{this, "/confirm", "", ""};
    ScalarOutput<int> derived{this, "/derived", "", ""};
    void mainLoop() override {
      while(true) {
        request.read();
        if(!request.lastReadWasRequest()) continue;
        derived.setAndWrite(2 * request);
        confirm.read();
        if(confirm == 1) request.acceptRequest();
        else request.refuseRequest("not confirmed");
      }
    }
  };

  struct ReceiptApp : Application {
    ReceiptApp() : Application("receipts") {}
    Decider decider{this, "Decider", ""};
    Idle idle{this, "Idle", ""};
    Confirmer confirmer{this, "Confirmer", ""};
    Quiet quiet{this, "Quiet", ""};
    Sleeper sleeper{this, "Sleeper", ""};
  };

  struct Receipts : ::testing::Test {
    ReceiptApp app;
    TestFacility test{app};
    void SetUp() override { test.runApplication(); }

    WriteReceipt write(const std::string& path, int value) {
      std::vector<int> written{value};
      return app.getControlSystem().variable(path).setValue(&written, VersionNumber{}, DataValidity::ok);
    }
  };

} // namespace writereceipts

using writereceipts::Receipts;

TEST_F(Receipts, AWriteThatNoModuleDecidesAboutIsInForceAtOnce) {
  auto receipt = write("/plain", 4);
  EXPECT_FALSE(receipt.needsDecision());
  EXPECT_TRUE(receipt.isAnswered());
  EXPECT_EQ(test.readScalar<int>("/plain"), 4);
}

TEST_F(Receipts, AFeedersAnswerIsInForceOnceTheReceiptIsAnswered) {
  struct Case {
    int written, inForce;
    std::string reason;
  };
  for(const auto& c : std::vector<Case>{{7, 7, ""}, {25, 10, "at most 10"}, {8, 8, ""}, {30, 10, "at most 10"}}) {
    SCOPED_TRACE(c.written);
    auto receipt = write("/limited", c.written);
    ASSERT_TRUE(receipt.needsDecision());
    test.stepApplication();
    EXPECT_TRUE(receipt.isAnswered());
    EXPECT_EQ(test.readScalar<int>("/limited"), c.inForce);
    // a reason given for an earlier write is not this write's
    EXPECT_EQ(receipt.setBackReason(), c.reason);
  }
}

TEST_F(Receipts, AValidatorsSetBackCarriesItsRuleAsTheReason) {
  auto refused = write("/checked", -5);
  ASSERT_TRUE(refused.needsDecision());
  test.stepApplication();
  ASSERT_TRUE(refused.isAnswered());
  EXPECT_EQ(test.readScalar<int>("/checked"), 0);
  EXPECT_EQ(refused.setBackReason(), "The value must not be negative.");

  auto taken = write("/checked", 3);
  test.stepApplication();
  ASSERT_TRUE(taken.isAnswered());
  EXPECT_EQ(test.readScalar<int>("/checked"), 3);
  EXPECT_EQ(taken.setBackReason(), "");
}

TEST_F(Receipts, AnEarlierWriteIsAnsweredWithTheWriteThatSupersedesIt) {
  auto first = write("/limited", 3);
  auto second = write("/limited", 4);
  test.stepApplication();
  EXPECT_TRUE(first.isAnswered());
  EXPECT_TRUE(second.isAnswered());
  EXPECT_EQ(test.readScalar<int>("/limited"), 4);
}

TEST_F(Receipts, AModuleThatWaitsForAnotherInputBeforeItsVerdictIsNotAnsweredMeanwhile) {
  struct Case {
    int written, confirm, inForce;
    std::string reason;
  };
  for(const auto& c : std::vector<Case>{{5, 1, 5, ""}, {15, 0, 5, "not confirmed"}, {9, 1, 9, ""}}) {
    SCOPED_TRACE(c.written);
    auto receipt = write("/request", c.written);
    ASSERT_TRUE(receipt.needsDecision());
    test.stepApplication();
    // taken, its outputs computed, but no verdict yet: neither answered nor in force
    EXPECT_EQ(receipt.decision(), WriteReceipt::Decision::pending);
    EXPECT_EQ(test.readScalar<int>("/derived"), 2 * c.written);
    EXPECT_NE(test.readScalar<int>("/request"), c.written);
    test.writeScalar<int>("/confirm", c.confirm);
    test.stepApplication();
    ASSERT_TRUE(receipt.isAnswered());
    EXPECT_EQ(test.readScalar<int>("/request"), c.inForce);
    EXPECT_EQ(receipt.setBackReason(), c.reason);
  }
}

TEST_F(Receipts, AWriteThatTheModuleHasNotTakenIsNotAnswered) {
  auto receipt = write("/unread", 5);
  ASSERT_TRUE(receipt.needsDecision());
  test.stepApplication();
  EXPECT_FALSE(receipt.isAnswered());
  EXPECT_EQ(receipt.setBackReason(), "");
}

TEST_F(Receipts, AWriteCheckRefusesTheValueBeforeItIsWritten) {
  auto& count = app.getControlSystem().variable("/count");
  std::vector<int> negative{-1};
  std::vector<int> positive{2};
  EXPECT_EQ(count.writeRefusal(&negative), "a count is never negative");
  EXPECT_EQ(count.writeRefusal(&positive), "");
  // a check asks nothing but the value: other variables have none
  EXPECT_EQ(app.getControlSystem().variable("/plain").writeRefusal(&negative), "");
}

TEST_F(Receipts, ASetBackWithoutTheModulesWordsNamesTheModuleAndTheValueItKept) {
  struct Case {
    int written, inForce;
    std::string reason;
  };
  const std::string kept10 = "the module /receipts/Quiet kept 10 (it gave no reason)";
  for(const auto& c : std::vector<Case>{{25, 10, kept10}, {7, 7, ""}, {30, 10, kept10}}) {
    SCOPED_TRACE(c.written);
    auto receipt = write("/silent", c.written);
    test.stepApplication();
    ASSERT_TRUE(receipt.isAnswered());
    EXPECT_EQ(test.readScalar<int>("/silent"), c.inForce);
    EXPECT_EQ(receipt.setBackReason(), c.reason);
  }
}

TEST_F(Receipts, AWriteThatALaterWriteReplacedSaysSo) {
  // the first request is answered at once when the second arrives, before the module judged either
  auto first = write("/checked", 1);
  auto second = write("/checked", 2);
  ASSERT_TRUE(first.isAnswered());
  EXPECT_EQ(first.decision(), WriteReceipt::Decision::superseded);
  EXPECT_EQ(first.setBackReason(), "a later write of 2 replaced it");
  test.stepApplication();
  ASSERT_TRUE(second.isAnswered());
  EXPECT_EQ(test.readScalar<int>("/checked"), 2);
  EXPECT_EQ(second.setBackReason(), "");
  // without a deciding module each write is in force at once, and so taken
  auto plainFirst = write("/plain", 1);
  write("/plain", 2);
  EXPECT_EQ(plainFirst.decision(), WriteReceipt::Decision::taken);
}

TEST_F(Receipts, AWriteToAPollInputIsInForceAtOnce) {
  // the module decides when it reads the input, on another input: the write is answered at once
  auto receipt = write("/polled", -4);
  EXPECT_FALSE(receipt.needsDecision());
  EXPECT_TRUE(receipt.isAnswered());
  EXPECT_EQ(receipt.setBackReason(), "");
  test.stepApplication();
  EXPECT_EQ(test.readScalar<int>("/polled"), -4);
  // its later set-back is the module's, shown on the variable
  test.writeScalar<int>("/apply", 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<int>("/polled"), 0);
}

TEST_F(Receipts, AModuleThatReadsBetweenSleepsAnswersOnceItSleepsAgain) {
  struct Case {
    int written, inForce;
    std::string reason;
  };
  for(const auto& c : std::vector<Case>{{50, 50, ""}, {500, 100, "at most 100"}}) {
    SCOPED_TRACE(c.written);
    auto receipt = write("/sampled", c.written);
    ASSERT_TRUE(receipt.needsDecision());
    test.stepApplication();
    EXPECT_FALSE(receipt.isAnswered()); // asleep: not taken yet
    test.advanceTime(std::chrono::milliseconds(100));
    test.stepApplication();
    EXPECT_TRUE(receipt.isAnswered());
    EXPECT_EQ(test.readScalar<int>("/sampled"), c.inForce);
    EXPECT_EQ(receipt.setBackReason(), c.reason);
  }
}
