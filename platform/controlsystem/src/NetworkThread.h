// The control-system server's network thread: runs its io_context until the work runs out or the
// thread is stopped. The sessions catch whatever a client can cause, so an exception out of a
// handler is a fault of the server itself; it ends the thread, and the failure callback gets
// what was thrown (in the network thread), so that the program can end instead of living on
// without serving anything.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace Corvane::Cs {

  class NetworkThread {
   public:
    using FailureCallback = std::function<void(const std::string& message)>;
    /// The thread's name (at most 15 characters), as ps, top and perf show it.
    static constexpr const char* threadName = "cs-network";

    NetworkThread(std::shared_ptr<boost::asio::io_context> io, FailureCallback onFailure);
    /// Stops the thread without waiting for its work.
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    void start();
    /// Whether the thread has ended (by running out of work, a stop or a failure).
    bool ended() const;
    /// Waits at most `bound` for the thread to run out of work, then stops the io_context and
    /// joins the thread. A thread that has ended already is not waited for. Idempotent.
    void stop(std::chrono::milliseconds bound);

   private:
    void run();

    std::shared_ptr<boost::asio::io_context> _io;
    FailureCallback _onFailure;
    std::thread _thread;
    std::shared_future<void> _ended;
  };

} // namespace Corvane::Cs
