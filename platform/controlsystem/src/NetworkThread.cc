/*
 * Runs the shared io_context on one named thread. A shared future becomes ready when the thread's
 * body returns, whether the io_context ran out of work, was stopped or threw. ended() polls that
 * future without blocking, and stop() waits on it for a bounded time before stopping the
 * io_context and joining. An exception leaving run() becomes a message for the failure callback.
 */
#include "NetworkThread.h"

#include <pthread.h>

namespace Corvane::Cs {

  NetworkThread::NetworkThread(std::shared_ptr<boost::asio::io_context> io, FailureCallback onFailure)
  : _io(std::move(io)), _onFailure(std::move(onFailure)) {}

  NetworkThread::~NetworkThread() { stop(std::chrono::milliseconds(0)); }

  void NetworkThread::start() {
    // A second start while the thread is still joinable does nothing, so the promise and future
    // are made once per thread.
    if(_thread.joinable()) return;
    std::promise<void> ended;
    _ended = ended.get_future().share();
    _thread = std::thread([this, ended = std::move(ended)]() mutable {
      // named, so that profiles, top and the benchmarks find it
      pthread_setname_np(pthread_self(), threadName);
      run();
      ended.set_value();
    });
  }

  void NetworkThread::run() {
    std::string failure;
    try {
      _io->run();
      return;
    }
    catch(std::exception& e) {
      failure = e.what();
    }
    catch(...) {
      failure = "an exception of unknown type";
    }
    // The callback runs on the network thread itself, before the future is made ready.
    if(_onFailure) _onFailure("network thread ended: " + failure);
  }

  bool NetworkThread::ended() const {
    return _ended.valid() && _ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  void NetworkThread::stop(std::chrono::milliseconds bound) {
    if(!_thread.joinable()) return;
    // A bound of zero, as the destructor passes, stops the io_context at once unless the thread
    // has already ended.
    if(_ended.wait_for(bound) != std::future_status::ready) _io->stop();
    _thread.join();
  }

} // namespace Corvane::Cs
