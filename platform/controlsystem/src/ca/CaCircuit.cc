/*
 * Serves one Channel Access client over an accepted TCP connection: it reads request messages,
 * dispatches them by command, keeps the client's channels and monitors, and answers through an
 * outbox. Control runs from readNext to onRead and processMessages, then to handle and the on*
 * handlers, which call send or queueUpdate; flushSoon and flush then start one socket write at a
 * time, and onWritten resumes both flushing and reading. The hub calls offer with new values, and
 * each subscription keeps only its latest one; takeUpdate encodes that value only when the outbox
 * gathers bytes for a write. The flags _reading, _writing, _closing, _sendingShutDown and
 * _finished are shared by every handler and make each step idempotent. A server-side close
 * flushes, half-closes and waits up to closeGrace for the client's EOF; every path ends in finish,
 * which runs only once.
 */
#include "ca/CaCircuit.h"

#include "Corvane/Cs/ca/CaDbr.h"

#include <Corvane/Logger.h>
#include <Corvane/WakeUpBatch.h>

#include <boost/asio/post.hpp>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Corvane::Cs {

  namespace net = boost::asio;
  using P = CaProtocol;

  namespace {
    // onTick runs at this period, so the stall, idle and close-grace deadlines are noticed up to a
    // second after they pass.
    constexpr std::chrono::seconds tickPeriod{1};
    /// how long a circuit closed in order waits for the client to close its side
    constexpr std::chrono::seconds closeGrace{5};
    /// Longest client or host name kept for the log.
    constexpr std::size_t maxNameBytes = 64;
    /// A flood of writes to a channel is summed up in the log once per period.
    constexpr std::chrono::seconds writeLogPeriod{5};
    /// Bytes gathered into one socket write when the client has taken everything sent before, and
    /// when it has not: then a reply waits behind few updates taken for the write.
    constexpr std::size_t manyGatherBytes = 1024 * 1024;
    constexpr std::size_t fewGatherBytes = 16 * 1024;
    /// Payloads up to this size are appended to the outbox's run of small messages.
    constexpr std::size_t smallMessageBytes = 4096;
    /// Unsent bytes the kernel holds for a circuit; beyond them the rest waits in the outbox.
    constexpr int kernelUnsentBytes = 16 * 1024;
    /// TCP keepalive: a peer silent for the first, then unanswered probes at the second, this often.
    constexpr int keepAliveIdleSeconds = 30;
    constexpr int keepAliveIntervalSeconds = 10;
    // With these values, and the Linux meaning of the options, a silent peer is given up after
    // about 30 + 3 × 10 = 60 seconds.
    constexpr int keepAliveProbes = 3;
  } // namespace

  // The reader is bounded by caMaxMessageBytes and draws large messages from the receive budget
  // shared by all circuits. _takeUpdate lets the outbox turn queued subscription ids into bytes at
  // gather time. Both timers use the socket's executor.
  CaCircuit::CaCircuit(net::ip::tcp::socket socket, std::shared_ptr<ServerState> state,
      std::shared_ptr<CaContext> context, ConnectionAdmission::Slot slot)
  : _socket(std::move(socket)),
    _state(std::move(state)),
    _context(std::move(context)),
    _slot(std::move(slot)),
    _reader(_state->options.caMaxMessageBytes, &_context->receiveBudget),
    _takeUpdate([this](std::uint32_t id) { return takeUpdate(id); }),
    _decisionTimer(_socket.get_executor()),
    _tick(_socket.get_executor()) {
    boost::system::error_code ec;
    // The peer may already be gone; then _remote stays empty, the address stays 0 and the client
    // never gets write access.
    auto endpoint = _socket.remote_endpoint(ec);
    std::uint32_t address = 0;
    if(!ec) {
      auto ip = endpoint.address();
      // A dual-stack listener reports IPv4 clients as ::ffff:a.b.c.d; converting them lets the
      // writer list match on the 32-bit address. A native IPv6 client keeps address 0.
      if(ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = net::ip::make_address_v4(net::ip::v4_mapped, ip.to_v6());
      if(ip.is_v4()) address = ip.to_v4().to_uint();
      _remote = ip.to_string() + ":" + std::to_string(endpoint.port());
    }
    _mayWrite = address != 0 && _context->writers.mayWrite(address);
    _writeLog = std::make_unique<CaWriteLog>(_remote, writeLogPeriod);
  }

  CaCircuit::~CaCircuit() = default;

  // Must run after the circuit is owned by a shared_ptr, since it uses shared_from_this. The
  // timestamps are set before the tick is armed so the first tick does not see the circuit as
  // idle. The eviction callback holds only a weak pointer and aborts the circuit if it still
  // exists. The slot stays idle until the first channel is created.
  void CaCircuit::start() {
    setSocketOptions();
    _lastReceived = _lastAcknowledged = Clock::now();
    _state->add(shared_from_this());
    _slot.setEviction([weak = weak_from_this()] {
      if(auto self = weak.lock()) self->finish(Ending::abort);
    });
    _slot.idle();
    armTick();
    readNext();
  }

  void CaCircuit::setSocketOptions() {
    boost::system::error_code ignored;
    _socket.set_option(net::ip::tcp::no_delay(true), ignored);
    _socket.set_option(net::socket_base::keep_alive(true), ignored);
    const int fd = _socket.native_handle();
    // TCP_NOTSENT_LOWAT makes writes complete only while the kernel holds at most 16 KiB unsent.
    // The rest stays in the outbox, where a newer value still replaces a queued update. Failures
    // are ignored; the circuit works without these options.
    for(auto [option, value] : {std::pair{TCP_NOTSENT_LOWAT, kernelUnsentBytes},
            std::pair{TCP_KEEPIDLE, keepAliveIdleSeconds}, std::pair{TCP_KEEPINTVL, keepAliveIntervalSeconds},
            std::pair{TCP_KEEPCNT, keepAliveProbes}}) {
      ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof(value));
    }
  }

  // The only place that starts a read. At most one read is outstanding (_reading), and none starts
  // once _finished is set.
  void CaCircuit::readNext() {
    if(_reading || _finished) return;
    if(_closing) {
      // after the FIN, what the client still sends is dropped until it closes its side
      if(!_sendingShutDown) return;
      // Bytes read while closing go into _readBuffer and are discarded. EOF means the client
      // closed its side, which is an orderly end.
      _reading = true;
      _socket.async_read_some(net::buffer(_readBuffer),
          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            self->_reading = false;
            if(self->_finished) return;
            if(ec) self->finish(ec == net::error::eof ? Ending::orderly : Ending::abort);
            else self->readNext();
          });
      return;
    }
    // a large message waits for room: the client waits in TCP's flow control meanwhile
    if(_waitingForRoom) return;
    // a client that does not take its answers gets no more of its requests answered until it does
    if(_outbox.bytes() > _state->options.caMaxUnsentBytes) return;
    // the requests that arrived while it did not come first
    if(!_needInput) {
      processMessages();
      return;
    }
    _reading = true;
    _socket.async_read_some(net::buffer(_readBuffer),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) { self->onRead(ec, bytes); });
  }

  // EOF ends the circuit in order; any other error aborts it.
  void CaCircuit::onRead(boost::system::error_code ec, std::size_t bytes) {
    _reading = false;
    if(_finished) return;
    if(ec) {
      finish(ec == net::error::eof ? Ending::orderly : Ending::abort);
      return;
    }
    // Data that arrives after closing began is not parsed; readNext takes its closing branch and
    // drains the socket instead.
    if(_closing) {
      readNext();
      return;
    }
    _lastReceived = Clock::now();
    _reader.append(std::string_view(_readBuffer.data(), bytes));
    // New bytes may complete a message, so the next read waits until the reader reports needMore
    // again.
    _needInput = false;
    processMessages();
  }

  void CaCircuit::processMessages() {
    {
      // the writes of one read wake each module that receives them once, when all are answered, not
      // once per write
      WakeUpBatch batch;
      // The outbox bound is checked before each message. A read full of requests stops when the
      // replies pass caMaxUnsentBytes; the rest stays in the reader, and readNext resumes it once
      // writes have drained the outbox.
      while(!_closing && !_finished && _outbox.bytes() <= _state->options.caMaxUnsentBytes) {
        auto result = _reader.next();
        if(result == CaMessageReader::Result::needMore) {
          _needInput = true;
          break;
        }
        if(result == CaMessageReader::Result::waitForRoom) {
          waitForRoom();
          break;
        }
        // Reset so the next message that has to wait for room is logged again.
        _roomWaitLogged = false;
        if(result == CaMessageReader::Result::tooLarge) {
          sendError(0, P::tooLarge, _reader.rawHeader(),
              "a message of " + std::to_string(_reader.header().payloadSize) +
                  " bytes is beyond the server's bound of " + std::to_string(_state->options.caMaxMessageBytes) +
                  " bytes; the circuit is closed");
          // Nothing more is parsed; flush sends this error and then, with the outbox empty,
          // half-closes the socket.
          _closing = true;
          break;
        }
        handle(_reader.header(), _reader.payload(), _reader.rawHeader());
      }
    }
    // Runs after the batch's scope ends, so the replies of the whole read go out in one gather.
    flush();
    readNext();
  }

  // The reader needs a share of the shared receive budget before it can take this message. The
  // callback holds a weak pointer, so a waiting circuit that closes is not kept alive, and
  // processMessages runs on this circuit's executor.
  void CaCircuit::waitForRoom() {
    _waitingForRoom = true;
    const auto& budget = _context->receiveBudget;
    // once per message, not at every try
    if(!_roomWaitLogged) {
      _roomWaitLogged = true;
      logger(Logger::Severity::info, "ChannelAccess")
          << "client " << _remote << " sends a message of " << _reader.largeBytes()
          << " bytes while the circuits hold " << budget.total() - budget.free() << " of " << budget.total()
          << " bytes of messages still arriving; it is read on once they have room";
    }
    _context->receiveBudget.wait([weak = weak_from_this()] {
      auto self = weak.lock();
      if(!self) return;
      // not inside the circuit that gave its share back
      net::post(self->_socket.get_executor(), [self] {
        self->_waitingForRoom = false;
        if(!self->_finished) self->processMessages();
      });
    });
  }

  // parameter1 and parameter2 carry ids whose meaning depends on the command; each handler reads
  // them itself.
  void CaCircuit::handle(const Header& header, std::string_view payload, std::string_view rawHeader) {
    switch(header.command) {
    case P::version:
      onVersion(header);
      return;
    case P::eventAdd:
      onEventAdd(header, payload, rawHeader);
      return;
    case P::eventCancel:
      onEventCancel(header, rawHeader);
      return;
    case P::write:
    case P::writeNotify:
      onWrite(header, payload, rawHeader);
      return;
    case P::search:
      onSearch(header, payload);
      return;
    case P::eventsOff:
      // Updates already queued are dropped and their queued flags cleared, but the pending values
      // stay, so eventsOn later sends the latest value of each monitor.
      _eventsOn = false;
      _outbox.dropUpdates();
      for(auto& [id, subscription] : _subscriptions) subscription.queued = false;
      return;
    case P::eventsOn:
      // A repeated eventsOn changes nothing and queues nothing twice.
      if(_eventsOn) return;
      _eventsOn = true;
      for(auto& [id, subscription] : _subscriptions) {
        if(subscription.hasPending) queueUpdate(id, subscription);
      }
      return;
    case P::clearChannel:
      onClearChannel(header, rawHeader);
      return;
    case P::readNotify:
      onReadNotify(header, rawHeader);
      return;
    case P::createChannel:
      onCreateChannel(header, payload);
      return;
    case P::echo:
      // Answered with an empty echo header.
      send(Header{P::echo});
      return;
    case P::clientName:
    case P::hostName:
      // what a client says of itself decides nothing
      return;
    // Accepted without any reply.
    case P::readSync:
    case P::snapshot:
    case P::build:
    case P::readBuild:
    case P::signal:
      return;
    default:
      // An unknown command is answered with an error that carries cid 0 and the request's header.
      sendError(0, P::noSupport, rawHeader, "command " + std::to_string(header.command) + " is not served");
      return;
    }
  }

  // The reply is sent once per circuit, however many VERSION messages arrive; the client's version
  // is not used.
  void CaCircuit::onVersion(const Header&) {
    if(_versionSent) return;
    _versionSent = true;
    send(Header{P::version, 0, 0, P::minorVersion});
  }

  void CaCircuit::onCreateChannel(const Header& header, std::string_view payload) {
    auto name = P::text(payload);
    auto id = _context->channels.idOf(name);
    // Both an unknown name and a full circuit are answered with createChannelFailed carrying the
    // client's id (parameter1); only the second case is logged.
    if(!id || _channels.size() >= _state->options.caMaxChannelsPerCircuit) {
      if(id) {
        logger(Logger::Severity::warning, "ChannelAccess")
            << "client " << _remote << " holds " << _channels.size()
            << " channels, the bound of a circuit: " << RequestError::excerpt(name) << " is refused";
      }
      send(Header{P::createChannelFailed, 0, 0, 0, header.parameter1, 0});
      return;
    }
    const auto& channel = _context->channels.at(*id);
    // Skips 0 and every sid still in use, so no sid is handed out twice while its channel is open.
    std::uint32_t sid = _nextSid++;
    while(_channels.count(sid) || sid == 0) sid = _nextSid++;
    _channels[sid] = Channel{header.parameter1, *id, {}};
    // The slot turns busy with the first channel and back to idle in onClearChannel when the last
    // one is cleared.
    _slot.busy();
    // a variable that a module or a device feeds is read-only for every client
    const bool writable = _mayWrite && channel.variable->isWritable() && channel.field == CaChannel::Field::none;
    // Write access needs all three: a permitted client address, a writable variable, and the
    // variable itself rather than one of its fields. The rights go out before the create reply.
    send(Header{P::accessRights, 0, 0, 0, header.parameter1, P::mayRead | (writable ? P::mayWrite : 0)});
    // The reply carries the native type and count, the client's id and the new sid.
    send(Header{P::createChannel, 0, channel.nativeType, channel.nativeCount, header.parameter1, sid});
  }

  // An unknown sid is answered with an error carrying cid 0, and the caller stops at the null
  // result.
  const CaCircuit::Channel* CaCircuit::channelOf(std::uint32_t sid, std::string_view rawHeader) {
    auto it = _channels.find(sid);
    if(it != _channels.end()) return &it->second;
    sendError(0, P::badChannelId, rawHeader, "no channel with server id " + std::to_string(sid) + " on this circuit");
    return nullptr;
  }

  void CaCircuit::onClearChannel(const Header& header, std::string_view rawHeader) {
    auto* channel = channelOf(header.parameter1, rawHeader);
    if(!channel) return;
    // A copy, because forget erases ids from channel->monitors while this loop runs.
    auto monitors = channel->monitors;
    for(auto id : monitors) forget(id);
    // Erased only after the forget calls, because forget looks up the channel by sid to clear the
    // variable and limit indexes.
    _channels.erase(header.parameter1);
    if(_channels.empty()) _slot.idle();
    send(Header{P::clearChannel, 0, 0, 0, header.parameter1, header.parameter2});
  }

  // parameter2 of the request is echoed so the client can match the reply; parameter1 of the reply
  // carries the status.
  void CaCircuit::onReadNotify(const Header& header, std::string_view rawHeader) {
    auto* channel = channelOf(header.parameter1, rawHeader);
    if(!channel) return;
    const auto& description = _context->channels.at(channel->id);
    Header reply{P::readNotify, 0, header.dataType, header.count, P::normal, header.parameter2};
    if(!CaDbr::isReadable(header.dataType)) {
      sendError(channel->cid, P::badType, rawHeader, "DBR type " + std::to_string(header.dataType) + " is not served");
      return;
    }
    std::string payload;
    auto value = description.value();
    // For example, a request for 10 elements of a 1-element channel gets badCount, a count of 1
    // and a zeroed payload of that size.
    if(header.count > description.nativeCount) {
      // zero-filled, of the native count: a count from the request could ask for gigabytes
      reply.parameter1 = P::badCount;
      reply.count = description.nativeCount;
      payload.assign(P::padded(CaDbr::structureSize(header.dataType, description.nativeCount)), '\0');
    }
    else if(!CaDbr::converts(description, value, header.dataType, header.count)) {
      // no value made up: zeros, and the status says why
      reply.parameter1 = P::noConversion;
      // A count of 0 asks for the current count, so the zeroed reply uses that.
      reply.count = header.count == 0 ? CaDbr::currentCount(description, value) : header.count;
      payload.assign(P::padded(CaDbr::structureSize(header.dataType, reply.count)), '\0');
    }
    else if(header.count != 0 && CaDbr::structureSize(header.dataType, header.count) <= smallMessageBytes) {
      // encoded where it is sent from: after its header in the outbox's run of small messages
      _outbox.append([&](std::string& out) {
        const std::size_t at = out.size();
        // A zeroed header is reserved first and written last, since count and payload size are
        // known only after encoding.
        out.append(P::headerSize, '\0');
        reply.count = CaDbr::encode(out, description, value, header.dataType, header.count);
        const std::size_t size = out.size() - at - P::headerSize;
        // The payload is padded to P::padded(size), and the header records the padded size.
        out.append(P::padded(size) - size, '\0');
        reply.payloadSize = static_cast<std::uint32_t>(P::padded(size));
        P::writeHeader(out.data() + at, reply);
      });
      flushSoon();
      return;
    }
    else {
      reply.count = CaDbr::encode(payload, description, value, header.dataType, header.count);
    }
    // A large or count-0 reply goes through send, which chooses between the small-message run and
    // a message of its own.
    send(reply, payload);
  }

  // parameter1 is the sid, parameter2 the client's monitor id. The checks run in order: channel,
  // type, count, payload length, mask, bound. Each refusal is sent as an error and nothing is
  // registered.
  void CaCircuit::onEventAdd(const Header& header, std::string_view payload, std::string_view rawHeader) {
    auto* channel = channelOf(header.parameter1, rawHeader);
    if(!channel) return;
    const auto& description = _context->channels.at(channel->id);
    if(!CaDbr::isReadable(header.dataType)) {
      sendError(channel->cid, P::badType, rawHeader, "DBR type " + std::to_string(header.dataType) + " is not served");
      return;
    }
    if(header.count > description.nativeCount) {
      sendError(channel->cid, P::badCount, rawHeader,
          std::to_string(header.count) + " elements asked of " + description.name + ", which has " +
              std::to_string(description.nativeCount));
      return;
    }
    if(payload.size() < 16) {
      sendError(channel->cid, P::addFailed, rawHeader, "a monitor request carries 16 bytes");
      return;
    }
    // The event mask is the 16-bit field at offset 12 of the 16-byte monitor payload.
    auto mask = P::get16(reinterpret_cast<const unsigned char*>(payload.data()) + 12);
    if((mask & (P::eventValue | P::eventLog | P::eventAlarm | P::eventProperty)) == 0) {
      sendError(channel->cid, P::badMask, rawHeader, "the event mask selects no event");
      return;
    }
    // A monitor id that is already in use is replaced. It is forgotten first so it is not counted
    // against the bound and its old registrations are removed, even when they are on another
    // channel.
    const bool known = _subscriptions.count(header.parameter2) > 0;
    if(!known && _subscriptions.size() >= _state->options.caMaxMonitorsPerCircuit) {
      sendError(channel->cid, P::addFailed, rawHeader,
          "this circuit holds " + std::to_string(_subscriptions.size()) + " monitors, its bound");
      return;
    }
    if(known) forget(header.parameter2);
    _channels[header.parameter1].monitors.push_back(header.parameter2);
    auto& subscription = _subscriptions[header.parameter2];
    subscription = Subscription();
    subscription.sid = header.parameter1;
    subscription.type = header.dataType;
    subscription.count = header.count;
    subscription.mask = mask;
    // a constant field (DESC, EGU, PREC, a fixed limit) has its first update only
    if(description.followed) {
      auto variable = description.variableIndex;
      followVariable(variable);
      _byVariable[variable].push_back(header.parameter2);
    }
    // limits that follow other variables: DBE_PROPERTY when one of them changes
    if(description.limits && description.field == CaChannel::Field::none) {
      for(auto bound : description.limits->boundingVariables()) {
        followVariable(bound);
        _byBound[bound].push_back(header.parameter2);
      }
    }
    // the current value at once, whatever the mask
    subscription.pending = description.value();
    subscription.hasPending = true;
    queueUpdate(header.parameter2, subscription);
  }

  void CaCircuit::onEventCancel(const Header& header, std::string_view rawHeader) {
    auto it = _subscriptions.find(header.parameter2);
    // The id must exist and belong to the sid given, so a client cannot cancel another channel's
    // monitor by id alone.
    if(it == _subscriptions.end() || it->second.sid != header.parameter1) {
      sendError(0, P::badMonitorId, rawHeader, "no monitor " + std::to_string(header.parameter2) + " on this circuit");
      return;
    }
    forget(header.parameter2);
    // The cancel is confirmed with an eventAdd header that has no payload and the same ids.
    send(Header{P::eventAdd, 0, header.dataType, header.count, header.parameter1, header.parameter2});
  }

  // Removes the subscription and its entries in _byBound and _byVariable. releaseVariable then
  // unsubscribes from the hub only when neither index still holds the variable. An unknown id is
  // ignored.
  void CaCircuit::forget(std::uint32_t subscriptionId) {
    auto it = _subscriptions.find(subscriptionId);
    if(it == _subscriptions.end()) return;
    auto channel = _channels.find(it->second.sid);
    _subscriptions.erase(it);
    if(channel == _channels.end()) return;
    std::erase(channel->second.monitors, subscriptionId);
    const auto& description = _context->channels.at(channel->second.id);
    if(description.limits && description.field == CaChannel::Field::none) {
      for(auto bound : description.limits->boundingVariables()) {
        auto ids = _byBound.find(bound);
        if(ids == _byBound.end()) continue;
        std::erase(ids->second, subscriptionId);
        if(ids->second.empty()) _byBound.erase(ids);
        releaseVariable(bound);
      }
    }
    auto variable = description.variableIndex;
    auto ids = _byVariable.find(variable);
    if(ids == _byVariable.end()) return;
    std::erase(ids->second, subscriptionId);
    if(!ids->second.empty()) return;
    _byVariable.erase(ids);
    releaseVariable(variable);
  }

  // The hub subscription exists once per variable per circuit, whether the variable is followed
  // for values, for limits or both.
  void CaCircuit::followVariable(std::size_t variable) {
    if(!_state->hub || _byVariable.count(variable) || _byBound.count(variable)) return;
    _state->hub->subscribe(variable, this);
  }

  // Must be called after the caller's ids have been erased from the indexes, or the variable still
  // looks in use.
  void CaCircuit::releaseVariable(std::size_t variable) {
    if(!_state->hub || _byVariable.count(variable) || _byBound.count(variable)) return;
    _state->hub->unsubscribe(variable, this);
  }

  // Called by the hub with a variable's new value. Limit subscriptions are marked first, then each
  // value subscription keeps only the newest value. flushSoon runs even when no value subscription
  // matched, because offerLimits may have queued updates.
  void CaCircuit::offer(std::size_t variableIndex, const SharedValue& value) {
    offerLimits(variableIndex);
    auto it = _byVariable.find(variableIndex);
    if(it == _byVariable.end()) {
      flushSoon();
      return;
    }
    for(auto id : it->second) {
      auto found = _subscriptions.find(id);
      if(found == _subscriptions.end()) continue;
      auto& subscription = found->second;
      // For example, three offers before the outbox takes the update count two skips and send one
      // update.
      if(subscription.hasPending) _state->updatesSkipped.fetch_add(1, std::memory_order_relaxed);
      subscription.pending = value;
      subscription.hasPending = true;
      queueUpdate(id, subscription);
    }
    flushSoon();
  }

  void CaCircuit::queueUpdate(std::uint32_t subscriptionId, Subscription& subscription) {
    // queued means the id already has a place in the outbox, so each subscription has at most one.
    // While events are off or the circuit is closing, the value still waits in pending.
    if(subscription.queued || !_eventsOn || _closing) return;
    subscription.queued = true;
    _outbox.pushUpdate(subscriptionId);
  }

  // Called by the outbox while gathering a write. queued is cleared first so a later offer queues
  // again. Returning nullopt leaves a place that comes to nothing, which consume(0) in flush
  // clears.
  std::optional<CaOutbox::Update> CaCircuit::takeUpdate(std::uint32_t subscriptionId) {
    auto it = _subscriptions.find(subscriptionId);
    if(it == _subscriptions.end()) return std::nullopt;
    auto& subscription = it->second;
    subscription.queued = false;
    if(!subscription.hasPending) return std::nullopt;
    auto value = std::move(subscription.pending);
    subscription.pending.reset();
    subscription.hasPending = false;
    auto channel = _channels.find(subscription.sid);
    if(channel == _channels.end()) return std::nullopt;
    const auto& description = _context->channels.at(channel->second.id);
    auto alarm = CaDbr::alarmOf(description, value);
    const bool first = subscription.lastAlarm.first < 0;
    // Value and log events are always set; the alarm event is added only when the severity/status
    // pair differs from the last one sent.
    std::uint16_t events = P::eventValue | P::eventLog | (alarm != subscription.lastAlarm ? P::eventAlarm : 0);
    // SEVR and STAT change with the alarm only
    if(description.showsAlarm() && alarm == subscription.lastAlarm) events = 0;
    if(subscription.propertyChanged) events |= P::eventProperty;
    subscription.propertyChanged = false;
    subscription.lastAlarm = alarm;
    // For example, a mask of eventAlarm with the value changed but the alarm unchanged gives
    // events value|log, which the mask clears: nothing is sent, but lastAlarm is still updated.
    if(!first && (events & subscription.mask) == 0) return std::nullopt;
    auto encoded = _context->encoded(channel->second.id, value, subscription.type, subscription.count);
    CaOutbox::Update update;
    P::appendHeader(update.head,
        Header{P::eventAdd, static_cast<std::uint32_t>(encoded.payload->size()), subscription.type, encoded.count,
            encoded.status, subscriptionId});
    update.payload = std::move(encoded.payload);
    _state->updatesSent.fetch_add(1, std::memory_order_relaxed);
    return update;
  }

  // Marks each monitor whose limits follow this variable. When no value is pending, the current
  // value is taken so that an update carrying the new limits still goes out.
  void CaCircuit::offerLimits(std::size_t boundingVariable) {
    auto it = _byBound.find(boundingVariable);
    if(it == _byBound.end()) return;
    for(auto id : it->second) {
      auto& subscription = _subscriptions[id];
      subscription.propertyChanged = true;
      // the value in force with the new limits, unless a newer value waits anyway
      if(!subscription.hasPending) {
        auto channel = _channels.find(subscription.sid);
        if(channel == _channels.end()) continue;
        subscription.pending = _context->channels.at(channel->second.id).value();
        subscription.hasPending = true;
      }
      queueUpdate(id, subscription);
    }
  }

  // Only a client that asked with doReply is told that a name is not found. A found name is
  // answered with the server's TCP port in dataType, 0xFFFFFFFF in parameter1, and the minor
  // version as payload.
  void CaCircuit::onSearch(const Header& header, std::string_view payload) {
    // name-server use: the same answer as over UDP, on this circuit
    auto name = P::text(payload);
    if(!_context->channels.find(name)) {
      if(header.dataType == P::doReply)
        send(Header{P::notFound, 0, P::doReply, header.count, header.parameter1, header.parameter2});
      return;
    }
    std::string minor;
    P::put16(minor, P::minorVersion);
    send(Header{P::search, 0, _context->tcpPort, 0, 0xFFFFFFFF, header.parameter2}, minor);
  }

  // Copies the request's header, zero-pads it if it is short, sets the command to WRITE and writes
  // cid big-endian into bytes 12 to 15: cid 0x01020304 becomes the bytes 01 02 03 04.
  std::string CaCircuit::asPlainWrite(std::string_view rawHeader, std::uint32_t cid) {
    // libca prints the text of an ERROR about a WRITE (with the channel's name); about a WRITE_NOTIFY,
    // whose own answer completed it, it would stay silent
    std::string header(rawHeader.substr(0, P::headerSize));
    header.resize(P::headerSize, '\0');
    P::set16(header, 0, P::write);
    header.replace(12, 4, std::string{static_cast<char>(cid >> 24), static_cast<char>(cid >> 16),
                              static_cast<char>(cid >> 8), static_cast<char>(cid)});
    return header;
  }

  // The error payload is the offending request's header, padded to headerSize, followed by the
  // shortened text and a terminating zero; cid and status go into the parameters.
  void CaCircuit::sendError(
      std::uint32_t cid, std::uint32_t status, std::string_view rawHeader, const std::string& text) {
    std::string payload(rawHeader.substr(0, P::headerSize));
    payload.resize(P::headerSize, '\0');
    payload += RequestError::excerpt(text, RequestError::maxMessageBytes);
    payload += '\0';
    send(Header{P::error, 0, 0, 0, cid, status}, payload);
  }

  void CaCircuit::send(const Header& header, std::string_view payload) {
    // After finish the outbox has been cleared, so any later reply is dropped.
    if(_finished) return;
    // Captures by reference and runs at once, inside append or into the local message.
    auto write = [&](std::string& out) {
      P::appendHeader(out,
          Header{header.command, static_cast<std::uint32_t>(P::padded(payload.size())), header.dataType,
              header.count, header.parameter1, header.parameter2});
      out.append(payload);
      out.append(P::padded(payload.size()) - payload.size(), '\0');
    };
    // Small payloads join the outbox's run of small messages. A larger one becomes a message of
    // its own, reserved with room for the extended header.
    if(payload.size() <= smallMessageBytes) {
      _outbox.append(write);
    }
    else {
      std::string message;
      message.reserve(P::extendedHeaderSize + P::padded(payload.size()));
      write(message);
      _outbox.push(std::move(message));
    }
    flushSoon();
  }

  // Every refusal calls refuse, which sends the error (for WRITE_NOTIFY with the header rewritten
  // as a plain WRITE), answers a WRITE_NOTIFY with the failing status, counts the refusal and logs
  // it.
  void CaCircuit::onWrite(const Header& header, std::string_view payload, std::string_view rawHeader) {
    auto* channel = channelOf(header.parameter1, rawHeader);
    if(!channel) return;
    const bool notify = header.command == P::writeNotify;
    const auto& description = _context->channels.at(channel->id);
    auto& variable = *description.variable;
    auto refuse = [&](std::uint32_t status, const std::string& text) {
      sendError(channel->cid, status, notify ? asPlainWrite(rawHeader, channel->cid) : std::string(rawHeader), text);
      if(notify) send(Header{P::writeNotify, 0, header.dataType, header.count, status, header.parameter2});
      _context->gate.countRefused();
      logWrite(description.name, "refused: " + text, true);
    };
    if(description.field != CaChannel::Field::none) {
      refuse(P::noWriteAccess, description.name + " is a read-only field of " + variable.path());
      return;
    }
    if(!_mayWrite) {
      refuse(P::noWriteAccess,
          _state->options.readOnly ? "the server is read-only"
                                   : "no write access from " + _remote + " (writers are named by --ca-writers)");
      return;
    }
    if(!CaDbr::isWritable(header.dataType)) {
      refuse(P::badType, "DBR type " + std::to_string(header.dataType) + " cannot be written (plain types 0..6 only)");
      return;
    }
    // A count of 0, a count above the native count, or a payload too small for the count is
    // refused.
    if(header.count == 0 || header.count > description.nativeCount ||
        !CaDbr::holds(header.dataType, header.count, payload.size())) {
      refuse(P::badCount,
          std::to_string(header.count) + " elements written to " + description.name + ", which has " +
              std::to_string(description.nativeCount) + ", in a payload of " + std::to_string(payload.size()) +
              " bytes");
      return;
    }
    if(_waitingWrites.size() >= _state->options.caMaxWaitingWrites) {
      refuse(P::putFailed, std::to_string(_waitingWrites.size()) + " writes of this circuit wait for their decision");
      return;
    }
    try {
      WriteGate::checkWritable(variable, variable.path());
    }
    catch(RequestError& e) {
      refuse(P::noWriteAccess, e.what());
      return;
    }
    try {
      auto value = CaDbr::decodeWrite(description, header.dataType, header.count, payload);
      auto write = _context->gate.write(variable, std::move(value), variable.path());
      // decided at once (nobody decides about the setting) and no earlier write waits: answered now
      if(_waitingWrites.empty() && write.isDecided()) {
        answerWrite(write, header, rawHeader, channel->cid, description.name, false);
        return;
      }
      // The copied raw header and deadline let pollDecisions answer this write later, after the
      // read buffer has moved on.
      _waitingWrites.push_back(WaitingWrite{std::move(write), header, std::string(rawHeader), channel->cid,
          description.name, Clock::now() + _state->options.caDecisionWait});
    }
    catch(RequestError& e) {
      refuse(P::putFailed, e.what());
      return;
    }
    // Answers whatever has since been decided and arms the decision timer while writes wait.
    pollDecisions();
  }

  // A still-pending outcome (deadline passed or shutting down) fails a WRITE_NOTIFY and only logs
  // a plain WRITE. A set-back that was not superseded fails both kinds of write with an error.
  // Every other outcome succeeds.
  void CaCircuit::answerWrite(const WriteGate::PendingWrite& write, const Header& request, std::string_view rawHeader,
      std::uint32_t cid, const std::string& name, bool shuttingDown) {
    const bool notify = request.command == P::writeNotify;
    auto outcome = write.outcome();
    if(outcome.decision == WriteGate::Decision::pending) {
      auto path = write.variable().path();
      std::string text = shuttingDown
          ? "accepted; the station is shutting down before the module that decides about " + path +
              " answered: its decision is not known"
          : "accepted; the module that decides about " + path + " has not answered within " +
              std::to_string(_state->options.caDecisionWait.count()) + " ms: the value in force follows on the channel";
      if(notify) {
        sendError(cid, P::putFailed, asPlainWrite(rawHeader, cid), text);
        send(Header{P::writeNotify, 0, request.dataType, request.count, P::putFailed, request.parameter2});
      }
      logWrite(name, "decision pending: " + text, true);
      return;
    }
    std::string inForce;
    // The value in force is rendered as JSON for the set-back text.
    if(outcome.inForce) ValueCodec::appendJson(inForce, write.variable().nElements(), outcome.inForce);
    auto reason = write.setBackReason();
    std::string setBack = "set back to " + RequestError::excerpt(inForce) + (reason.empty() ? "" : ": " + reason);
    // a module's refusal fails the write, with its reason, as a rule's refusal at the write does; a write that a
    // later one replaced before it was decided succeeded as far as its client is concerned (the later one is
    // what an IOC would have in force too)
    if(outcome.decision == WriteGate::Decision::setBack && !write.superseded()) {
      sendError(cid, P::putFailed, asPlainWrite(rawHeader, cid), write.variable().path() + ": " + setBack);
      if(notify) send(Header{P::writeNotify, 0, request.dataType, request.count, P::putFailed, request.parameter2});
      logWrite(name, setBack, true);
      return;
    }
    if(notify) send(Header{P::writeNotify, 0, request.dataType, request.count, P::normal, request.parameter2});
    logWrite(name, outcome.decision == WriteGate::Decision::taken ? "taken" : setBack);
  }

  // Each waiting write that is decided or past its deadline is answered and removed; the rest keep
  // waiting. While any wait, a single timer re-polls after ApiHandler::decisionPoll.
  void CaCircuit::pollDecisions() {
    const auto now = Clock::now();
    std::erase_if(_waitingWrites, [&](WaitingWrite& waiting) {
      if(!waiting.write.isDecided() && now < waiting.deadline) return false;
      answerWrite(waiting.write, waiting.request, waiting.rawHeader, waiting.cid, waiting.name, false);
      return true;
    });
    if(_waitingWrites.empty() || _decisionTimerArmed || _finished) return;
    _decisionTimerArmed = true;
    _decisionTimer.expires_after(ApiHandler::decisionPoll);
    _decisionTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      self->_decisionTimerArmed = false;
      // Once closing, close has already answered every waiting write.
      if(ec || self->_finished || self->_closing) return;
      self->pollDecisions();
    });
  }

  void CaCircuit::logWrite(const std::string& name, const std::string& outcome, bool refused) {
    _writeLog->note(name, outcome, refused, Clock::now());
  }

  // Many sends in one handler lead to one flush. Posting also lets the current handler finish
  // adding its replies first.
  void CaCircuit::flushSoon() {
    if(_flushPosted || _finished) return;
    _flushPosted = true;
    net::post(_socket.get_executor(), [self = shared_from_this()] {
      self->_flushPosted = false;
      self->flush();
    });
  }

  void CaCircuit::flush() {
    if(_writing || _finished) return;
    // 1 MiB is gathered when the kernel holds nothing unacknowledged, and 16 KiB otherwise, so a
    // reply is not queued behind a large batch for a slow client.
    const auto& buffers = _outbox.gather(clientKeepsUp() ? manyGatherBytes : fewGatherBytes, _takeUpdate);
    if(buffers.empty()) {
      _outbox.consume(0); // places of updates that came to nothing
      // With the outbox empty and the circuit closing, every reply has gone out, so the sending
      // side can be shut down.
      if(_closing) shutDownSending();
      return;
    }
    _writing = true;
    _writeStarted = Clock::now();
    // one system call: completes with what the kernel took at once, or, when it takes nothing now, with
    // what it takes once there is room
    _socket.async_write_some(buffers,
        [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) { self->onWritten(ec, bytes); });
  }

  // consume drops exactly the bytes the kernel took; the rest of a partial write is gathered again
  // by the next flush. readNext follows because the outbox may now be below its bound.
  void CaCircuit::onWritten(boost::system::error_code ec, std::size_t bytes) {
    _writing = false;
    if(_finished) return;
    if(ec) {
      finish(Ending::abort);
      return;
    }
    _bytesSent += bytes;
    _state->caSocketWrites.fetch_add(1, std::memory_order_relaxed);
    _state->caBytesWritten.fetch_add(bytes, std::memory_order_relaxed);
    _outbox.consume(bytes);
    flush();
    readNext();
  }

  // SIOCOUTQ gives the bytes in the send queue that the peer has not acknowledged yet. An error or
  // a negative value counts as 0.
  std::size_t CaCircuit::unacknowledgedBytes() {
    int bytes = 0;
    if(::ioctl(_socket.native_handle(), SIOCOUTQ, &bytes) != 0 || bytes < 0) return 0;
    return static_cast<std::size_t>(bytes);
  }

  bool CaCircuit::clientKeepsUp() { return unacknowledgedBytes() == 0; }

  // acknowledged = sent − outstanding, clamped at 0: with 5000 bytes sent and 1200 outstanding,
  // that is 3800. The result is true only when this passes the last value seen, and that progress
  // counts as activity against the idle timeout.
  bool CaCircuit::acknowledgedMore() {
    const std::uint64_t acknowledged = _bytesSent - std::min<std::uint64_t>(_bytesSent, unacknowledgedBytes());
    if(acknowledged <= _bytesAcknowledged) return false;
    _bytesAcknowledged = acknowledged;
    return true;
  }

  // Re-armed by onTick itself. The cancel in finish, or a finished circuit, ends the chain.
  void CaCircuit::armTick() {
    _tick.expires_after(tickPeriod);
    _tick.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if(!ec && !self->_finished) self->onTick();
    });
  }

  // Checked in order: the write log's summary, a write stalled past caStallTimeout, the
  // close-grace deadline, then idleness.
  void CaCircuit::onTick() {
    const auto now = Clock::now();
    _writeLog->flush(now);
    if(_writing && now - _writeStarted > _state->options.caStallTimeout) {
      logger(Logger::Severity::warning, "ChannelAccess")
          << "client " << _remote << " took nothing for " << _state->options.caStallTimeout.count()
          << " s; its circuit is closed";
      finish(Ending::abort);
      return;
    }
    // During the grace period only its deadline matters; the idle check does not apply.
    if(_sendingShutDown) {
      if(now > _closeDeadline) finish(Ending::abort);
      else armTick();
      return;
    }
    if(acknowledgedMore()) _lastAcknowledged = now;
    // A circuit is idle when it has neither received a byte nor had one acknowledged within
    // caIdleTimeout.
    if(now - std::max(_lastReceived, _lastAcknowledged) > _state->options.caIdleTimeout) {
      logger(Logger::Severity::info, "ChannelAccess")
          << "client " << _remote << " sent nothing and took nothing for " << _state->options.caIdleTimeout.count()
          << " s; its circuit is closed";
      finish(Ending::abort);
      return;
    }
    armTick();
  }

  // Closes from the server's side. Waiting writes are answered as shutting down, queued updates
  // are dropped (and queueUpdate adds none while closing), and flush sends the rest before
  // half-closing.
  void CaCircuit::close() {
    if(_finished) return;
    _closing = true;
    for(auto& waiting : _waitingWrites)
      answerWrite(waiting.write, waiting.request, waiting.rawHeader, waiting.cid, waiting.name, true);
    _waitingWrites.clear();
    _decisionTimer.cancel();
    _outbox.dropUpdates();
    flush();
  }

  // Each variable is unsubscribed from the hub once; a limit variable is skipped when it is also
  // followed for its value.
  void CaCircuit::releaseSubscriptions() {
    if(_state->hub) {
      for(auto& [variable, ids] : _byVariable) _state->hub->unsubscribe(variable, this);
      for(auto& [variable, ids] : _byBound)
        if(!_byVariable.count(variable)) _state->hub->unsubscribe(variable, this);
    }
    _byVariable.clear();
    _byBound.clear();
    _subscriptions.clear();
  }

  // Half-closes the socket and keeps reading until the client's EOF, or until onTick aborts after
  // closeGrace (5 s). A stopping server ends at once.
  void CaCircuit::shutDownSending() {
    if(_sendingShutDown || _finished) return;
    // a stopping server does not wait for its clients
    if(_state->stopping) {
      finish(Ending::orderly);
      return;
    }
    _sendingShutDown = true;
    _closeDeadline = Clock::now() + closeGrace;
    boost::system::error_code ignored;
    _socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    readNext();
  }

  // Runs once; every handler checks _finished and returns. Waiting writes get no answer, only a
  // log entry. Subscriptions, timers and the outbox are released, the slot is freed, and the
  // circuit is removed from the server state last.
  void CaCircuit::finish(Ending ending) {
    if(_finished) return;
    _finished = true;
    for(auto& waiting : _waitingWrites) logWrite(waiting.name, "decision not sent: the circuit closed first");
    _waitingWrites.clear();
    releaseSubscriptions();
    _reader.drop();
    _decisionTimer.cancel();
    _tick.cancel();
    boost::system::error_code ignored;
    // with linger {on, 0} the close resets the connection and drops what is still queued
    if(ending == Ending::abort) _socket.set_option(net::socket_base::linger(true, 0), ignored);
    else _socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    _socket.close(ignored);
    _outbox.clear();
    _slot.release();
    _state->remove(this);
  }

} // namespace Corvane::Cs
