// One HTTP connection: takes a connection slot (see ConnectionAdmission), reads requests
// (bounded header and body), answers them through the API or the static files, keeps the
// connection alive, and hands it to a WebSocketSession when a client upgrades on /api/ws with a
// well-formed handshake, trading its HTTP slot for a WebSocket slot (503 when there is none).
// The answer to a write that waits for the station's decision is given when the decision is there
// (asked on a short timer), so that the network thread serves everybody else meanwhile.
#pragma once

#include "ServerState.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace Corvane::Cs {

  class HttpSession : public Session, public std::enable_shared_from_this<HttpSession> {
   public:
    HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state);

    /// Serves the connection, or answers 503 and closes it when it gets no slot.
    void start();
    void close() override;
    void describe(std::string&) const override {}

   private:
    /// Answers 503 and closes: the server has no room for another connection of this client.
    void refuse(const std::string& message);
    std::string refusalMessage(ConnectionAdmission::Verdict verdict, bool webSocket) const;
    /// Trades the connection's HTTP slot for a WebSocket one; the refusal when there is none.
    std::optional<std::string> takeWebSocketSlot(bool withToken);
    void readRequest();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    /// Answers a write once the modules that decide about it have answered, or at `deadline` (see ApiHandler).
    void awaitDecision(
        HttpResponse pending, unsigned version, bool keepAlive, std::chrono::steady_clock::time_point deadline);
    void respond(boost::beast::http::response<boost::beast::http::string_body> response);
    void onWrite(bool keepAlive, boost::beast::error_code ec, std::size_t bytes);
    void finish();

    boost::beast::tcp_stream _stream;
    std::shared_ptr<ServerState> _state;
    std::string _remote;  ///< address and port
    std::string _address; ///< address alone
    bool _loopback{false};
    ConnectionAdmission::Slot _slot;
    /// the refusal a client on probation gets without the token
    ConnectionAdmission::Verdict _refusalUnlessToken{ConnectionAdmission::Verdict::serverFull};
    boost::beast::flat_buffer _buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> _parser;
    std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> _response;
    bool _finished{false};
    std::optional<boost::asio::steady_timer> _decisionTimer;
  };

} // namespace Corvane::Cs
