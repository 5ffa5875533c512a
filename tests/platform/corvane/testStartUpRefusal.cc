// A refusal to start: a module's prepare() or checkStartValues() that throws Corvane::StartUpRefusal ends the process
// at start-up with exactly the refusal's lines on the chosen stream and its exit status.
#include <Corvane/Corvane.h>
#include <Corvane/StartUpRefusal.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Corvane;

namespace {

  struct Refuser : ApplicationModule {
    Refuser(ModuleGroup* owner, StartUpRefusal refusal_)
    : ApplicationModule(owner, "Refuser", ""), refusal(std::move(refusal_)) {}
    ScalarOutput<int> value{this, "value", "", ""};
    StartUpRefusal refusal;
    void prepare() override { throw refusal; }
    void mainLoop() override {}
  };

  struct RefusingApp : Application {
    explicit RefusingApp(StartUpRefusal refusal) : Application("refusing"), refuser(this, std::move(refusal)) {}
    Refuser refuser;
  };

  void runRefusing(const StartUpRefusal& refusal) {
    RefusingApp app(refusal);
    TestFacility test(app);
    test.runApplication();
  }

} // namespace

TEST(StartUpRefusal, TextIsTheLinesJoined) {
  StartUpRefusal refusal({"first", "", "third"}, StartUpRefusal::Stream::standardError, 1);
  EXPECT_STREQ(refusal.what(), "first\n\nthird");
  EXPECT_EQ(refusal.exitStatus(), 1);
}

TEST(StartUpRefusalDeathTest, PrepareEndsTheProcessWithTheLinesOnStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runRefusing(StartUpRefusal({"*** refused:", " the reason"}, StartUpRefusal::Stream::standardError, 3)),
      ::testing::ExitedWithCode(3), "\\*\\*\\* refused:\n the reason\n");
}

TEST(StartUpRefusalDeathTest, PrepareEndsTheProcessWithTheLinesOnStandardOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // the process that dies sends its standard output to a file (a name both processes know: the dying one
  // runs this test from its start again)
  const std::filesystem::path output = "startup_refusal_stdout.txt";
  std::filesystem::remove(output);
  EXPECT_EXIT(
      {
        if(!std::freopen(output.c_str(), "w", stdout)) std::abort();
        runRefusing(StartUpRefusal({"!!! refused"}, StartUpRefusal::Stream::standardOutput, 1));
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream file(output);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "!!! refused\n");
  std::filesystem::remove(output);
}

namespace {

  /// Refuses to start with a limit above 10, judged on the value the control system starts it with.
  struct LimitChecker : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<double> limit{this, "/limit", "", ""};
    ScalarOutput<double> seen{this, "/seen", "", "the limit as the module read it"};
    void checkStartValues() override {
      const auto start = limit.startValue();
      if(!start) throw StartUpRefusal({"no start value"}, StartUpRefusal::Stream::standardError, 4);
      if(*start > 10) {
        const auto line = "!!! limit " + std::to_string(*start) + " refused";
        throw StartUpRefusal({line}, StartUpRefusal::Stream::standardError, 2);
      }
    }
    void mainLoop() override { seen.setAndWrite(limit); }
  };

  struct LimitCheckingApp : Application {
    LimitCheckingApp() : Application("startvalues") {}
    LimitChecker checker{this, "Checker", ""};
  };

  /// Runs the application with the control system starting "/limit" at `limit`; the limit the module read.
  double runWithLimit(double limit) {
    LimitCheckingApp app;
    TestFacility test(app);
    test.setScalarDefault<double>("/limit", limit);
    test.runApplication();
    return test.readScalar<double>("/seen");
  }

} // namespace

// Application::checkStartValues() hands every module the values it will start with (here the control system's
// initial value) before anything runs; a refusal ends the process with its lines, a start value that fits starts.
TEST(StartUpRefusalDeathTest, AModuleRefusesTheValuesItWouldStartWith) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(runWithLimit(10.0), 10.0);
  EXPECT_EXIT(runWithLimit(12.0), ::testing::ExitedWithCode(2), "!!! limit 12.0+ refused\n");
}
