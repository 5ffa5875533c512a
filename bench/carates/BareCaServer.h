// The floor of request rates: the same Channel Access messages parsed and answered by a bare loop
// on one thread, for one circuit on loopback and one DOUBLE value that every channel names. It
// answers VERSION, CREATE_CHAN (ACCESS_RIGHTS first), READ_NOTIFY of the plain types, WRITE and
// WRITE_NOTIFY (the value converted and stored), ECHO and CLEAR_CHANNEL, each read's answers in one
// write; no rules, no log, no other client.
#pragma once

#include <cstdint>
#include <thread>

namespace carates {

  class BareCaServer {
   public:
    /// Listens on a loopback port of the kernel's choice and serves one circuit at a time.
    BareCaServer();
    ~BareCaServer();
    BareCaServer(const BareCaServer&) = delete;
    BareCaServer& operator=(const BareCaServer&) = delete;

    std::uint16_t port() const { return _port; }

   private:
    void serve();
    void serveCircuit(int fd);

    int _listener{-1};
    std::uint16_t _port{0};
    double _value{0.};
    std::thread _thread;
  };

} // namespace carates
