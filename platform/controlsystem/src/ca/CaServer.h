// The Channel Access side of the control-system server: the UDP name search, the TCP circuits
// (CaCircuit) and the beacons, on the server's network thread beside HTTP.
//
// Both sockets are bound at construction, before anything listens: a port in use or an address that
// is not the machine's stops the start (runtime_error naming protocol, address and port). Port 0
// takes a free UDP port and the TCP port of the same number.
// Search: a datagram holds a VERSION header and SEARCH requests (see CaSearchResponder); every name
// served is answered in one datagram to the sender; garbage is dropped without an answer.
// Beacons (RSRV_IS_UP, the circuits' port and a counter) go, at 0.02 s after start and then at
// doubling intervals up to EPICS_CAS_BEACON_PERIOD (default 15 s), to the beacon port
// (EPICS_CAS_BEACON_PORT, else EPICS_CA_REPEATER_PORT, else 5065) on: 127.0.0.1 when the server
// listens on a loopback address; the broadcast address of the interface that holds its address
// otherwise (every interface's for 0.0.0.0), unless EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO; and the
// addresses of EPICS_CAS_BEACON_ADDR_LIST ("host[:port]" separated by spaces).
// Circuits are admitted by a ConnectionAdmission of their own (caMaxCircuits, caReservedCircuits for
// loopback, caMaxCircuitsPerAddress); a circuit with no channel yields its place to a new client.
#pragma once

#include "Corvane/Cs/ServerOptions.h"

#include "ServerState.h"
#include "ca/CaContext.h"

#include <Corvane/LogRateLimit.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Cs {

  class CaServer {
   public:
    /// Binds both sockets (see above); `variables` in the order of the update hub.
    CaServer(boost::asio::io_context& io, std::shared_ptr<ServerState> state,
        const std::vector<ControlSystemVariable*>& variables);
    CaServer(const CaServer&) = delete;
    CaServer& operator=(const CaServer&) = delete;

    /// Listens and starts answering (before the network thread runs).
    void start();
    /// Closes both sockets and stops the beacons (network thread); the circuits are closed as sessions.
    void stop();

    std::uint16_t port() const { return _port; }
    const std::string& prefix() const { return _context->channels.prefix(); }
    /// The largest write payload a variable takes, for the message bound.
    static std::size_t largestWrite(const std::vector<ControlSystemVariable*>& variables);

   private:
    void receive();
    void accept();
    void beacon();
    std::vector<boost::asio::ip::udp::endpoint> beaconDestinations() const;

    std::shared_ptr<ServerState> _state;
    std::shared_ptr<CaContext> _context;
    boost::asio::ip::udp::socket _udp;
    boost::asio::ip::tcp::acceptor _acceptor;
    boost::asio::steady_timer _beaconTimer;
    boost::asio::steady_timer _acceptRetry;
    std::uint16_t _port{0};
    std::array<char, 64 * 1024> _datagram{};
    boost::asio::ip::udp::endpoint _sender;
    std::vector<boost::asio::ip::udp::endpoint> _beaconTo;
    std::chrono::milliseconds _beaconInterval{20};
    std::chrono::milliseconds _beaconPeriod{15000};
    std::uint32_t _beaconId{0};
    bool _stopped{false};
    /// Circuits refused for want of room: one warning line per second at most.
    LogRateLimit _refusedLog;
  };

} // namespace Corvane::Cs
