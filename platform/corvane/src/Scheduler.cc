/*
 * Coordinates tasks, each owning an Inbox with its state, mutex and condition variable, registered
 * weakly with one Scheduler. Every state change of an inbox touches the scheduler, and
 * waitUntilIdle repeats its scan until the scheduler's generation stays unchanged across a scan in
 * which every inbox is idle. In test mode the steady clock is replaced by a virtual time that only
 * advanceTime moves, and sleeps become predicate waits on it. Shutdown sets a flag and wakes every
 * inbox, after which the waits throw ThreadInterrupted. Task locals are per thread unless a
 * running task's locals are switched in.
 */
#include "Corvane/detail/Scheduler.h"

#include <algorithm>

namespace Corvane::detail {

  namespace {
    // Default locals of a thread on which no task's locals are switched in.
    thread_local TaskLocals threadLocals;
    thread_local TaskLocals* runningTaskLocals{nullptr};
  } // namespace

  TaskLocals& taskLocals() { return runningTaskLocals ? *runningTaskLocals : threadLocals; }

  // Passing nullptr returns the thread to its own locals.
  void switchTaskLocals(TaskLocals* locals) { runningTaskLocals = locals; }

  std::atomic<std::uint64_t>& bytesCopied() {
    // A single process-wide counter, created on first use.
    static std::atomic<std::uint64_t> count{0};
    return count;
  }

  void Inbox::setState(State newState) {
    state = newState;
    scheduler->touchAndNotify();
  }

  void Inbox::wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred) {
    // startedUp latches: once set here it stays true even after the main loop is left.
    startedUp = startedUp || inMainLoop;
    while(!pred()) {
      if(scheduler->isShuttingDown()) throw ThreadInterrupted{};
      auto previous = state;
      // Exposes the predicate so isIdle and tasksStartingUp can evaluate it while this task is
      // parked; cleared again before the loop tests pred.
      waitPredicate = &pred;
      state = State::waiting;
      scheduler->touchAndNotify();
      parking.park(lock);
      waitPredicate = nullptr;
      // Restoring the earlier state makes a running task count as running again once woken.
      state = previous;
      scheduler->touch();
    }
    // Checked after the predicate holds as well, so shutdown wins over a satisfied wait.
    if(scheduler->isShuttingDown()) throw ThreadInterrupted{};
  }

  void Inbox::sleepUntil(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex);
    startedUp = startedUp || inMainLoop;
    if(scheduler->inTestMode()) {
      // advanceTime calls notifyAll, which wakes this inbox to re-test the virtual deadline.
      wait(lock, [&] { return scheduler->now() >= deadline; });
      return;
    }
    // The loop re-checks the real clock and the shutdown flag after every wake-up, spurious ones
    // included.
    while(SteadyClock::now() < deadline) {
      if(scheduler->isShuttingDown()) throw ThreadInterrupted{};
      cv.wait_until(lock, deadline);
    }
    if(scheduler->isShuttingDown()) throw ThreadInterrupted{};
  }

  bool Inbox::waitForOutside(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred,
      SteadyClock::time_point realDeadline) {
    while(!pred()) {
      if(scheduler->isShuttingDown()) throw ThreadInterrupted{};
      // On timeout the predicate is tested once more, so a value that arrived at the deadline
      // still counts as success.
      if(!cv.wait_until(lock, realDeadline, [&] { return pred() || scheduler->isShuttingDown(); })) return pred();
    }
    return true;
  }

  bool Inbox::isIdle() {
    std::lock_guard lock(mutex);
    switch(state) {
      case State::idleNotStarted:
      case State::ended:
      case State::released:
        return true;
      case State::running:
        return false;
      case State::waiting:
        // A waiting task whose predicate already holds is about to run and is not idle; one
        // waiting without a predicate is.
        return waitPredicate == nullptr || !(*waitPredicate)();
    }
    // Reached only for a state outside the listed enumerators.
    return false;
  }

  std::shared_ptr<Inbox> Scheduler::makeInbox(const std::string& name) {
    // The registry keeps weak references, so a dropped inbox disappears from later scans.
    auto inbox = std::make_shared<Inbox>(this, name);
    std::lock_guard lock(mutex);
    inboxes.push_back(inbox);
    return inbox;
  }

  void Scheduler::touchAndNotify() {
    touch();
    // Only test mode notifies waiters on the scheduler's condition variable here.
    if(testMode) {
      std::lock_guard lock(mutex);
      cv.notify_all();
    }
  }

  void Scheduler::notifyAll() {
    // Strong references are collected under the scheduler lock, then each inbox is woken under its
    // own lock, so the two locks are never held together.
    std::vector<std::shared_ptr<Inbox>> all;
    {
      std::lock_guard lock(mutex);
      for(auto& weak : inboxes)
        if(auto inbox = weak.lock()) all.push_back(std::move(inbox));
      cv.notify_all();
    }
    for(auto& inbox : all) {
      std::lock_guard lock(inbox->mutex);
      inbox->wake();
    }
  }

  void Scheduler::requestShutdown() {
    // The flag is stored before the wake-up, so every woken task sees shutdown set.
    shuttingDown.store(true, std::memory_order_release);
    notifyAll();
  }

  void Scheduler::enableTestMode() { testMode = true; }

  SteadyClock::time_point Scheduler::now() const {
    if(!testMode) return SteadyClock::now();
    // Virtual time counts clock ticks in virtualNow and only moves in advanceTime.
    return SteadyClock::time_point(SteadyClock::duration(virtualNow.load(std::memory_order_acquire)));
  }

  void Scheduler::advanceTime(SteadyClock::duration d) {
    virtualNow.fetch_add(d.count(), std::memory_order_acq_rel);
    touch();
    notifyAll();
  }

  std::vector<std::string> Scheduler::tasksStartingUp() {
    std::vector<std::shared_ptr<Inbox>> all;
    {
      std::lock_guard lock(mutex);
      for(auto& weak : inboxes)
        if(auto inbox = weak.lock()) all.push_back(std::move(inbox));
    }
    std::vector<std::string> starting;
    for(auto& inbox : all) {
      std::lock_guard lock(inbox->mutex);
      bool gone = inbox->state == Inbox::State::ended || inbox->state == Inbox::State::released;
      // waiting for data that has not come (initial values that only a later pulse brings) is no work to wait for;
      // a task has a predicate only while it waits for data (in wait(), or for its initial values)
      bool waitingForData = inbox->waitPredicate && !(*inbox->waitPredicate)();
      // A task is listed only when it has no own thread, has not started up, has neither ended nor
      // been released, and is not waiting for missing data.
      if(!inbox->ownThread && !inbox->startedUp && !gone && !waitingForData) starting.push_back(inbox->name);
    }
    return starting;
  }

  bool Scheduler::waitUntilIdle(std::chrono::milliseconds timeout) {
    // The deadline is in real time, also in test mode.
    auto deadline = SteadyClock::now() + timeout;
    while(true) {
      auto before = generation.load(std::memory_order_acquire);
      std::vector<std::shared_ptr<Inbox>> all;
      {
        std::lock_guard lock(mutex);
        for(auto& weak : inboxes)
          if(auto inbox = weak.lock()) all.push_back(std::move(inbox));
      }
      bool idle = std::all_of(all.begin(), all.end(), [](auto& inbox) { return inbox->isIdle(); });
      auto after = generation.load(std::memory_order_acquire);
      // If a task touched the scheduler during the scan (before 5, after 6), the scan result is
      // stale and a new scan runs.
      if(idle && before == after) return true;
      std::unique_lock lock(mutex);
      // wait for any change since the scan began: a change during the scan must trigger a new scan
      if(!cv.wait_until(lock, deadline, [&] { return generation.load(std::memory_order_acquire) != before; })) {
        // Timing out reports not idle.
        return false;
      }
    }
  }

} // namespace Corvane::detail
