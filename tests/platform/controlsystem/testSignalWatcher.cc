// The server's signal handling: a signal that comes before anybody listens (while the program's
// libraries initialise and its application is built) is kept and handed to the first watcher.
#include "../../../platform/controlsystem/src/SignalWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

using Corvane::Cs::SignalWatcher;

namespace {

  /// The signals a watcher's callback received within `timeout` (at least one, or none at all).
  std::vector<int> receivedWithin(std::chrono::milliseconds timeout) {
    std::atomic<int> last{0};
    std::atomic<int> count{0};
    SignalWatcher watcher([&](int signal) {
      last = signal;
      ++count;
    });
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while(count == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count == 0 ? std::vector<int>{} : std::vector<int>(1, last.load());
  }

} // namespace

TEST(SignalWatcher, ASignalCaughtBeforeAnyWatcherIsHandedToTheFirstOne) {
  SignalWatcher::catchEarly();
  // the process survives it: it is kept
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(receivedWithin(std::chrono::seconds(5)), std::vector<int>{SIGTERM});
  // handed over once: the next watcher gets nothing
  EXPECT_EQ(receivedWithin(std::chrono::milliseconds(100)), std::vector<int>{});
}

TEST(SignalWatcher, SignalsWhileAWatcherListensReachItsCallback) {
  std::atomic<int> last{0};
  {
    SignalWatcher watcher([&](int signal) { last = signal; });
    for(int signal : {SIGINT, SIGTERM}) {
      last = 0;
      ASSERT_EQ(std::raise(signal), 0);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while(last == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(last.load(), signal);
    }
  }
}
