/*
 * Runs the Channel Access side of the server on one io_context. The constructor builds the shared
 * CaContext, binds a UDP socket and then a TCP acceptor on the same port, and works out the beacon
 * period and the beacon destinations. start listens and launches three self-rearming loops:
 * receive answers name searches, accept hands admitted sockets to CaCircuit, and beacon sends
 * beacons on a doubling timer. stop sets _stopped and closes the sockets and timers. Each
 * completion handler checks _stopped and _state->stopping before it rearms, so the loops end after
 * stop.
 */
#include "ca/CaServer.h"

#include "Corvane/Cs/ca/CaDbr.h"
#include "Corvane/Cs/ca/CaSearchResponder.h"

#include "ca/CaCircuit.h"

#include <Corvane/Exception.h>
#include <Corvane/FileDescriptor.h>
#include <Corvane/Logger.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace Corvane::Cs {

  namespace net = boost::asio;
  using udp = net::ip::udp;
  using tcp = net::ip::tcp;
  using P = CaProtocol;

  namespace {
    // An unset variable reads as an empty string, so callers only need to test for empty.
    std::string environment(const char* name) {
      const char* value = std::getenv(name);
      return value ? value : "";
    }

    // The first of the two variables whose text parses to a port in 1..65535 wins. Empty,
    // unparseable or out-of-range text falls through to the next name, and finally to the default.
    std::uint16_t beaconPort() {
      for(const char* name : {"EPICS_CAS_BEACON_PORT", "EPICS_CA_REPEATER_PORT"}) {
        auto text = environment(name);
        unsigned port = 0;
        auto result = std::from_chars(text.data(), text.data() + text.size(), port);
        if(!text.empty() && result.ec == std::errc{} && port > 0 && port < 65536)
          return static_cast<std::uint16_t>(port);
      }
      return P::defaultBeaconPort;
    }

    // Each caWriters entry is parsed by CaWriters::parse, which throws on a malformed entry and so
    // stops the construction. A non-empty token makes loopback writers need the token as well.
    CaWriters writersOf(const ServerOptions& options) {
      std::vector<CaWriters::Network> networks;
      for(auto& text : options.caWriters) networks.push_back(CaWriters::parse(text));
      return CaWriters(std::move(networks), options.readOnly, !options.token.empty());
    }

    ConnectionAdmission::Limits limitsOf(const ServerOptions& options) {
      return {options.caMaxCircuits, options.caReservedCircuits, options.caMaxCircuitsPerAddress, false};
    }
  } // namespace

  // For each variable, its element count (at least 1) times maxStringSize. A string variable also
  // needs at least maxStringBytes + 8. The largest of all, padded, is returned. For example, a
  // 10-element variable needs 10 × maxStringSize before padding.
  std::size_t CaServer::largestWrite(const std::vector<ControlSystemVariable*>& variables) {
    std::size_t largest = 0;
    for(auto* variable : variables) {
      const auto n = std::max<std::size_t>(variable->nElements(), 1);
      // a DOUBLE or a STRING element is the largest a client writes
      largest = std::max(largest, n * P::maxStringSize);
      if(variable->type() == DataType::string) largest = std::max(largest, ValueCodec::maxStringBytes + 8);
    }
    return P::padded(largest);
  }

  CaServer::CaServer(
      net::io_context& io, std::shared_ptr<ServerState> state, const std::vector<ControlSystemVariable*>& variables)
  : _state(std::move(state)),
    _udp(io),
    _acceptor(io),
    _beaconTimer(io),
    _acceptRetry(io) {
    const auto& options = _state->options;
    // With no caPrefix the channel names take the application name followed by ":".
    auto prefix = options.caPrefix.empty() ? options.applicationName + ":" : options.caPrefix;
    _context = std::make_shared<CaContext>(
        CaChannelMap(variables, prefix), writersOf(options), _state->writes, limitsOf(options),
        options.caMaxUnfinishedBytes);
    std::string where = options.caAddress + ":" + std::to_string(options.caPort);
    boost::system::error_code ec;
    auto address = net::ip::make_address(options.caAddress, ec);
    if(ec || !address.is_v4()) {
      throw runtime_error("cannot serve Channel Access on " + where + ": not an IPv4 address");
    }
    // a free port for both when asked for port 0: the TCP port of the UDP port taken
    for(int attempt = 0;; ++attempt) {
      // step records which socket failed, both for the error message and for deciding whether to
      // retry.
      std::string step = "UDP";
      try {
        // Fresh sockets on every attempt, so a socket left half-bound by a failed attempt is
        // replaced.
        _udp = udp::socket(io);
        _acceptor = tcp::acceptor(io);
        _udp.open(udp::v4());
        markCloseOnExec(_udp.native_handle());
        _udp.bind(udp::endpoint(address, options.caPort));
        // The port actually bound. With caPort 0 this is the free port the system chose, which the
        // TCP bind then reuses.
        _port = _udp.local_endpoint().port();
        step = "TCP";
        _acceptor.open(tcp::v4());
        markCloseOnExec(_acceptor.native_handle());
        _acceptor.set_option(net::socket_base::reuse_address(true));
        _acceptor.bind(tcp::endpoint(address, _port));
        break;
      }
      catch(boost::system::system_error& e) {
        // Only with port 0 can a TCP failure be retried, since the UDP bind then picks a new free
        // port. After 20 retries the error is thrown.
        if(options.caPort == 0 && step == "TCP" && attempt < 20) continue;
        throw runtime_error("cannot serve Channel Access on " + where + " (" + step + "): " + e.code().message());
      }
    }
    // Circuits and search replies report this port to clients.
    _context->tcpPort = _port;
    // Broadcast permission lets beacons reach broadcast addresses. A failure here is not fatal.
    _udp.set_option(net::socket_base::broadcast(true), ec);
    auto period = environment("EPICS_CAS_BEACON_PERIOD");
    double seconds = 0;
    auto result = std::from_chars(period.data(), period.data() + period.size(), seconds);
    // Only a period of 0.1 to 3600 seconds is taken; otherwise the 15 s default stays. For
    // example, "2.5" gives 2500 ms.
    if(!period.empty() && result.ec == std::errc{} && seconds >= 0.1 && seconds <= 3600) {
      _beaconPeriod = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    }
    _beaconTo = beaconDestinations();
  }

  std::vector<udp::endpoint> CaServer::beaconDestinations() const {
    const auto port = beaconPort();
    std::vector<udp::endpoint> destinations;
    // caAddress was checked to be IPv4 by the constructor before this runs.
    auto listening = net::ip::make_address_v4(_state->options.caAddress);
    if(listening.is_loopback()) {
      destinations.emplace_back(net::ip::make_address_v4("127.0.0.1"), port);
    }
    else if(environment("EPICS_CAS_AUTO_BEACON_ADDR_LIST") != "NO") {
      ifaddrs* interfaces = nullptr;
      if(getifaddrs(&interfaces) == 0) {
        for(auto* i = interfaces; i; i = i->ifa_next) {
          if(!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
          // The address arrives in network byte order; ntohl gives the host-order value that
          // address_v4 takes.
          auto own = net::ip::address_v4(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
          if(!listening.is_unspecified() && own != listening) continue;
          if(own.is_loopback())
            destinations.emplace_back(own, port);
          else if((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
            auto broadcast = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
            destinations.emplace_back(net::ip::address_v4(broadcast), port);
          }
        }
        freeifaddrs(interfaces);
      }
    }
    std::istringstream list(environment("EPICS_CAS_BEACON_ADDR_LIST"));
    for(std::string entry; list >> entry;) {
      auto colon = entry.find(':');
      unsigned entryPort = port;
      if(colon != std::string::npos) {
        auto text = entry.substr(colon + 1);
        auto result = std::from_chars(text.data(), text.data() + text.size(), entryPort);
        if(result.ec != std::errc{} || entryPort == 0 || entryPort > 65535) entryPort = 0;
      }
      boost::system::error_code ec;
      auto address = net::ip::make_address_v4(entry.substr(0, colon), ec);
      if(ec || entryPort == 0) {
        logger(Logger::Severity::warning, "ChannelAccess")
            << "EPICS_CAS_BEACON_ADDR_LIST: \"" << entry << "\" is not an IPv4 address[:port]; passed over";
        continue;
      }
      destinations.emplace_back(address, static_cast<std::uint16_t>(entryPort));
    }
    // Sorting and then unique drops destinations named twice, for example a broadcast address that
    // is also listed in the variable.
    std::sort(destinations.begin(), destinations.end());
    destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());
    return destinations;
  }

  // The listen failure is reported as a runtime_error naming address and port. The three loops
  // start only after listening succeeds.
  void CaServer::start() {
    try {
      _acceptor.listen(net::socket_base::max_listen_connections);
    }
    catch(boost::system::system_error& e) {
      throw runtime_error("cannot serve Channel Access on " + _state->options.caAddress + ":" + std::to_string(_port) +
          " (TCP): " + e.code().message());
    }
    receive();
    accept();
    beacon();
  }

  // _stopped makes a second call do nothing. Closing the sockets aborts the pending receive and
  // accept, whose handlers then return without rearming.
  void CaServer::stop() {
    if(_stopped) return;
    _stopped = true;
    boost::system::error_code ignored;
    _udp.close(ignored);
    _acceptor.close(ignored);
    _beaconTimer.cancel();
    _acceptRetry.cancel();
  }

  void CaServer::receive() {
    // A single _datagram buffer and _sender are shared by all receives. The next receive is
    // started only after the replies have been sent synchronously, so the buffer is not
    // overwritten while it is still in use.
    _udp.async_receive_from(net::buffer(_datagram), _sender, [this](boost::system::error_code ec, std::size_t bytes) {
      // A receive error other than abort skips the answer but still rearms the loop.
      if(ec == net::error::operation_aborted || _stopped || _state->stopping) return;
      if(!ec) {
        auto answers = CaSearchResponder::answer(std::string_view(_datagram.data(), bytes), _context->channels, _port);
        for(auto& answer : answers) {
          boost::system::error_code ignored;
          _udp.send_to(net::buffer(answer), _sender, 0, ignored);
        }
      }
      receive();
    });
  }

  void CaServer::accept() {
    _acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if(ec == net::error::operation_aborted || _stopped || _state->stopping) return;
      // Failures other than abort wait 100 ms before the next accept.
      if(ec) {
        // out of descriptors: the listening socket stays readable, so not again at once
        _acceptRetry.expires_after(std::chrono::milliseconds(100));
        _acceptRetry.async_wait([this](boost::system::error_code waited) {
          if(!waited && !_stopped) accept();
        });
        return;
      }
      try {
        markCloseOnExec(socket.native_handle());
        boost::system::error_code endpointError;
        // When the peer's address cannot be read, nothing else is done with the socket; it closes
        // when it goes out of scope.
        auto remote = socket.remote_endpoint(endpointError);
        if(!endpointError) {
          // The loopback flag lets local clients use the reserved circuits.
          auto decision = _context->admission.admit(remote.address().to_string(), remote.address().is_loopback());
          if(decision.verdict == ConnectionAdmission::Verdict::admitted) {
            // Only an admitted socket is handed on, together with its admission slot. A refused
            // socket closes when the handler ends.
            std::make_shared<CaCircuit>(std::move(socket), _state, _context, std::move(decision.slot))->start();
          }
          else if(std::uint64_t refused = 0;
                  _refusedLog.noteAndCheck(std::chrono::steady_clock::now(), refused)) {
            logger(Logger::Severity::warning, "ChannelAccess")
                << refused << " circuit(s) refused, the last from " << remote.address().to_string() << ": "
                << (decision.verdict == ConnectionAdmission::Verdict::addressFull ? "its address holds its share"
                                                                                   : "every circuit is taken");
          }
        }
      }
      catch(std::exception& e) {
        // A failure while setting up one circuit is logged, and accepting goes on.
        logger(Logger::Severity::error, "ChannelAccess") << "a new circuit failed: " << e.what();
      }
      accept();
    });
  }

  // The first beacon goes out at once. Each wait uses the current interval, which then doubles up
  // to the period. With the defaults the waits are 20, 40, 80 … 10240 ms, then 15000 ms from then
  // on. _beaconId rises by one per beacon.
  void CaServer::beacon() {
    if(_stopped) return;
    auto message = P::message(P::Header{P::beacon, 0, P::minorVersion, _port, _beaconId++, 0});
    for(auto& destination : _beaconTo) {
      boost::system::error_code ignored;
      // Send errors are ignored, so an unreachable destination does not stop the other
      // destinations or later beacons.
      _udp.send_to(net::buffer(message), destination, 0, ignored);
    }
    _beaconTimer.expires_after(_beaconInterval);
    _beaconInterval = std::min(_beaconInterval * 2, _beaconPeriod);
    _beaconTimer.async_wait([this](boost::system::error_code ec) {
      if(!ec && !_stopped && !_state->stopping) beacon();
    });
  }

} // namespace Corvane::Cs
