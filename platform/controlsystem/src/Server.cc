/*
 * Runs the server's network side. The constructor binds the listening socket, raises the Channel
 * Access limits to what the variables need and fills the state that sessions share. start()
 * listens and begins accepting on the network thread; each accepted socket becomes an HttpSession.
 * stop() closes the acceptor, Channel Access and every live session from inside that thread, then
 * waits a bounded time for the thread to end. Statistics combine atomic counters, which any thread
 * may read, with counts taken by posting work to the network thread.
 */
#include "ServerImpl.h"

#include "http/HttpSession.h"

#include <Corvane/Exception.h>
#include <Corvane/FileDescriptor.h>
#include <Corvane/Logger.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>

namespace Corvane::Cs {

  namespace net = boost::asio;
  using tcp = net::ip::tcp;

  namespace {
    std::shared_ptr<ServerState> makeState(ServerOptions options) {
      return std::make_shared<ServerState>(std::move(options));
    }
  } // namespace

  // Binds without listening, so a start that fails later has taken no connections. Member order
  // matters: _state is built before _api and _files, which read its options.
  Server::Impl::Impl(ControlSystem& controlSystem, ServerOptions options)
  : _state(makeState(std::move(options))),
    _hub(controlSystem, _io),
    _api(controlSystem, _state->options, _state->writes),
    _files(_state->options.webRoot, _state->options.plotLibraryDir),
    _acceptor(*_io), _acceptRetry(*_io),
    _network(_io, [this](const std::string& message) { networkFailed(message); }) {
    auto where = _state->options.address + ":" + std::to_string(_state->options.port);
    try {
      tcp::endpoint endpoint(net::ip::make_address(_state->options.address), _state->options.port);
      _acceptor.open(endpoint.protocol());
      markCloseOnExec(_acceptor.native_handle()); // Boost.Asio's sockets are inherited otherwise
      _acceptor.set_option(net::socket_base::reuse_address(true));
      _acceptor.bind(endpoint);
      // With port 0 the kernel picks a free port. _port keeps the real one, which port() and the
      // listening line report.
      _port = _acceptor.local_endpoint().port();
    }
    catch(boost::system::system_error& e) {
      throw runtime_error("cannot listen on " + where + ": " + e.code().message());
    }
    if(!_state->options.caAddress.empty()) {
      std::vector<ControlSystemVariable*> variables;
      for(std::size_t i = 0; i < _hub.size(); ++i) variables.push_back(&_hub.variable(i));
      auto& bound = _state->options.caMaxMessageBytes;
      // Each limit only grows. Example: caMaxMessageBytes 16384 and a largest variable write of
      // 40000 give 40000. The unfinished limit then becomes at least 40000 plus the extended
      // header size, so a whole largest message always fits.
      bound = std::max(bound, CaServer::largestWrite(variables));
      auto& unfinished = _state->options.caMaxUnfinishedBytes;
      unfinished = std::max(unfinished, bound + CaProtocol::extendedHeaderSize);
      _ca = std::make_unique<CaServer>(*_io, _state, variables);
    }
    // Set once every member exists. Until stop() these pointers reach the hub, API and files owned
    // by this Impl.
    _state->hub = &_hub;
    _state->api = &_api;
    _state->files = &_files;
    _api.setStatisticsProvider([this] { return statisticsDocument(); });
  }

  Server::Impl::~Impl() { stop(); }

  void Server::Impl::start() {
    // A repeated start() does nothing. A start() that threw leaves _started false, so it may be
    // called again.
    if(_started) return;
    // Channel Access first: its failure leaves nothing listening
    if(_ca) _ca->start();
    try {
      // not before: a start that is refused takes no connection
      _acceptor.listen(net::socket_base::max_listen_connections);
    }
    catch(boost::system::system_error& e) {
      throw runtime_error("cannot listen on " + _state->options.address + ":" + std::to_string(_port) + ": " +
          e.code().message());
    }
    _started = true;
    // The hub is attached and accepting begins only after listen succeeded, so a refused start
    // leaves no listener on the hub.
    _hub.attach();
    accept();
    _network.start();
  }

  // With a handler set, the handler decides what happens. Otherwise the message is logged and
  // given up to a second to flush. std::_Exit then ends the process without atexit handlers or
  // static destructors.
  void Server::Impl::networkFailed(const std::string& message) {
    if(_onFailure) {
      _onFailure(message);
      return;
    }
    logger(Logger::Severity::error, "ControlSystemServer") << message << "; the process ends";
    Logger::instance().flushFor(std::chrono::seconds(1));
    std::_Exit(1);
  }

  void Server::Impl::accept() {
    _acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      // operation_aborted comes from the acceptor being closed. The stopping check drops a
      // connection accepted while stop() was running; its socket closes with the lambda.
      if(ec == net::error::operation_aborted || _state->stopping) return;
      if(ec) {
        acceptAgain(ec);
        return;
      }
      if(_acceptExhausted) {
        logger(Logger::Severity::info, "ControlSystemServer") << "accepting connections again";
        _acceptExhausted = false;
      }
      try {
        markCloseOnExec(socket.native_handle());
        std::make_shared<HttpSession>(std::move(socket), _state)->start();
      }
      catch(std::exception& e) {
        // this connection is lost (its socket closes with it); the next ones are accepted
        logger(Logger::Severity::error, "ControlSystemServer") << "a new connection failed: " << e.what();
      }
      // Only one accept is ever pending; it is re-armed after each connection, whether that
      // connection's setup succeeded or not.
      accept();
    });
  }

  void Server::Impl::acceptAgain(boost::system::error_code ec) {
    // out of descriptors or memory, the listening socket stays readable: accepting again at
    // once would spin
    bool exhausted = ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == net::error::no_buffer_space || ec == net::error::no_memory;
    // Any other accept error is retried immediately.
    if(!exhausted) {
      accept();
      return;
    }
    // said once for each time it happens, not every 100 ms
    if(!_acceptExhausted) {
      logger(Logger::Severity::warning, "ControlSystemServer")
          << "cannot accept connections for now: " << ec.message() << "; trying again every 100 ms";
    }
    // Set on every exhausted error so the warning above is logged once per episode. It is cleared
    // by the next successful accept.
    _acceptExhausted = true;
    _acceptRetry.expires_after(std::chrono::milliseconds(100));
    _acceptRetry.async_wait([this](boost::system::error_code waited) {
      if(waited == net::error::operation_aborted || _state->stopping) return;
      accept();
    });
  }

  void Server::Impl::stop() {
    // Runs at most once; both destructors call it again.
    if(_stopped) return;
    _stopped = true;
    // from here on no listener reaches the network side
    _hub.detach();
    // Without start() nothing runs on the network thread, so there is nothing to close or wait
    // for.
    if(!_started) return;
    // Posted so that the acceptor, Channel Access and the sessions are closed on the thread that
    // uses them.
    net::post(*_io, [this] {
      _state->stopping = true;
      boost::system::error_code ignored;
      _acceptor.close(ignored);
      _acceptRetry.cancel();
      if(_ca) _ca->stop();
      // The loop walks a copy, so the map may change while sessions close.
      auto sessions = _state->sessions;
      for(auto& [pointer, weak] : sessions)
        if(auto session = weak.lock()) session->close();
    });
    // The closed sockets' handlers finish at once and the thread runs out of work, but for the
    // WebSocket clients' closing handshakes, the answers still being written (refusals, answers to
    // writes that waited for their decision) and their connections' closing: they get the bound,
    // then the thread stops. A network thread that has ended already is not waited for.
    _network.stop(Server::stopTimeout);
    // Cleared only after the thread has been waited for.
    _state->hub = nullptr;
  }

  ServerStatistics Server::Impl::statistics() {
    ServerStatistics result;
    if(_started && !_stopped) {
      // counted in the network thread; a thread that ended (or hangs) leaves them 0
      struct Counts {
        std::size_t connections{0};
        std::size_t webSocketClients{0};
        std::promise<void> done;
      };
      // Shared with the posted work so the counts outlive this call if the one-second wait below
      // gives up first.
      auto counts = std::make_shared<Counts>();
      auto done = counts->done.get_future();
      net::post(*_io, [counts, state = _state] {
        counts->connections =
            state->admission.served() + state->admission.onProbation() + state->webSocketAdmission.served();
        counts->webSocketClients = state->webSocketClients;
        counts->done.set_value();
      });
      // If the thread does not answer within a second, connections and webSocketClients stay 0
      // while the atomic counters below are still filled.
      if(done.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        result.connections = counts->connections;
        result.webSocketClients = counts->webSocketClients;
      }
    }
    result.updatesSent = _state->updatesSent.load();
    result.updatesSkipped = _state->updatesSkipped.load();
    result.updatesCoalesced = _hub.coalesced();
    result.writesAccepted = _state->writes.accepted.load();
    result.writesRefused = _state->writes.refused.load();
    result.caSocketWrites = _state->caSocketWrites.load();
    result.caBytesWritten = _state->caBytesWritten.load();
    return result;
  }

  // Reads network-thread fields directly, without posting. Output looks like
  // {"connections":2,...,"clients":[{...},{...}]}.
  std::string Server::Impl::statisticsDocument() const {
    auto connections =
        _state->admission.served() + _state->admission.onProbation() + _state->webSocketAdmission.served();
    std::string out = "{\"connections\":" + std::to_string(connections) +
        ",\"webSocketClients\":" + std::to_string(_state->webSocketClients) +
        ",\"updatesSent\":" + std::to_string(_state->updatesSent.load()) +
        ",\"updatesSkipped\":" + std::to_string(_state->updatesSkipped.load()) +
        ",\"updatesCoalesced\":" + std::to_string(_hub.coalesced()) +
        ",\"writesAccepted\":" + std::to_string(_state->writes.accepted.load()) +
        ",\"writesRefused\":" + std::to_string(_state->writes.refused.load()) + ",\"clients\":[";
    bool first = true;
    for(auto& [pointer, weak] : _state->sessions) {
      auto session = weak.lock();
      if(!session) continue;
      std::string description;
      session->describe(description);
      // A session that describes itself as empty is left out. first ensures commas appear only
      // between entries.
      if(description.empty()) continue;
      if(!first) out += ',';
      first = false;
      out += description;
    }
    return out + "]}";
  }

  // Every public Server method forwards to this Impl.
  Server::Server(ControlSystem& controlSystem, ServerOptions options)
  : _impl(std::make_shared<Impl>(controlSystem, std::move(options))) {}

  Server::~Server() { stop(); }

  void Server::onNetworkFailure(std::function<void(const std::string&)> handler) {
    _impl->onNetworkFailure(std::move(handler));
  }
  void Server::start() { _impl->start(); }
  void Server::stop() { _impl->stop(); }
  std::uint16_t Server::port() const { return _impl->port(); }
  std::uint16_t Server::channelAccessPort() const { return _impl->channelAccessPort(); }
  std::string Server::channelAccessPrefix() const { return _impl->channelAccessPrefix(); }
  const ServerOptions& Server::options() const { return _impl->options(); }
  ServerStatistics Server::statistics() const { return _impl->statistics(); }

} // namespace Corvane::Cs
