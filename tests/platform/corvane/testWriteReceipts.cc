// The receipt of a control-system write: it is answered once every module that decides about the
// value (the feeder of an output with read-back, a consumer with write-back) has taken it and come
// back for its next input, never while the module has not taken it; the value in force is then the
// module's answer, and the reason the module gave for keeping another value belongs to that write
// alone; where the module gives none, the framework names the module and the value it kept, or the later
// write that replaced this one. A poll input decides nothing at the write: its value is in force at once.
// Write checks refuse a value before it is written.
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
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<int> silent{this, "/silent", "", ""};
    ScalarAccessor<int> polled{
        this, "/polled", VariableDirection{VariableDirection::consuming, true}, "", UpdateMode::poll, "", {}};
    ScalarPushInput<int> apply{this, "/apply", "", ""};
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        auto changed = group.readAny();
        if(changed == silent.getId() && silent > 10) silent.setAndWrite(10);
        if(changed == apply.getId() && polled < 0) polled.setAndWrite(0);
      }
    }
  };

  /// Reads "/sampled" between sleeps of 100 ms, as a module that steps on its own clock, and keeps it at
  /// 100 or below, saying why.
  struct Sleeper : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<int> sampled{this, "/sampled", "", ""};
    void mainLoop() override {
      while(true) {
        if(sampled.readLatest() && sampled > 100) {
          sampled.explainSetBack("at most 100");
          sampled.setAndWrite(100);
        }
        sleepFor(std::chrono::milliseconds(100));
      }
    }
  };

  /// Takes "/unread" with write-back but never reads it: it never answers a write.
  struct Idle : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<int> unread{this, "/unread", "", ""};
    VoidInput never{this, "/never", "", ""};
    void mainLoop() override {
      while(true) never.read();
    }
  };

  /// Publishes twice "/request" on "/derived"; a derived value that a reader writes back refuses the request,
  /// which returns to its last value.
  struct Publisher : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<int> request{this, "/request", "", ""};
    ScalarOutputPushRB<int> derived{this, "/derived", "", ""};
    int accepted{0}; // the request before the one published
    void mainLoop() override {
      auto group = readAnyGroup();
      derived.setAndWrite(2 * request);
      while(true) {
        const int published = request;
        auto changed = group.readAny();
        if(changed == request.getId()) {
          accepted = published;
          derived.setAndWrite(2 * request);
        }
        else if(derived != 2 * request) {
          request.explainSetBack("the reader refused " + std::to_string(2 * request));
          request.setAndWrite(accepted);
          derived.setAndWrite(2 * accepted);
        }
      }
    }
  };

  /// Refuses a "/derived" above 20 by writing 20 back.
  struct Reader : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInputWB<int> derived{this, "/derived", "", ""};
    void mainLoop() override {
      while(true) {
        if(derived > 20) derived.setAndWrite(20);
        derived.read();
      }
    }
  };

  struct ReceiptApp : Application {
    ReceiptApp() : Application("receipts") {}
    Decider decider{this, "Decider", ""};
    Idle idle{this, "Idle", ""};
    Publisher publisher{this, "Publisher", ""};
    Reader reader{this, "Reader", ""};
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

TEST_F(Receipts, AModuleThatPassesTheDecisionOnAnswersOnceItsReadersHaveAnswered) {
  struct Case {
    int written, inForce;
    std::string reason;
  };
  for(const auto& c : std::vector<Case>{{5, 5, ""}, {15, 5, "the reader refused 30"}, {9, 9, ""}}) {
    SCOPED_TRACE(c.written);
    auto receipt = write("/request", c.written);
    ASSERT_TRUE(receipt.needsDecision());
    test.stepApplication();
    // the reader's refusal of the derived value went back through the publisher to the request
    EXPECT_TRUE(receipt.isAnswered());
    EXPECT_EQ(test.readScalar<int>("/request"), c.inForce);
    EXPECT_EQ(test.readScalar<int>("/derived"), 2 * c.inForce);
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
  // with a deciding module and without: the first write's value is not in force, the second's is
  for(const std::string path : {"/checked", "/plain"}) {
    SCOPED_TRACE(path);
    auto first = write(path, 1);
    auto second = write(path, 2);
    test.stepApplication();
    ASSERT_TRUE(first.isAnswered());
    ASSERT_TRUE(second.isAnswered());
    EXPECT_EQ(test.readScalar<int>(path), 2);
    EXPECT_EQ(first.setBackReason(), "a later write of 2 replaced it");
    EXPECT_EQ(second.setBackReason(), "");
  }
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
