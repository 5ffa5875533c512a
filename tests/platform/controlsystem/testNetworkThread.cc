// The server's network thread: a handler that throws ends it and is reported, never silently;
// stopping it is bounded, also while work is pending and after it has ended.
#include "../../platform/controlsystem/src/NetworkThread.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

using Corvane::Cs::NetworkThread;

namespace {
  using Clock = std::chrono::steady_clock;

  // Polls the condition with a yield between tries and returns false after ten seconds, so a
  // thread that never ends fails the check instead of hanging the test.
  bool waitUntil(const std::function<bool()>& condition) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while(!condition()) {
      if(Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
} // namespace

TEST(NetworkThread, AHandlerThatThrowsEndsTheThreadAndIsReported) {
  auto io = std::make_shared<boost::asio::io_context>();
  // work that would keep the thread running for long
  boost::asio::steady_timer timer(*io, std::chrono::hours(1));
  // The pending one-hour wait keeps the io_context from running out of work, so the thread can end
  // only through the throwing handler.
  timer.async_wait([](boost::system::error_code) {});
  std::promise<std::string> reported;
  NetworkThread thread(io, [&](const std::string& message) { reported.set_value(message); });
  thread.start();
  // The handler runs on the network thread; its exception text reaches the reporter with the
  // prefix checked below.
  boost::asio::post(*io, [] { throw std::length_error("field value too large"); });
  auto message = reported.get_future();
  ASSERT_EQ(message.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(message.get(), "network thread ended: field value too large");
  EXPECT_TRUE(waitUntil([&] { return thread.ended(); }));
  // nothing is waited for: the thread has ended already
  auto started = Clock::now();
  // A one-hour bound that returns within five seconds shows stop() does not wait on a thread that
  // has already ended.
  thread.stop(std::chrono::hours(1));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

TEST(NetworkThread, StopIsBoundedWhileWorkIsPending) {
  auto io = std::make_shared<boost::asio::io_context>();
  boost::asio::steady_timer timer(*io, std::chrono::hours(1));
  std::atomic<bool> waited{false};
  // The flag would be set only if the handler ran, whether the timer fired or was cancelled.
  timer.async_wait([&](boost::system::error_code) { waited = true; });
  bool failed = false;
  NetworkThread thread(io, [&](const std::string&) { failed = true; });
  thread.start();
  auto started = Clock::now();
  // 50 ms against a one-hour timer: stop() must give up on the pending work, not wait for it.
  thread.stop(std::chrono::milliseconds(50));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << "stopped long before the timer";
  EXPECT_TRUE(thread.ended());
  EXPECT_FALSE(waited) << "the pending handler was left, not run";
  EXPECT_FALSE(failed);
  // A second stop of an ended thread must also return.
  thread.stop(std::chrono::milliseconds(50));
}

TEST(NetworkThread, WorkThatRunsOutEndsTheThreadWithoutAFailure) {
  auto io = std::make_shared<boost::asio::io_context>();
  std::atomic<int> ran{0};
  // The only queued work, so the io_context runs out after it and the thread ends without a
  // report.
  boost::asio::post(*io, [&] { ++ran; });
  bool failed = false;
  NetworkThread thread(io, [&](const std::string&) { failed = true; });
  EXPECT_FALSE(thread.ended()) << "not started";
  thread.start();
  EXPECT_TRUE(waitUntil([&] { return thread.ended(); }));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(failed);
}
