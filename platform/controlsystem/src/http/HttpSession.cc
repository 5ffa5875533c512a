#include "http/HttpSession.h"

#include "Corvane/Cs/RequestError.h"
#include "Corvane/Cs/http/Url.h"

#include "http/StaticFiles.h"
#include "http/WebSocketSession.h"

#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

namespace Corvane::Cs {

  namespace beast = boost::beast;
  namespace http = beast::http;

  namespace {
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

  HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state)
  : _stream(std::move(socket)), _state(std::move(state)), _buffer(_state->options.maxHeaderBytes),
    _head(_state->options.maxHeaderBytes) {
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
    auto local = _stream.socket().local_endpoint(ec);
    if(!ec) _reachedAt = local.address();
    _stream.socket().set_option(boost::asio::ip::tcp::no_delay(true), ec);
  }

  std::string HttpSession::refusalMessage(ConnectionAdmission::Verdict verdict, bool webSocket) const {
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

  void HttpSession::start() {
    auto decision = _state->admission.admit(_address, _loopback);
    if(decision.verdict == ConnectionAdmission::Verdict::addressFull ||
        decision.verdict == ConnectionAdmission::Verdict::serverFull) {
      refuse(refusalMessage(decision.verdict, false));
      return;
    }
    _refusalUnlessToken = decision.unlessToken;
    _slot = std::move(decision.slot);
    _slot.setEviction([weak = weak_from_this()] {
      if(auto self = weak.lock()) self->finish();
    });
    _state->add(shared_from_this());
    readRequest();
  }

  void HttpSession::refuse(const std::string& message) {
    auto answer = HttpResponse::error(503, message);
    _response = std::make_shared<http::response<http::string_body>>(makeResponse(answer, 11, false));
    _stream.expires_after(std::chrono::seconds(5));
    http::async_write(_stream, *_response, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      self->_stream.close();
    });
  }

  void HttpSession::readRequest() {
    _parser.emplace();
    _head.reset();
    _parser->header_limit(static_cast<std::uint32_t>(_state->options.maxHeaderBytes));
    _parser->body_limit(_state->options.maxBodyBytes);
    _requestStarted = false;
    _headerDone = false;
    _slot.idle();
    _stream.expires_after(_slot.onProbation() ? ConnectionAdmission::probationTimeout : _state->options.idleTimeout);
    // bytes of a pipelined request may be there already
    if(_buffer.size() == 0) readSome();
    else {
      noteRequestStarted();
      parse();
    }
  }

  void HttpSession::noteRequestStarted() {
    if(_requestStarted) return;
    _requestStarted = true;
    using Duration = std::chrono::steady_clock::duration;
    auto deadline = std::chrono::duration_cast<Duration>(_state->options.requestHeadTimeout);
    if(_slot.onProbation()) deadline = std::min<Duration>(deadline, ConnectionAdmission::probationTimeout);
    _stream.expires_after(deadline);
  }

  void HttpSession::readSome() {
    auto room = _buffer.max_size() - _buffer.size();
    if(room == 0) {
      refuseOverflow();
      return;
    }
    constexpr std::size_t readSize = 16 * 1024;
    _stream.async_read_some(_buffer.prepare(std::min(room, readSize)),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onReadSome(ec, n); });
  }

  void HttpSession::onReadSome(beast::error_code ec, std::size_t bytes) {
    if(_finished) return;
    _buffer.commit(bytes);
    // the client left, or sent too little in time (the stream closed the socket then)
    if(ec) {
      finish();
      return;
    }
    _slot.active();
    noteRequestStarted();
    // a body keeps the connection as long as it moves
    if(_headerDone) _stream.expires_after(_state->options.idleTimeout);
    parse();
  }

  void HttpSession::parse() {
    if(!_headerDone) {
      std::size_t headLength = 0;
      try {
        headLength = _head.scan(std::string_view(static_cast<const char*>(_buffer.data().data()), _buffer.size()));
      }
      catch(RequestError& e) {
        refuseRequest(e.status(), e.what());
        return;
      }
      if(headLength == 0) {
        readSome();
        return;
      }
      // the parser gets the head whole, so that its bound is the whole head's
      if(!feedParser(headLength)) return;
      if(!_parser->is_header_done()) {
        refuseRequest(400, "malformed HTTP request: the head ended where the parser expected more");
        return;
      }
      _headerDone = true;
      if(!onHead()) return;
    }
    if(!feedParser(_buffer.size())) return;
    if(_parser->is_done()) {
      onRequest(_parser->release());
      return;
    }
    readSome();
  }

  bool HttpSession::feedParser(std::size_t bytes) {
    beast::error_code ec;
    try {
      while(bytes > 0 && !_parser->is_done()) {
        auto used = _parser->put(boost::asio::buffer(_buffer.data().data(), bytes), ec);
        _buffer.consume(used);
        bytes -= used;
        if(ec || used == 0) break;
      }
    }
    catch(std::exception& e) {
      // the parser's containers refuse what they cannot hold by exception
      refuseRequest(400, "malformed HTTP request: " + std::string(e.what()));
      return false;
    }
    if(ec == http::error::need_more) ec = {};
    if(ec == http::error::header_limit) {
      refuseRequest(431, "request head larger than " + std::to_string(_state->options.maxHeaderBytes) + " bytes");
      return false;
    }
    if(ec == http::error::body_limit) {
      refuseRequest(413, "request body larger than " + std::to_string(_state->options.maxBodyBytes) + " bytes");
      return false;
    }
    if(ec) {
      refuseRequest(400, "malformed HTTP request: " + ec.message());
      return false;
    }
    return true;
  }

  bool HttpSession::onHead() {
    auto& head = _parser->get();
    auto authorization = std::string(head[http::field::authorization]);
    try {
      RequestHead::checkFields(head);
      std::optional<std::string_view> host;
      auto text = [](boost::beast::string_view value) { return std::string_view(value.data(), value.size()); };
      if(auto field = head.find(http::field::host); field != head.end()) host = text(field->value());
      std::vector<std::string_view> origins;
      for(auto [field, end] = head.equal_range(http::field::origin); field != end; ++field) {
        origins.push_back(text(field->value()));
      }
      _state->origins.check(host, origins, _state->api->holdsToken(authorization), _reachedAt);
    }
    catch(RequestError& e) {
      refuseRequest(e.status(), e.what(), head.version());
      return false;
    }
    if(!_parser->is_done() && !_state->api->mayWrite(authorization) && !beast::websocket::is_upgrade(head)) {
      // a body is only ever written, and this client may not write: its request is answered
      // without the body, which is neither read nor held
      auto request = _parser->release();
      request.body().clear();
      request.keep_alive(false);
      onRequest(std::move(request));
      return false;
    }
    _stream.expires_after(_state->options.idleTimeout);
    return true;
  }

  void HttpSession::refuseOverflow() {
    auto limit = std::to_string(_buffer.max_size()) + " bytes";
    if(!_parser->is_header_done()) {
      refuseRequest(431, "request head larger than " + limit);
      return;
    }
    // in a chunked body: either a chunk's size line or, after the last chunk, the trailer
    std::string_view pending(static_cast<const char*>(_buffer.data().data()), _buffer.size());
    if(pending.starts_with("\r\n")) pending.remove_prefix(2);
    auto lineEnd = pending.find("\r\n");
    auto sizeEnd = std::min(pending.find_first_of("; \t\r"), pending.size());
    bool lastChunk = lineEnd != std::string_view::npos && sizeEnd > 0 &&
        pending.substr(0, sizeEnd).find_first_not_of('0') == std::string_view::npos;
    if(lastChunk) refuseRequest(431, "trailer of the chunked body larger than " + limit);
    else refuseRequest(400, "chunk size line (with its extensions) longer than " + limit);
  }

  void HttpSession::refuseRequest(int status, const std::string& message, unsigned version) {
    respond(makeResponse(HttpResponse::error(status, message), version, false));
  }

  void HttpSession::onRequest(http::request<http::string_body> request) {
    // answering: the slot is not given to another client meanwhile
    _slot.busy();
    if(_slot.onProbation()) {
      // only a client with the token may take a reserved connection
      bool withToken = _state->api->holdsToken(std::string(request[http::field::authorization]));
      if(!withToken || !_slot.confirm()) {
        auto verdict = withToken ? ConnectionAdmission::Verdict::serverFull : _refusalUnlessToken;
        refuseRequest(503, refusalMessage(verdict, false), request.version());
        return;
      }
    }
    if(beast::websocket::is_upgrade(request)) {
      std::string target(request.target());
      std::string path;
      try {
        auto [decoded, query] = Url::splitTarget(target);
        path = std::move(decoded);
        (void)Url::queryParameter(query, "maxRate"); // checked here: the session takes it as it is
      }
      catch(RequestError& e) {
        refuseRequest(e.status(), e.what(), request.version());
        return;
      }
      if(path != "/api/ws") {
        refuseRequest(404, "WebSocket connections are served at /api/ws only", request.version());
        return;
      }
      if(!isWellFormedWebSocketKey(std::string(request[http::field::sec_websocket_key]))) {
        refuseRequest(
            400, "malformed Sec-WebSocket-Key: the base64 form of 16 bytes is expected", request.version());
        return;
      }
      if(auto refusal = takeWebSocketSlot(_state->api->holdsToken(std::string(request[http::field::authorization])))) {
        refuseRequest(503, *refusal, request.version());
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
    try {
      answer = this->answer(request);
    }
    catch(std::exception& e) {
      // a fault of this server, not of the request: said, and the connection lives on
      answer = HttpResponse::error(500, std::string("internal error: ") + e.what());
    }
    if(answer.awaitDecision) {
      _awaited.emplace(AwaitedAnswer{std::move(answer), request.version(), request.keep_alive(),
          std::chrono::steady_clock::now() + ApiHandler::decisionWait});
      awaitDecision();
      return;
    }
    auto response = makeResponse(answer, request.version(), request.keep_alive());
    if(request.method() == http::verb::head) response.body().clear();
    respond(std::move(response));
  }

  HttpResponse HttpSession::answer(http::request<http::string_body>& request) {
    std::string target(request.target());
    if(ApiHandler::isApiTarget(target)) {
      HttpRequest parsed;
      parsed.method = std::string(request.method_string());
      parsed.target = target;
      parsed.authorization = std::string(request[http::field::authorization]);
      parsed.accept = std::string(request[http::field::accept]);
      parsed.contentType = std::string(request[http::field::content_type]);
      parsed.body = std::move(request.body());
      return _state->api->handle(parsed);
    }
    if(request.method() != http::verb::get && request.method() != http::verb::head) {
      return HttpResponse::error(405, "only GET is served outside /api/");
    }
    try {
      if(auto file = _state->files->get(Url::splitTarget(target).first)) return std::move(*file);
    }
    catch(RequestError& e) {
      return HttpResponse::error(e.status(), e.what());
    }
    return HttpResponse::error(404, "no such page: " + RequestError::excerpt(target));
  }

  void HttpSession::awaitDecision() {
    if(_finished || !_awaited) return;
    using Waiting = HttpResponse::Waiting;
    auto waiting = Waiting::on;
    if(_state->stopping) waiting = Waiting::shuttingDown;
    else if(std::chrono::steady_clock::now() >= _awaited->deadline) waiting = Waiting::boundPassed;
    if(auto answer = _awaited->pending.awaitDecision(waiting)) {
      auto awaited = std::move(*_awaited);
      _awaited.reset();
      if(_decisionTimer) _decisionTimer->cancel();
      // at shutdown the connection closes after the answer
      respond(makeResponse(*answer, awaited.version, awaited.keepAlive && !_state->stopping));
      return;
    }
    // the network thread serves the other connections meanwhile
    if(!_decisionTimer) _decisionTimer.emplace(_stream.get_executor());
    _decisionTimer->expires_after(ApiHandler::decisionPoll);
    _decisionTimer->async_wait([self = shared_from_this()](beast::error_code ec) {
      if(ec != boost::asio::error::operation_aborted) self->awaitDecision();
    });
  }

  void HttpSession::respond(http::response<http::string_body> response) {
    bool keepAlive = response.keep_alive();
    _response = std::make_shared<http::response<http::string_body>>(std::move(response));
    _stream.expires_after(_state->options.idleTimeout);
    // A client that stops reading the answer gets the connection reset when the write times out
    // (the stream closes the socket then): a FIN would wait behind the unsent rest, in the kernel,
    // with the client never told. Once the answer is written, closes are orderly again.
    beast::error_code ignored;
    _stream.socket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
    http::async_write(_stream, *_response, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t n) {
      self->onWrite(keepAlive, ec, n);
    });
  }

  void HttpSession::onWrite(bool keepAlive, beast::error_code ec, std::size_t) {
    _response.reset();
    if(ec) {
      finish();
      return;
    }
    beast::error_code ignored;
    _stream.socket().set_option(boost::asio::socket_base::linger(false, 0), ignored);
    if(_state->stopping) {
      finish();
      return;
    }
    if(!keepAlive) {
      linger();
      return;
    }
    readRequest();
  }

  void HttpSession::linger() {
    // A client refused in the middle of its request may still be sending: closing with its bytes
    // unread would reset the connection, and the reset can destroy the answer before the client
    // read it. So the answer is followed by the end of the stream, and what still comes is read
    // and dropped for a short while.
    beast::error_code ignored;
    _stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    _slot.idle();
    _stream.expires_after(lingerTimeout);
    discard();
  }

  void HttpSession::discard() {
    _buffer.clear();
    auto onRead = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if(self->_finished) return;
      if(ec) self->finish();
      else self->discard();
    };
    _stream.async_read_some(_buffer.prepare(_buffer.max_size()), std::move(onRead));
  }

  HttpSession::~HttpSession() {
    // a session whose handlers are destroyed unrun (the network thread stopped) is gone as well
    if(!_finished) _state->remove(this);
  }

  void HttpSession::close() {
    // the server is stopping: a waiting write gets its answer now, an answer on its way is sent
    // whole, and onWrite then closes the connection
    if(_awaited) awaitDecision();
    else if(!_response) finish();
  }

  void HttpSession::finish() {
    if(_finished) return;
    _finished = true;
    if(_decisionTimer) _decisionTimer->cancel();
    _stream.close();
    _state->remove(this);
    _slot.release();
  }

} // namespace Corvane::Cs
