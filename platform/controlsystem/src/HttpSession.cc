/*
 * Serves one TCP connection over HTTP: it takes an admission slot, reads requests in a loop,
 * answers API targets through the ApiHandler and other GET or HEAD requests from the static files,
 * and hands an upgrade at /api/ws to a new WebSocketSession with the stream and a WebSocket slot.
 * Async handlers capture shared_from_this, so the session lives until its last handler has run.
 * finish closes the stream, unregisters the session from the shared ServerState and releases the
 * slot, at most once. A connection admitted on probation must show the token in its first request,
 * read under a shorter timeout, or it is answered 503.
 */
#include "HttpSession.h"

#include "Corvane/Cs/RequestError.h"
#include "Corvane/Cs/Url.h"

#include "StaticFiles.h"
#include "WebSocketSession.h"

#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <string_view>

namespace Corvane::Cs {

  namespace beast = boost::beast;
  namespace http = beast::http;

  namespace {
    // Headers from the answer are set after Server and Content-Type and replace them if named
    // alike; prepare_payload sets Content-Length from the body.
    http::response<http::string_body> makeResponse(const HttpResponse& answer, unsigned version, bool keepAlive) {
      http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
      response.set(http::field::server, "corvane-cs");
      response.set(http::field::content_type, answer.contentType);
      for(auto& [name, value] : answer.headers) response.set(name, value);
      response.keep_alive(keepAlive);
      response.body() = answer.body;
      response.prepare_payload();
      return response;
    }

    /// A Sec-WebSocket-Key is the base64 form of 16 bytes: 22 characters of the alphabet and "==".
    bool isWellFormedWebSocketKey(std::string_view key) {
      auto isBase64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
      };
      return key.size() == 24 && key.ends_with("==") && std::all_of(key.begin(), key.begin() + 22, isBase64);
    }

  } // namespace

  // If the remote endpoint cannot be read, the address becomes "(unknown)" and _loopback and
  // _remote stay as initialised; the no_delay error is ignored.
  HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state)
  : _stream(std::move(socket)), _state(std::move(state)) {
    beast::error_code ec;
    auto endpoint = _stream.socket().remote_endpoint(ec);
    if(!ec) {
      auto address = endpoint.address();
      // a listener on "::" sees IPv4 clients as ::ffff:a.b.c.d
      if(address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
      }
      _address = address.to_string();
      _loopback = address.is_loopback();
      _remote = _address + ":" + std::to_string(endpoint.port());
    }
    else {
      _address = "(unknown)";
    }
    _stream.socket().set_option(boost::asio::ip::tcp::no_delay(true), ec);
  }

  std::string HttpSession::refusalMessage(ConnectionAdmission::Verdict verdict, bool webSocket) const {
    // Reports the limits of the admission that refused, HTTP or WebSocket.
    const auto& limits = (webSocket ? _state->webSocketAdmission : _state->admission).limits();
    std::string connections = webSocket ? "WebSocket connections" : "connections";
    if(verdict == ConnectionAdmission::Verdict::addressFull) {
      return "too many " + connections + " from " + _address + " (at most " +
          std::to_string(limits.maxConnectionsPerAddress) +
          " per address; requests with the token may use the reserved ones)";
    }
    return "too many " + connections + " (at most " + std::to_string(limits.maxConnections) + ", the last " +
        std::to_string(limits.reservedConnections) + " for loopback clients and requests with the token)";
  }

  // Returns a refusal message, or nullopt once the WebSocket slot is taken.
  std::optional<std::string> HttpSession::takeWebSocketSlot(bool withToken) {
    auto decision = _state->webSocketAdmission.admit(_address, _loopback);
    using Verdict = ConnectionAdmission::Verdict;
    if(decision.verdict == Verdict::addressFull || decision.verdict == Verdict::serverFull) {
      return refusalMessage(decision.verdict, true);
    }
    // the upgrade request is read already: a client on probation shows the token now or never
    if(decision.verdict == Verdict::onProbation && (!withToken || !decision.slot.confirm())) {
      return refusalMessage(withToken ? Verdict::serverFull : decision.unlessToken, true);
    }
    // the HTTP connection's slot goes back: WebSocket connections are counted apart
    _slot = std::move(decision.slot);
    return std::nullopt;
  }

  // A refused connection is never added to the state; it only gets a 503 and is closed.
  void HttpSession::start() {
    auto decision = _state->admission.admit(_address, _loopback);
    if(decision.verdict == ConnectionAdmission::Verdict::addressFull ||
        decision.verdict == ConnectionAdmission::Verdict::serverFull) {
      refuse(refusalMessage(decision.verdict, false));
      return;
    }
    // Kept for the refusal message if the first request shows no token.
    _refusalUnlessToken = decision.unlessToken;
    _slot = std::move(decision.slot);
    // Registered before the first read so the state can close it.
    _state->add(shared_from_this());
    readRequest();
  }

  void HttpSession::refuse(const std::string& message) {
    auto answer = HttpResponse::error(503, message);
    _response = std::make_shared<http::response<http::string_body>>(makeResponse(answer, 11, false));
    // The refusal write gets five seconds; the socket is shut down and closed whatever the write's
    // outcome.
    _stream.expires_after(std::chrono::seconds(5));
    http::async_write(_stream, *_response, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      self->_stream.close();
    });
  }

  void HttpSession::readRequest() {
    // A fresh parser per request, with the header and body limits from the options; _buffer keeps
    // bytes already read beyond the previous message.
    _parser.emplace();
    _parser->header_limit(static_cast<std::uint32_t>(_state->options.maxHeaderBytes));
    _parser->body_limit(_state->options.maxBodyBytes);
    auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(_state->options.idleTimeout);
    if(_slot.onProbation()) {
      // A probation connection gets the shorter of the idle and probation timeouts to send its
      // first request head.
      timeout = std::min<std::chrono::steady_clock::duration>(timeout, ConnectionAdmission::probationTimeout);
    }
    _stream.expires_after(timeout);
    http::async_read(_stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->onRead(ec, n);
    });
  }

  void HttpSession::onRead(beast::error_code ec, std::size_t) {
    // A read completing after finish, e.g. aborted by close, does nothing.
    if(_finished) return;
    if(ec == http::error::end_of_stream || ec == beast::error::timeout || ec == boost::asio::error::operation_aborted) {
      finish();
      return;
    }
    if(ec == http::error::body_limit || ec == http::error::header_limit) {
      // Answered with keep-alive off, so the connection closes after the 413.
      auto answer = HttpResponse::error(413, ec == http::error::body_limit
              ? "request body larger than " + std::to_string(_state->options.maxBodyBytes) + " bytes"
              : "request header larger than " + std::to_string(_state->options.maxHeaderBytes) + " bytes");
      auto response = makeResponse(answer, 11, false);
      respond(std::move(response));
      return;
    }
    if(ec) {
      // malformed request: say so if the connection still takes it, then close
      auto response = makeResponse(HttpResponse::error(400, "malformed HTTP request: " + ec.message()), 11, false);
      respond(std::move(response));
      return;
    }
    auto request = _parser->release();
    std::string target(request.target());
    // Only the first request can be on probation, since confirm ends it.
    if(_slot.onProbation()) {
      // only a client with the token may take a reserved connection
      bool withToken = _state->api->holdsToken(std::string(request[http::field::authorization]));
      if(!withToken || !_slot.confirm()) {
        // With the token but without room the server is full; without the token the limit recorded
        // at admission is named.
        auto verdict = withToken ? ConnectionAdmission::Verdict::serverFull : _refusalUnlessToken;
        respond(makeResponse(HttpResponse::error(503, refusalMessage(verdict, false)), request.version(), false));
        return;
      }
    }
    if(beast::websocket::is_upgrade(request)) {
      // The path is compared without its query.
      auto path = Url::splitTarget(target).first;
      if(path != "/api/ws") {
        respond(makeResponse(
            HttpResponse::error(404, "WebSocket connections are served at /api/ws only"), request.version(), false));
        return;
      }
      if(!isWellFormedWebSocketKey(std::string(request[http::field::sec_websocket_key]))) {
        auto answer = HttpResponse::error(400, "malformed Sec-WebSocket-Key: the base64 form of 16 bytes is expected");
        respond(makeResponse(answer, request.version(), false));
        return;
      }
      // The WebSocket admission checks the token again, apart from any HTTP probation.
      if(auto refusal = takeWebSocketSlot(_state->api->holdsToken(std::string(request[http::field::authorization])))) {
        respond(makeResponse(HttpResponse::error(503, *refusal), request.version(), false));
        return;
      }
      // the connection now belongs to the WebSocket session, and so does its WebSocket slot
      _finished = true;
      _state->remove(this);
      auto session = std::make_shared<WebSocketSession>(std::move(_stream), _state, _remote, std::move(_slot));
      _state->add(session);
      session->start(std::move(request));
      return;
    }

    HttpResponse answer;
    if(ApiHandler::isApiTarget(target)) {
      HttpRequest parsed;
      parsed.method = std::string(request.method_string());
      parsed.target = target;
      parsed.authorization = std::string(request[http::field::authorization]);
      parsed.accept = std::string(request[http::field::accept]);
      parsed.contentType = std::string(request[http::field::content_type]);
      parsed.body = std::move(request.body());
      answer = _state->api->handle(parsed);
      if(answer.awaitDecision) {
        awaitDecision(std::move(answer), request.version(), request.keep_alive(),
            std::chrono::steady_clock::now() + ApiHandler::decisionWait);
        return;
      }
    }
    else if(request.method() != http::verb::get && request.method() != http::verb::head) {
      answer = HttpResponse::error(405, "only GET is served outside /api/");
    }
    else {
      std::optional<HttpResponse> file;
      try {
        // A RequestError from the file lookup becomes an answer with its status; no file at all
        // gives 404 with an excerpt of the target.
        file = _state->files->get(Url::splitTarget(target).first);
      }
      catch(RequestError& e) {
        file = HttpResponse::error(e.status(), e.what());
      }
      answer = file ? std::move(*file) : HttpResponse::error(404, "no such page: " + RequestError::excerpt(target));
    }
    auto response = makeResponse(answer, request.version(), request.keep_alive());
    // Cleared after prepare_payload, so a HEAD answer keeps the Content-Length of the GET body.
    if(request.method() == http::verb::head) response.body().clear();
    respond(std::move(response));
  }

  void HttpSession::awaitDecision(
      HttpResponse pending, unsigned version, bool keepAlive, std::chrono::steady_clock::time_point deadline) {
    if(_finished) return;
    // Polls pending.awaitDecision every decisionPoll until it yields an answer, passing final=true
    // once the server is stopping or the deadline has passed.
    const bool final = _state->stopping || std::chrono::steady_clock::now() >= deadline;
    if(auto answer = pending.awaitDecision(final)) {
      respond(makeResponse(*answer, version, keepAlive));
      return;
    }
    // the network thread serves the other connections meanwhile
    _decisionTimer.emplace(_stream.get_executor());
    _decisionTimer->expires_after(ApiHandler::decisionPoll);
    _decisionTimer->async_wait(
        [self = shared_from_this(), pending = std::move(pending), version, keepAlive, deadline](
            beast::error_code) mutable { self->awaitDecision(std::move(pending), version, keepAlive, deadline); });
  }

  void HttpSession::respond(http::response<http::string_body> response) {
    // keep_alive is read before the move; the response is held in a member because async_write
    // needs it until it completes.
    bool keepAlive = response.keep_alive();
    _response = std::make_shared<http::response<http::string_body>>(std::move(response));
    _stream.expires_after(_state->options.idleTimeout);
    http::async_write(_stream, *_response, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t n) {
      self->onWrite(keepAlive, ec, n);
    });
  }

  void HttpSession::onWrite(bool keepAlive, beast::error_code ec, std::size_t) {
    _response.reset();
    // A server that is stopping closes each connection after its current answer.
    if(ec || !keepAlive || _state->stopping) {
      beast::error_code ignored;
      _stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      finish();
      return;
    }
    readRequest();
  }

  void HttpSession::close() { finish(); }

  // Idempotent; cancelling the timer and closing the stream abort pending operations, whose
  // handlers then stop at _finished.
  void HttpSession::finish() {
    if(_finished) return;
    _finished = true;
    if(_decisionTimer) _decisionTimer->cancel();
    _stream.close();
    _state->remove(this);
    _slot.release();
  }

} // namespace Corvane::Cs
