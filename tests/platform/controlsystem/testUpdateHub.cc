// The update hub passes every value written to its subscribers, in order, also when the network
// thread drains late; a backlog beyond its bound keeps the newest values and is counted.
#include "../../platform/controlsystem/src/UpdateHub.h"

#include "TestApplication.h"

#include <gtest/gtest.h>

using namespace Corvane;
using namespace Corvane::Cs;

namespace {
  struct Recorder : Subscriber {
    void offer(std::size_t, const SharedValue& value) override {
      values.push_back(value.get<std::uint64_t>()->data.at(0));
    }
    std::vector<std::uint64_t> values;
  };

  struct HubTest : ::testing::Test {
    void SetUp() override {
      test.runApplication();
      // the control system's variables exist once the application runs
      hub.emplace(app.getControlSystem(), io);
      hub->attach();
      index = *hub->indexOf("/Server/triggerNumber");
      hub->subscribe(index, &recorder);
    }
    void TearDown() override { hub->detach(); }

    /// Writes `first`..`last` one after the other while the network thread does not run.
    void write(std::uint64_t first, std::uint64_t last) {
      auto& trigger = app.getControlSystem().variable("/Server/triggerNumber");
      for(auto n = first; n <= last; ++n) trigger.set(std::vector<std::uint64_t>{n});
    }
    static std::vector<std::uint64_t> numbers(std::uint64_t first, std::uint64_t last) {
      std::vector<std::uint64_t> result;
      for(auto n = first; n <= last; ++n) result.push_back(n);
      return result;
    }

    CsTest::App app;
    TestFacility test{app};
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::optional<UpdateHub> hub;
    std::size_t index{0};
    Recorder recorder;
  };
} // namespace

TEST_F(HubTest, ValuesWrittenBeforeTheNetworkThreadRunsAreEachOfferedInOrder) {
  write(1, 10);
  EXPECT_TRUE(recorder.values.empty());
  io->poll();
  EXPECT_EQ(recorder.values, numbers(1, 10));
  EXPECT_EQ(hub->coalesced(), 0u);
  // the next batch after a drain
  io->restart();
  write(11, 12);
  io->poll();
  EXPECT_EQ(recorder.values, numbers(1, 12));
}

TEST_F(HubTest, ABacklogBeyondTheBoundKeepsTheNewestAndCountsWhatNobodyWasOffered) {
  const auto bound = UpdateHub::maxWaitingPerVariable;
  write(1, bound + 5);
  io->poll();
  auto expected = numbers(1, bound - 1);
  expected.push_back(bound + 5);
  EXPECT_EQ(recorder.values, expected);
  EXPECT_EQ(hub->coalesced(), 5u);
}

TEST_F(HubTest, ValuesWrittenWhileNobodyFollowsAreNotCountedAsMissed) {
  hub->unsubscribe(index, &recorder);
  write(1, 5);
  hub->subscribe(index, &recorder);
  write(6, 7);
  io->poll();
  EXPECT_EQ(recorder.values, numbers(6, 7));
  EXPECT_EQ(hub->coalesced(), 0u);
}
