/*
 * Runs one WebSocket client after its HTTP upgrade: start accepts it, then one read at a time
 * takes JSON messages that subscribe or unsubscribe paths resolved by the shared hub. Values reach
 * a subscription through offer, which keeps only the latest pending one. pump writes one message
 * at a time, queued control answers before updates, and holds a subscription back until its
 * minimum interval has passed, with a single timer over the _waiting entries. A close runs
 * closeWith, which drops every subscription and waits for any write in progress, then sendClose,
 * then finish, which releases the socket, the counters and the admission slot; _closing,
 * _closeSent and _finished let each step run once. Every asynchronous handler holds a shared_ptr
 * to the session, so the session lives until its last operation completes.
 */
#include "http/WebSocketSession.h"

#include "Corvane/Cs/Json.h"
#include "Corvane/Cs/ValueCodec.h"
#include "Corvane/Cs/http/Url.h"

#include <Corvane/Exception.h>
#include <Corvane/Logger.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace Corvane::Cs {

  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  namespace http = beast::http;

  namespace {
    /// Answers to a client's own messages waiting to be sent: a client that sends and does not
    /// read is dropped beyond these (in count, or in bytes: one answer may list many paths).
    constexpr std::size_t maxQueuedControlMessages = 256;
    // In sendControl the byte limit applies only when something is already queued, so a single
    // answer larger than 1 MiB is still accepted.
    constexpr std::size_t maxQueuedControlBytes = 1024 * 1024;

    // Zero, negative, NaN and infinite rates all give a zero interval, which pump treats as no
    // limit. Example: 4 per second gives 250 ms.
    std::chrono::steady_clock::duration intervalOfRate(double maxRate) {
      if(!(maxRate > 0) || !std::isfinite(maxRate)) return std::chrono::steady_clock::duration{0};
      return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / maxRate));
    }

    // A single string becomes a list of one; anything other than a string or an array of strings
    // is a 400.
    std::vector<std::string> pathList(const Json& value) {
      std::vector<std::string> paths;
      if(value.isString()) {
        paths.push_back(value.text());
        return paths;
      }
      if(!value.isArray()) throw RequestError(400, "a path or a list of paths is expected");
      for(auto& item : value.items()) {
        if(!item.isString()) throw RequestError(400, "paths must be strings");
        paths.push_back(item.text());
      }
      return paths;
    }

    /// `paths`, each checked: no name holds a control character (a NUL would cut the path short).
    std::vector<std::string> checkedPaths(std::vector<std::string> paths) {
      for(auto& path : paths) {
        if(RequestError::hasControl(path)) {
          throw RequestError(400, "malformed path: a control character (such as \\u0000) in " +
              RequestError::excerpt(path) + "; nothing changed");
        }
      }
      return paths;
    }

    /// The codes a close frame may carry: those RFC 6455 defines for it (1000-1003, 1007-1011),
    /// and the ranges for libraries and applications (3000-3999) and for private use (4000-4999).
    /// 1004-1006 and 1015 are reserved or never sent, 1012-1014 are registered for what servers
    /// and gateways say, other codes below 3000 are reserved, and no code from 5000 on is defined.
    bool isUsableCloseCode(std::uint16_t code) {
      return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
    }

    // Builds a JSON array of quoted strings; an empty list gives [].
    std::string quotedList(const std::vector<std::string>& items) {
      std::string out = "[";
      for(std::size_t i = 0; i < items.size(); ++i) {
        if(i) out += ',';
        Json::appendQuoted(out, items[i]);
      }
      return out + "]";
    }
  } // namespace

  // _id takes the state's counter before incrementing it, so every session of one state gets its
  // own number; both timers run on the stream's executor.
  WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, std::shared_ptr<ServerState> state, std::string remote,
      ConnectionAdmission::Slot slot)
  : _ws(std::move(stream)), _state(std::move(state)), _remote(std::move(remote)), _slot(std::move(slot)),
    _id(_state->nextSessionId++), _timer(_ws.get_executor()), _lifeTimer(_ws.get_executor()) {}

  WebSocketSession::~WebSocketSession() = default;

  void WebSocketSession::start(http::request<http::string_body> request) {
    // The URL's maxRate sets the interval used by every subscribe message that does not give its
    // own.
    auto query = Url::splitTarget(std::string(request.target())).second;
    auto rate = Url::queryParameter(query, "maxRate");
    if(!rate.empty()) {
      try {
        // std::stod throws invalid_argument or out_of_range, and either leaves _defaultInterval
        // unchanged. It also accepts a leading number, so "2x" reads as 2.
        _defaultInterval = intervalOfRate(std::stod(rate));
      }
      catch(std::exception&) {
      }
    }
    // The tcp_stream's own deadline is switched off; from here on the WebSocket timeouts set below
    // govern the connection.
    beast::get_lowest_layer(_ws).expires_never();
    // Every close of this socket resets the connection: the stream closes it itself when a
    // client stops reading (idle timeout, closing handshake timeout), and a FIN would then wait
    // behind what the client does not take, in the kernel, with the client never told. An orderly
    // close still ends cleanly: the stream closes only after the client's own close.
    boost::system::error_code ignored;
    beast::get_lowest_layer(_ws).socket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = _state->options.idleTimeout;
    timeouts.keep_alive_pings = true;
    _ws.set_option(timeouts);
    // A longer client message fails the read with an error, and onRead then ends the session.
    _ws.read_message_max(_state->options.maxClientMessageBytes);
    // Each message is sent as one frame.
    _ws.auto_fragment(false);
    // subscribed to nothing, the connection gives its slot to a new client that needs one
    _slot.setEviction([weak = weak_from_this()] {
      if(auto self = weak.lock()) {
        self->closeWith(websocket::close_reason(
            websocket::close_code::policy_error, "subscribed to nothing, closed to make room for another client"));
      }
    });
    // Only a close frame leads anywhere; the weak pointer keeps the callback from holding the
    // session alive.
    _ws.control_callback([weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if(kind != websocket::frame_type::close) return;
      if(auto self = weak.lock()) self->onCloseFrame();
    });
    // The session must already be owned by a shared_ptr here, since weak_from_this and
    // shared_from_this need it; the captured pointer keeps it alive through the handshake.
    _ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  void WebSocketSession::onAccept(beast::error_code ec) {
    // A handshake that completes while the server is stopping is treated like a failed one.
    if(ec || _state->stopping) {
      // a refused upgrade's answer is not cut off
      boost::system::error_code ignored;
      beast::get_lowest_layer(_ws).socket().set_option(boost::asio::socket_base::linger(false, 0), ignored);
      finish();
      return;
    }
    _accepted = true;
    // Counted only once accepted, and finish decrements only under the same condition, so the
    // count stays balanced.
    ++_state->webSocketClients;
    watchForNoSubscription();
    readNext();
  }

  void WebSocketSession::watchForNoSubscription() {
    // Setting a new expiry cancels any earlier wait on this timer, whose handler then sees
    // operation_aborted and returns.
    _lifeTimer.expires_after(_state->options.unsubscribedTimeout);
    _lifeTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
      // The handler rechecks, because a subscription may have been added since the timer was armed
      // without the wait being cancelled.
      if(ec == boost::asio::error::operation_aborted || self->_finished || self->_closing) return;
      if(!self->_subscriptions.empty()) return;
      auto seconds = std::chrono::duration<double>(self->_state->options.unsubscribedTimeout).count();
      char text[64];
      // %g prints the seconds without trailing zeros, for example "nothing subscribed for 30 s".
      std::snprintf(text, sizeof(text), "nothing subscribed for %g s", seconds);
      self->closeWith(websocket::close_reason(websocket::close_code::policy_error, text));
    });
  }

  void WebSocketSession::readNext() {
    _ws.async_read(_readBuffer, [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
      self->onRead(ec, bytes);
    });
  }

  void WebSocketSession::onRead(beast::error_code ec, std::size_t) {
    // A read timeout is logged as a stalled client before the session ends with the error below.
    if(ec == beast::error::timeout && !_finished) dropStalled("it answered nothing within the idle timeout");
    if(ec) {
      finish();
      return;
    }
    if(_finished) return;
    // Reading continues while closing so that the client's close frame is still read.
    if(_closing) {
      // what arrives before the client's close frame is read and left unanswered
      _readBuffer.consume(_readBuffer.size());
      readNext();
      return;
    }
    std::string text = beast::buffers_to_string(_readBuffer.data());
    _readBuffer.consume(_readBuffer.size());
    // A binary message gets an error answer; the connection stays open.
    if(!_ws.got_text()) sendError("client messages are JSON text");
    else handleMessage(text);
    // Only one read is outstanding at a time; the next starts once this message has been handled.
    if(!_finished) readNext();
  }

  void WebSocketSession::handleMessage(const std::string& text) {
    try {
      Json message;
      try {
        // The parser's runtime_error becomes a 400, so its text goes back to the client as an
        // error message.
        message = Json::parse(text);
      }
      catch(runtime_error& e) {
        throw RequestError(400, e.what());
      }
      if(!message.isObject()) throw RequestError(400, "a JSON object is expected");
      Clock::duration interval = _defaultInterval;
      // A maxRate in the message applies only to this message's subscribe and replaces the URL's;
      // 0 means no limit, and a missing, non-numeric or negative value is a 400.
      if(auto* rate = message.find("maxRate")) {
        auto value = rate->asDouble();
        if(!rate->isNumber() || !value || *value < 0) throw RequestError(400, "maxRate must be a number >= 0");
        interval = *value > 0 ? intervalOfRate(*value) : Clock::duration{0};
      }
      bool known = false;
      // One message may hold both keys: subscribe is handled first, and each sends its own answer.
      // An error in subscribe skips the unsubscribe.
      if(auto* paths = message.find("subscribe")) {
        known = true;
        subscribe(checkedPaths(pathList(*paths)), interval);
      }
      if(auto* paths = message.find("unsubscribe")) {
        known = true;
        unsubscribe(checkedPaths(pathList(*paths)));
      }
      if(!known) throw RequestError(400, "unknown message: expected \"subscribe\" or \"unsubscribe\"");
    }
    catch(RequestError& e) {
      sendError(e.what());
    }
    catch(std::exception& e) {
      // a fault of this server, not of the message: said, and the connection lives on
      sendError(std::string("internal error: ") + e.what());
    }
  }

  // All or nothing: a path that resolves to no variable, or going over the limit, refuses the
  // whole request before any subscription changes. A path may resolve to several variables.
  void WebSocketSession::subscribe(const std::vector<std::string>& paths, Clock::duration minInterval) {
    auto& hub = *_state->hub;
    std::vector<std::size_t> indices;
    std::vector<std::string> unknown;
    for(auto& path : paths) {
      auto found = hub.resolve(path);
      if(found.empty()) unknown.push_back(path);
      indices.insert(indices.end(), found.begin(), found.end());
    }
    if(!unknown.empty()) {
      // a client's own input goes back shortened
      constexpr std::size_t named = 8;
      std::vector<std::string> shown;
      for(std::size_t i = 0; i < unknown.size() && i < named; ++i) shown.push_back(RequestError::excerpt(unknown[i]));
      auto more = unknown.size() > named ? " and " + std::to_string(unknown.size() - named) + " more" : std::string();
      throw RequestError(404, "no variable or directory at " + quotedList(shown) + more + "; nothing subscribed");
    }
    std::size_t added = 0;
    // Each index not already subscribed counts once. Example: with 95 subscriptions, a limit of
    // 100 and 10 new indices, 105 exceeds 100 and nothing is subscribed.
    for(auto index : indices) added += _subscriptions.count(index) ? 0 : 1;
    if(_subscriptions.size() + added > _state->options.maxSubscriptionsPerClient) {
      throw RequestError(400, "subscribing " + std::to_string(added) + " more variables would exceed the limit of " +
          std::to_string(_state->options.maxSubscriptionsPerClient) + " per client; nothing subscribed");
    }
    std::vector<std::string> subscribed;
    for(auto index : indices) {
      // operator[] keeps an existing subscription and only replaces its interval, so its pending
      // value and last sequence carry over.
      auto& subscription = _subscriptions[index];
      subscription.minInterval = minInterval;
      hub.subscribe(index, this);
      subscribed.push_back(hub.variable(index).path());
    }
    if(!indices.empty()) {
      // A session with a subscription stops the unsubscribed timer, and its slot is marked busy,
      // so it is not evicted for a new client.
      _lifeTimer.cancel();
      _slot.busy();
    }
    // The answer is queued before the current values are offered, and pump writes queued control
    // messages first, so the client sees "subscribed" before any of their updates.
    sendControl("{\"type\":\"subscribed\",\"paths\":" + quotedList(subscribed) + "}");
    // every subscriber starts with the current value
    for(auto index : indices) {
      if(auto value = hub.variable(index).latestValue()) offer(index, value);
    }
  }

  void WebSocketSession::unsubscribe(const std::vector<std::string>& paths) {
    auto& hub = *_state->hub;
    std::vector<std::string> removed;
    for(auto& path : paths) {
      // Paths that resolve to nothing, or that are not subscribed, are passed over silently; the
      // answer lists only what was removed.
      for(auto index : hub.resolve(path)) {
        if(!_subscriptions.erase(index)) continue;
        hub.unsubscribe(index, this);
        removed.push_back(hub.variable(index).path());
      }
    }
    // Only the call that removes the last subscription restarts the unsubscribed timer and marks
    // the slot idle.
    if(_subscriptions.empty() && !removed.empty()) {
      watchForNoSubscription();
      _slot.idle();
    }
    sendControl("{\"type\":\"unsubscribed\",\"paths\":" + quotedList(removed) + "}");
  }

  void WebSocketSession::sendError(const std::string& message) {
    std::string text = "{\"type\":\"error\",\"message\":";
    // The message is cut to maxMessageBytes before quoting.
    Json::appendQuoted(text, RequestError::excerpt(message, RequestError::maxMessageBytes));
    sendControl(text + "}");
  }

  void WebSocketSession::sendControl(std::string message) {
    // Nothing is queued once closing has begun; releaseSubscriptions has already emptied the
    // queue.
    if(_finished || _closing) return;
    bool tooMany = _control.size() >= maxQueuedControlMessages;
    bool tooLarge = !_control.empty() && _controlBytes + message.size() > maxQueuedControlBytes;
    if(tooMany || tooLarge) {
      dropStalled("it sends requests but does not read the answers");
      return;
    }
    _controlBytes += message.size();
    _control.push_back(std::move(message));
    pump();
  }

  // Only the latest value waits per subscription: a pending value that is replaced before being
  // sent counts as overwritten. An index enters _ready at most once, and not while it waits for
  // its interval, since onTimer queues it then.
  void WebSocketSession::offer(std::size_t index, const SharedValue& value) {
    auto it = _subscriptions.find(index);
    if(it == _subscriptions.end() || _finished || _closing) return;
    auto& subscription = it->second;
    if(subscription.pending) ++_overwritten;
    subscription.pending = value;
    if(!subscription.inReady && !subscription.waiting) {
      subscription.inReady = true;
      _ready.push_back(index);
    }
    pump();
  }

  void WebSocketSession::pump() {
    // One write at a time, and none before the handshake completes; onWrite calls pump again when
    // the write ends.
    if(_writing || _finished || _closing || !_accepted) return;
    if(!_control.empty()) {
      _writing = true;
      _outText = std::move(_control.front());
      _control.pop_front();
      _controlBytes -= _outText.size();
      _ws.text(true);
      _ws.async_write(boost::asio::buffer(_outText), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->onWrite(ec, n);
      });
      return;
    }
    auto now = Clock::now();
    // Indices of subscriptions that are gone, or that have no pending value, are dropped. One
    // still inside its interval moves to _waiting. The first sendable one is written, and the loop
    // stops there.
    while(!_ready.empty()) {
      auto index = _ready.front();
      _ready.pop_front();
      auto it = _subscriptions.find(index);
      if(it == _subscriptions.end()) continue;
      auto& subscription = it->second;
      subscription.inReady = false;
      if(!subscription.pending) continue;
      // nextAllowed is set when an update is sent. Example: with 250 ms, a value sent at t = 0 and
      // a new one at t = 100 ms, the new one waits until t = 250 ms.
      if(subscription.minInterval.count() > 0 && now < subscription.nextAllowed) {
        subscription.waiting = true;
        _waiting.emplace(subscription.nextAllowed, index);
        armTimer();
        continue;
      }
      sendUpdate(index, subscription);
      return;
    }
  }

  void WebSocketSession::sendUpdate(std::size_t index, Subscription& subscription) {
    auto& variable = _state->hub->variable(index);
    auto type = variable.type();
    // _inFlight holds the value during the write, so the element bytes that a binary message
    // points into stay alive until onWrite.
    _inFlight = std::move(subscription.pending);
    subscription.pending.reset();
    auto sequence = ValueCodec::sequenceOf(_inFlight);
    std::uint64_t skipped = 0;
    // Sequence 0 as the last sent means nothing has been sent yet, so the first update reports 0
    // skipped. Example: last 7, now 10 gives 2 skipped.
    if(subscription.lastSentSequence != 0 && sequence > subscription.lastSentSequence + 1) {
      skipped = sequence - subscription.lastSentSequence - 1;
    }
    subscription.lastSentSequence = sequence;
    subscription.nextAllowed = Clock::now() + subscription.minInterval;
    _sent += 1;
    _skipped += skipped;
    _state->updatesSent.fetch_add(1, std::memory_order_relaxed);
    _state->updatesSkipped.fetch_add(skipped, std::memory_order_relaxed);

    _writing = true;
    auto handler = [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onWrite(ec, n); };
    // Only variables whose element count is not 1, and whose type has a binary form, go out as
    // binary; all others are JSON text.
    bool binary = variable.nElements() != 1 && ValueCodec::hasBinaryForm(type);
    std::string header = "{\"type\":\"update\",\"path\":";
    Json::appendQuoted(header, variable.path());
    if(!binary) {
      header += ",\"value\":";
      ValueCodec::appendJson(header, variable.nElements(), _inFlight, ValueCodec::nanFormOf(variable));
      header += ',';
      ValueCodec::appendStamp(header, _inFlight);
      header += ",\"skipped\":" + std::to_string(skipped) + "}";
      _outText = std::move(header);
      // The text already holds the value, so the value is released at once.
      _inFlight.reset();
      _ws.text(true);
      _ws.async_write(boost::asio::buffer(_outText), std::move(handler));
      return;
    }
    header += ",\"dataType\":\"";
    header += dataTypeName(type);
    header += "\",\"nElements\":" + std::to_string(variable.nElements()) + ",";
    ValueCodec::appendStamp(header, _inFlight);
    header += ",\"skipped\":" + std::to_string(skipped) + "}";
    // pad so that the elements start 8-byte aligned in the message
    header.append((8 - (4 + header.size()) % 8) % 8, ' ');
    auto length = static_cast<std::uint32_t>(header.size());
    _outHeader.assign(4, '\0');
    // Little-endian length of the header with its padding, not counting these 4 bytes.
    for(int i = 0; i < 4; ++i) _outHeader[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    _outHeader += header;
    auto bytes = ValueCodec::rawBytes(_inFlight);
    // The header and the element bytes go out as one message from two buffers, without copying the
    // elements.
    std::array<boost::asio::const_buffer, 2> buffers{
        boost::asio::buffer(_outHeader), boost::asio::const_buffer(bytes.data(), bytes.size())};
    _ws.binary(true);
    _ws.async_write(buffers, std::move(handler));
  }

  void WebSocketSession::onWrite(beast::error_code ec, std::size_t) {
    _writing = false;
    _inFlight.reset();
    if(ec) {
      finish();
      return;
    }
    // While closing, the close frame goes out once the message being written is done.
    if(_closing) sendClose();
    else pump();
  }

  // One timer serves all waiting subscriptions and is set for the earliest deadline. _timerAt
  // records that deadline, so a later one does not re-arm it, while an earlier one moves it and
  // aborts the previous wait.
  void WebSocketSession::armTimer() {
    if(_waiting.empty()) return;
    auto next = _waiting.begin()->first;
    if(next >= _timerAt) return;
    _timerAt = next;
    _timer.expires_at(next);
    _timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if(ec == boost::asio::error::operation_aborted) return;
      self->onTimer();
    });
  }

  void WebSocketSession::onTimer() {
    // No deadline is pending now, so the next armTimer sets the timer again.
    _timerAt = Clock::time_point::max();
    if(_finished) return;
    auto now = Clock::now();
    // _waiting is ordered by deadline, so all entries that are due sit at its front.
    while(!_waiting.empty() && _waiting.begin()->first <= now) {
      auto index = _waiting.begin()->second;
      _waiting.erase(_waiting.begin());
      auto it = _subscriptions.find(index);
      if(it == _subscriptions.end()) continue;
      it->second.waiting = false;
      if(it->second.pending && !it->second.inReady) {
        it->second.inReady = true;
        _ready.push_back(index);
      }
    }
    armTimer();
    pump();
  }

  // Shutdown gives 1001 going away; any other close from outside is treated as a client that does
  // not read.
  void WebSocketSession::close() {
    if(_state->stopping) closeWith(websocket::close_reason(websocket::close_code::going_away, "server shutting down"));
    else closeWith(websocket::close_reason(websocket::close_code::policy_error, "the server's answers are not read"));
  }

  // Before the handshake there is no WebSocket to close, so the socket is dropped at once.
  // Otherwise closeTimeout bounds the whole closing handshake, after which finish ends the
  // session.
  void WebSocketSession::closeWith(websocket::close_reason reason) {
    if(_finished || _closing) return;
    if(!_accepted) {
      finish();
      return;
    }
    _closing = true;
    _closeReason = std::move(reason);
    releaseSubscriptions();
    _lifeTimer.expires_after(closeTimeout);
    _lifeTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if(ec != boost::asio::error::operation_aborted) self->finish();
    });
    // a message being written goes out whole first (onWrite then sends the close frame)
    if(!_writing) sendClose();
  }

  void WebSocketSession::onCloseFrame() {
    auto code = _ws.reason().code;
    // A close frame without a code, or with a usable one, is left to the stream's own echo.
    if(code == websocket::close_code::none || isUsableCloseCode(code) || _finished || _closeSent) return;
    // The reading operation echoes the client's code once it may write; a close frame handed
    // over now is sent before that (and the echo is then left out), also behind a message being
    // written. So a code outside those for use is answered as the RFC says: 1002.
    websocket::close_reason reason(websocket::close_code::protocol_error,
        "close code " + std::to_string(code) + " is not one for use in a close frame");
    // Already closing: only the reason changes, and sendClose does nothing if a close frame has
    // already gone out.
    if(_closing) _closeReason = std::move(reason);
    else closeWith(std::move(reason));
    sendClose();
  }

  // The timeouts are swapped for closing: handshake_timeout bounds the wait for the client's
  // close, idle detection and pings stop, and finish follows whether or not the close succeeds.
  void WebSocketSession::sendClose() {
    if(_closeSent || _finished) return;
    _closeSent = true;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = closeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    _ws.set_option(timeouts);
    _ws.async_close(_closeReason, [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  // Called both when closing starts and at finish. The hub is unsubscribed only while the state
  // still has one. Clearing the queues and cancelling the timer means nothing more goes out.
  void WebSocketSession::releaseSubscriptions() {
    if(_state->hub) {
      for(auto& [index, subscription] : _subscriptions) _state->hub->unsubscribe(index, this);
    }
    _subscriptions.clear();
    _ready.clear();
    _waiting.clear();
    _control.clear();
    _controlBytes = 0;
    _timer.cancel();
  }

  void WebSocketSession::dropStalled(const std::string& why) {
    // what the client loses: its subscriptions and the updates not yet sent to it
    std::uint64_t covered = 0;
    auto& limit = _state->droppedClientLog;
    // noteAndCheck limits how often this is logged; covered includes this client, so covered - 1
    // others were dropped without a line.
    if(limit.noteAndCheck(std::chrono::steady_clock::now(), covered)) {
      logger(Logger::Severity::warning, "WebSocket")
          << "client " << _remote << " (#" << _id << ") dropped: " << why << "; its " << _subscriptions.size()
          << " subscriptions and " << (_ready.size() + _waiting.size()) << " unsent updates are lost"
          << (covered > 1 ? " (" + std::to_string(covered - 1) + " more clients dropped since the last line)" : "");
    }
    else if(!_state->droppedClientReportPending) {
      // the clients held back are reported a second later, even if no other client stalls
      _state->droppedClientReportPending = true;
      // The timer is captured in its own handler, which keeps it alive until it fires; the handler
      // holds the state, not the session.
      auto timer = std::make_shared<boost::asio::steady_timer>(_ws.get_executor(), std::chrono::seconds(1));
      timer->async_wait([timer, state = _state](beast::error_code ec) {
        state->droppedClientReportPending = false;
        std::uint64_t held = 0;
        if(ec || !state->droppedClientLog.due(std::chrono::steady_clock::now(), held)) return;
        logger(Logger::Severity::warning, "WebSocket") << held << " more clients dropped for not reading";
      });
    }
    closeWith(websocket::close_reason(websocket::close_code::policy_error, "the server's answers are not read"));
  }

  // Runs once. Closing the socket makes every pending operation complete with an error, and their
  // handlers then reach finish again and return. The life timer is cancelled, including the close
  // timeout.
  void WebSocketSession::finish() {
    if(_finished) return;
    _finished = true;
    releaseSubscriptions();
    _lifeTimer.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(_ws).socket().close(ec);
    _state->remove(this);
    if(_accepted) --_state->webSocketClients;
    _slot.release();
  }

  // Appends one JSON object of this session's counters; pending counts the ready and waiting
  // entries.
  void WebSocketSession::describe(std::string& out) const {
    out += "{\"id\":" + std::to_string(_id) + ",\"remote\":";
    Json::appendQuoted(out, _remote);
    out += ",\"subscriptions\":" + std::to_string(_subscriptions.size()) + ",\"sent\":" + std::to_string(_sent) +
        ",\"skipped\":" + std::to_string(_skipped) + ",\"overwritten\":" + std::to_string(_overwritten) +
        ",\"pending\":" + std::to_string(_ready.size() + _waiting.size()) + "}";
  }

} // namespace Corvane::Cs
