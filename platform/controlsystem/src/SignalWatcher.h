// Turns SIGINT and SIGTERM into a call in an ordinary thread: the signal handler only writes
// the signal number into a pipe, a watcher thread reads it and calls the callback. The previous
// handlers are restored when the watcher is destroyed.
//
// catchEarly() installs the same handler before any watcher exists (at the program's start, before
// its static application is built): a signal that arrives then is kept and handed to the first
// watcher's callback as soon as it exists, so that the program ends cleanly whenever it comes.
#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace Corvane::Cs {

  class SignalWatcher {
   public:
    explicit SignalWatcher(std::function<void(int)> callback);
    /// Catches SIGINT and SIGTERM from now on and keeps them for the first watcher.
    static void catchEarly();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

   private:
    std::function<void(int)> _callback;
    int _pipe[2]{-1, -1};
    struct sigaction _previousInt{};
    struct sigaction _previousTerm{};
    std::thread _thread;
  };

} // namespace Corvane::Cs
