// One HTTP connection: takes a connection slot (see ConnectionAdmission), reads requests
// (bounded head, body and buffered bytes, the head within a deadline), answers them through
// the API or the static files, keeps the connection alive, and hands it to a WebSocketSession
// when a client upgrades on /api/ws with a well-formed handshake, trading its HTTP slot for a
// WebSocket slot (503 when there is none). It parses what it reads itself, so that no request,
// however malformed or large, gets an exception past it: a request beyond a limit is answered
// (400, 413 or 431) and the connection closed. The parser gets a request's head only once it is
// complete, and a head whose framing is not sure (see RequestHead), or whose Host or Origin the
// server does not serve (see OriginPolicy: 421, 403), is answered and the connection closed before
// any byte after it is read as a body or a request. While it waits for a request, the admission
// may give its slot to a new client; it then closes.
// The answer to a write that waits for the station's decision is given when the decision is there
// (asked on a short timer), so that the network thread serves everybody else meanwhile. At shutdown
// (close()) such a write is answered at once with what is known then, and an answer being sent goes
// out whole, before the connection closes.
#pragma once

#include "Corvane/Cs/http/ApiHandler.h"

#include "ServerState.h"
#include "http/RequestHead.h"

#include <boost/asio/ip/address.hpp>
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
    static constexpr std::chrono::milliseconds lingerTimeout{1000};

    HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state);
    ~HttpSession() override;

    /// Serves the connection, or answers 503 and closes it when it gets no slot.
    void start();
    /// At shutdown: answers a write waiting for its decision now, lets an answer being sent finish,
    /// and closes the connection after them (at once without them).
    void close() override;
    void describe(std::string&) const override {}

   private:
    /// Answers 503 and closes: the server has no room for another connection of this client.
    void refuse(const std::string& message);
    std::string refusalMessage(ConnectionAdmission::Verdict verdict, bool webSocket) const;
    /// Trades the connection's HTTP slot for a WebSocket one; the refusal when there is none.
    std::optional<std::string> takeWebSocketSlot(bool withToken);
    void readRequest();
    /// From the first byte of a request on, its head has requestHeadTimeout to arrive.
    void noteRequestStarted();
    void readSome();
    void onReadSome(boost::beast::error_code ec, std::size_t bytes);
    /// Feeds the bytes read so far to the parser, the head once it is complete; reads on, or answers a
    /// complete or bad request.
    void parse();
    /// Gives the parser the first `bytes` buffered; false when the request was refused for them.
    bool feedParser(std::size_t bytes);
    /// The rules on a complete head (framing, Host and Origin), and the early answer to a client that
    /// may not write the body it sends; false when the request was answered.
    bool onHead();
    /// The answer to a request refused before it reached the API (a rule of the parser, a limit, no
    /// slot for it); the connection closes.
    void refuseRequest(int status, const std::string& message, unsigned version = 11);
    /// The answer when the buffered bytes reached their bound without completing what they hold.
    void refuseOverflow();
    void onRequest(boost::beast::http::request<boost::beast::http::string_body> request);
    HttpResponse answer(boost::beast::http::request<boost::beast::http::string_body>& request);
    /// Answers the awaited write once the modules that decide about it have answered, at its deadline
    /// (see ApiHandler), or at shutdown.
    void awaitDecision();
    void respond(boost::beast::http::response<boost::beast::http::string_body> response);
    void onWrite(bool keepAlive, boost::beast::error_code ec, std::size_t bytes);
    /// Ends the stream after a last answer and drops what the client still sends, for a while.
    void linger();
    void discard();
    void finish();

    boost::beast::tcp_stream _stream;
    std::shared_ptr<ServerState> _state;
    std::string _remote;  ///< address and port
    std::string _address; ///< address alone
    bool _loopback{false};
    /// the server's address that the client connected to
    boost::asio::ip::address _reachedAt;
    ConnectionAdmission::Slot _slot;
    /// the refusal a client on probation gets without the token
    ConnectionAdmission::Verdict _refusalUnlessToken{ConnectionAdmission::Verdict::serverFull};
    /// bytes read and not parsed yet; bounded, so a line or trailer beyond it is refused
    boost::beast::flat_buffer _buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> _parser;
    RequestHead _head;
    bool _requestStarted{false};
    bool _headerDone{false};
    std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> _response;
    bool _finished{false};
    /// a write whose answer waits for the station's decision
    struct AwaitedAnswer {
      HttpResponse pending;
      unsigned version;
      bool keepAlive;
      std::chrono::steady_clock::time_point deadline;
    };
    std::optional<AwaitedAnswer> _awaited;
    std::optional<boost::asio::steady_timer> _decisionTimer;
  };

} // namespace Corvane::Cs
