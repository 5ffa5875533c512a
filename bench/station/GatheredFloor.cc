/*
 * Measures what sending each client its bytes per pulse costs at the least. The constructor starts
 * reader processes of this same program and accepts one loopback connection from each. start()
 * then runs a sender thread that, at the given rate, writes one pulse's pieces to every socket
 * with sendmsg, counting calls and bytes and timing its own CPU use, until stop() joins it. The
 * destructor stops the sender before closing the sockets, which ends the readers, and then waits
 * for them. runFloorReader() is the reader side.
 */
#include "GatheredFloor.h"

#include "CaMonitorClient.h"
#include "OptionList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <time.h>

extern char** environ;

namespace stationbench {

  namespace {
    std::runtime_error systemError(const std::string& what) {
      return std::runtime_error(what + ": " + std::strerror(errno));
    }

    /// A loopback listener on a port of the kernel's choice.
    int listenOnLoopback(std::uint16_t& port) {
      // Close-on-exec keeps this listener, and the sockets accepted below, out of the spawned
      // readers. If a later reader held a copy of an earlier socket, closing that socket here
      // would not end the earlier reader.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if(fd < 0) throw systemError("socket");
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A port of 0 in the bound address lets the kernel choose; getsockname reads the chosen one
      // back into port.
      socklen_t length = sizeof(address);
      if(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw systemError("floor listener");
      }
      port = ntohs(address.sin_port);
      return fd;
    }

    /// CPU time of the calling thread.
    double ownCpuSeconds() {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    }
  } // namespace

  GatheredFloor::GatheredFloor(unsigned readers, const std::string& cpus) {
    std::uint16_t port = 0;
    const int listener = listenOnLoopback(port);
    // Closes the listener on every exit, the throw included.
    struct CloseListener {
      int fd;
      ~CloseListener() { ::close(fd); }
    } closeListener{listener};
    // The readers run this same executable, found through /proc.
    const auto program = std::filesystem::read_symlink("/proc/self/exe").string();
    try {
      for(unsigned k = 0; k < readers; ++k) {
        std::vector<std::string> args{
            program, "--floor-reader", std::to_string(port), "--cpus", cpus.empty() ? "," : cpus};
        std::vector<char*> argv;
        for(auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int status = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        if(status != 0) throw std::runtime_error("cannot start a floor reader: " + std::string(std::strerror(status)));
        _pids.push_back(pid);
        // Each accept runs before the next reader is started, so _sockets and _pids stay in the
        // same order.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) throw systemError("accept a floor reader");
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        _sockets.push_back(fd);
      }
    }
    catch(...) {
      // Readers started before the failure are ended too: their sockets close, so they read end of
      // stream and exit.
      endReaders();
      throw;
    }
  }

  GatheredFloor::~GatheredFloor() {
    stop();
    endReaders();
  }

  // The sockets are closed before waiting, because a reader ends only when its read returns 0;
  // waiting first would block.
  void GatheredFloor::endReaders() {
    for(int fd : _sockets) ::close(fd);
    _sockets.clear();
    for(pid_t pid : _pids) ::waitpid(pid, nullptr, 0);
    _pids.clear();
  }

  void GatheredFloor::start(const PulseBytes& bytes, double rate) {
    // Joins any earlier sender before its counters are reset.
    stop();
    _writes = 0;
    _bytes = 0;
    _senderCpuSeconds = 0.;
    _running = true;
    _sender = std::thread([this, bytes, rate] {
      const double cpuAtStart = ownCpuSeconds();
      send(bytes, rate);
      // Written when the thread ends, so the figure is whole only after stop() has joined the
      // thread.
      _senderCpuSeconds = ownCpuSeconds() - cpuAtStart;
    });
  }

  void GatheredFloor::stop() {
    _running = false;
    if(_sender.joinable()) _sender.join();
  }

  void GatheredFloor::send(const PulseBytes& bytes, double rate) {
    // the pieces of one client's pulse, as a server holds them: each array update's header and payload
    // apart, the small updates together
    constexpr std::size_t headerBytes = 24;
    // For arrayMessageBytes 4120 the payload is 4096 bytes; a message of 24 bytes or less leaves
    // an empty payload piece.
    const std::size_t payloadBytes = bytes.arrayMessageBytes > headerBytes ? bytes.arrayMessageBytes - headerBytes : 0;
    std::vector<std::vector<char>> payloads(bytes.arrays, std::vector<char>(payloadBytes, 1));
    std::vector<char> headers(headerBytes * bytes.arrays, 0), others(bytes.otherBytes, 2);
    std::vector<iovec> pieces;
    // With 3 arrays and otherBytes 200 this gives 7 pieces: a header and a payload per array, then
    // the small updates.
    for(std::size_t k = 0; k < bytes.arrays; ++k) {
      pieces.push_back(iovec{headers.data() + k * headerBytes, headerBytes});
      pieces.push_back(iovec{payloads[k].data(), payloadBytes});
    }
    if(!others.empty()) pieces.push_back(iovec{others.data(), others.size()});

    using Clock = std::chrono::steady_clock;
    // Each pulse is due one period after the previous one. sleep_until returns at once when
    // writing fell behind, so late pulses follow back to back until the schedule is met again.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1. / rate));
    auto next = Clock::now();
    while(_running) {
      for(int fd : _sockets) {
        // A fresh copy for each socket, since a partial write shifts the pieces.
        std::vector<iovec> left = pieces;
        std::size_t first = 0;
        // one call takes all on loopback when the reader keeps up; what it does not take follows
        while(first < left.size()) {
          msghdr message{};
          message.msg_iov = left.data() + first;
          message.msg_iovlen = left.size() - first;
          ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
          if(sent < 0 && errno == EINTR) continue;
          // Any error other than EINTR ends the sending thread.
          if(sent < 0) return;
          ++_writes;
          _bytes += std::uint64_t(sent);
          auto n = std::size_t(sent);
          // Skips the pieces that were sent whole. With pieces of 24, 4096, 24 and 4096 bytes and
          // 4200 bytes sent, the first three are skipped and 56 bytes of the fourth have gone.
          for(; first < left.size() && n >= left[first].iov_len; ++first) n -= left[first].iov_len;
          // a piece taken in part: its rest follows
          if(first < left.size()) {
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + n;
            left[first].iov_len -= n;
          }
        }
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  double threadCpuSeconds(const std::string& name) {
    double seconds = 0.;
    // Adds up the run time of every thread whose comm equals name; the result is 0 when no thread
    // matches.
    for(auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string taskName;
      std::getline(comm, taskName);
      if(taskName != name) continue;
      // the scheduler's run time in nanoseconds: finer than the clock ticks of "stat"
      std::ifstream schedstat(task.path() / "schedstat");
      double nanoseconds = 0.;
      if(schedstat >> nanoseconds) seconds += 1e-9 * nanoseconds;
    }
    return seconds;
  }

  int runFloorReader(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int port = 0;
    std::string cpus;
    try {
      OptionList().add("--floor-reader", port).add("--cpus", cpus).parse(argc, argv);
      runOn(cpus);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if(fd < 0) throw systemError("socket");
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(std::uint16_t(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) throw systemError("connect");
      // reads as the monitor clients do
      std::vector<char> buffer(256 * 1024);
      for(;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if(got < 0 && errno == EINTR) continue;
        // End of stream comes when the benchmark closes its socket. A read error ends the reader
        // the same way, still with status 0.
        if(got <= 0) break;
      }
      ::close(fd);
      return 0;
    }
    catch(std::exception& e) {
      std::fprintf(stderr, "floor-reader: %s\n", e.what());
      return 1;
    }
  }

} // namespace stationbench
