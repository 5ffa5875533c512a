// Interrupt callbacks: order, self-removal, and removal while a callback runs elsewhere.
#include "Corvane/InterruptDispatcher.h"
#include "Corvane/InterruptSubscription.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using Corvane::InterruptDispatcher;
using Corvane::InterruptSubscription;

namespace {

  using namespace std::chrono_literals;

  // Subscribers of one interrupt run in the order they were added. The subscriber of interrupt 2
  // must not run on `dispatch(1)`.
  TEST(InterruptDispatcher, CallsTheSubscribersOfOneInterruptInOrder) {
    auto dispatcher = std::make_shared<InterruptDispatcher>();
    std::vector<std::string> calls;
    InterruptSubscription first(dispatcher, dispatcher->add(1, [&] { calls.push_back("first"); }));
    InterruptSubscription other(dispatcher, dispatcher->add(2, [&] { calls.push_back("other"); }));
    InterruptSubscription second(dispatcher, dispatcher->add(1, [&] { calls.push_back("second"); }));
    dispatcher->dispatch(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  }

  TEST(InterruptDispatcher, ACallbackMayCancelItselfAndOthers) {
    auto dispatcher = std::make_shared<InterruptDispatcher>();
    int selfCalls = 0, laterCalls = 0;
    // Both subscriptions are built empty first, so the lambda, which captures them by reference,
    // can cancel them before they are assigned.
    InterruptSubscription self, later;
    self = InterruptSubscription(dispatcher, dispatcher->add(1, [&] {
      ++selfCalls;
      // The callback cancels itself while its own dispatch is running, and this must return rather
      // than wait on itself.
      self.cancel();
      // `later` comes after `self` in order, so cancelling it here stops it from running in this
      // same dispatch.
      later.cancel();
    }));
    later = InterruptSubscription(dispatcher, dispatcher->add(1, [&] { ++laterCalls; }));
    dispatcher->dispatch(1);
    // The second dispatch confirms the removal: `selfCalls` stays 1.
    dispatcher->dispatch(1);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0); // cancelled before its turn
    EXPECT_EQ(dispatcher->size(), 0u);
  }

  TEST(InterruptDispatcher, CancelWaitsForARunningCallback) {
    auto dispatcher = std::make_shared<InterruptDispatcher>();
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelRequested = false, cancelReturned = false, returnedWhileRunning = false;
    std::promise<void> entered;

    // The callback signals entry, then waits up to 5 s for the cancel request. It then waits 50 ms
    // more to see whether `cancel()` returns while the callback is still inside;
    // `returnedWhileRunning` is true only if it did.
    InterruptSubscription subscription(dispatcher, dispatcher->add(1, [&] {
      entered.set_value();
      std::unique_lock lock(mutex);
      changed.wait_for(lock, 5s, [&] { return cancelRequested; });
      // a correct cancel stays blocked while this runs; give a wrong one time to return
      returnedWhileRunning = changed.wait_for(lock, 50ms, [&] { return cancelReturned; });
    }));
    std::thread interrupt([&] { dispatcher->dispatch(1); });
    // The canceller starts only once the callback is running. Otherwise `cancel()` could finish
    // before the dispatch and the test would prove nothing.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    std::thread canceller([&] {
      {
        std::lock_guard lock(mutex);
        cancelRequested = true;
      }
      changed.notify_all();
      // `cancel()` is called with the mutex released, so the callback can still take the lock and
      // wake while `cancel()` blocks.
      subscription.cancel();
      {
        std::lock_guard lock(mutex);
        cancelReturned = true;
      }
      changed.notify_all();
    });
    // The canceller can only finish after the callback ends, so both joins return once the
    // callback's 50 ms wait is over.
    canceller.join();
    interrupt.join();
    EXPECT_FALSE(returnedWhileRunning);
    EXPECT_EQ(dispatcher->size(), 0u);
  }

  TEST(InterruptDispatcher, ASubscriptionMayOutliveItsDispatcher) {
    auto dispatcher = std::make_shared<InterruptDispatcher>();
    InterruptSubscription subscription(dispatcher, dispatcher->add(1, [] {}));
    EXPECT_TRUE(subscription.isActive());
    // `isActive` turns false once the last shared_ptr is gone, so the subscription does not keep
    // the dispatcher alive.
    dispatcher.reset();
    EXPECT_FALSE(subscription.isActive());
    subscription.cancel(); // nothing to remove from, nothing to crash
  }

} // namespace
