// Inside of Server: the network thread, the listening socket and what the sessions share.
#pragma once

#include "Corvane/Cs/Server.h"

#include "NetworkThread.h"
#include "ServerState.h"
#include "UpdateHub.h"
#include "ca/CaServer.h"
#include "http/StaticFiles.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace Corvane::Cs {

  class Server::Impl {
   public:
    Impl(ControlSystem& controlSystem, ServerOptions options);
    ~Impl();

    void onNetworkFailure(std::function<void(const std::string&)> handler) { _onFailure = std::move(handler); }
    void start();
    void stop();
    std::uint16_t port() const { return _port; }
    std::uint16_t channelAccessPort() const { return _ca ? _ca->port() : 0; }
    std::string channelAccessPrefix() const { return _ca ? _ca->prefix() : std::string(); }
    const ServerOptions& options() const { return _state->options; }
    ServerStatistics statistics();

   private:
    void accept();
    /// Accepts again after a failed accept; later when the process is out of descriptors.
    void acceptAgain(boost::system::error_code ec);
    /// The network thread ended by a fault of the server: the program must end.
    void networkFailed(const std::string& message);
    std::string statisticsDocument() const;

    // the io_context goes last: handlers it still holds may refer to everything else (the update
    // hub's listeners share it, see UpdateHub.cc)
    std::shared_ptr<boost::asio::io_context> _io{std::make_shared<boost::asio::io_context>()};
    std::shared_ptr<ServerState> _state;
    UpdateHub _hub;
    ApiHandler _api;
    StaticFiles _files;
    boost::asio::ip::tcp::acceptor _acceptor;
    boost::asio::steady_timer _acceptRetry;
    bool _acceptExhausted{false}; ///< network thread
    /// Channel Access, when asked for
    std::unique_ptr<CaServer> _ca;
    std::function<void(const std::string&)> _onFailure;
    std::uint16_t _port{0};
    NetworkThread _network;
    bool _started{false};
    bool _stopped{false};
  };

} // namespace Corvane::Cs
