// One Channel Access client connection (a circuit): its channels, monitors and writes.
//
// Requests are framed by CaMessageReader and answered in order. Replies and monitor updates go out
// in the order they were made (CaOutbox), as an IOC sends them: a reply never waits behind updates
// made after it. Monitors (EVENT_ADD) keep one latest-value slot each: a new version of the variable
// replaces an unsent one where it waits, so a slow client only skips intermediate values and the
// circuit's memory stays bounded; updates are sent while the client has not said EVENTS_OFF (after
// EVENTS_ON the newest of each follows).
//
// Sending: the socket has TCP_NODELAY, and what is queued goes out in one gathered write per wake-up
// (after the requests of one read are answered, after the updates of one batch are offered). The
// kernel keeps little unsent (TCP_NOTSENT_LOWAT), so what waits for a slow client waits here, in
// order, where newer values still replace older ones: a reply is sent after at most the bytes
// already on their way. Answers queue up to ServerOptions::caMaxUnsentBytes; beyond that the circuit
// reads no more requests until the client takes some.
//
// Receiving: a large message still arriving (a write of a long array) takes its bytes from the
// server's CaReceiveBudget; while there is no room the circuit reads no more (its client waits in
// TCP's flow control) and goes on once other circuits' messages are done (see CaMessageReader).
//
// Ending: a client that takes nothing of what waits for caStallTimeout is closed. A circuit on
// which nothing moves for caIdleTimeout (no message from the client, and nothing of ours that it
// acknowledged) is closed: a client that only monitors sends nothing while it receives updates, and
// is not idle. A dead peer with nothing to be sent is found by TCP keepalive. A circuit whose message
// breaks the size bound is closed after an ERROR with ECA_TOLARGE. Unknown ids and commands are
// answered with ERROR and the circuit stays.
//
// A circuit that ends on a bound (stall, idle, eviction, a broken connection) is aborted: the
// socket is reset, so that the client sees the end at once and the kernel drops what is still
// queued for it (a FIN would wait behind what the client does not take). A circuit that closes in
// order (after the ERROR of a too large message, at shutdown) sends what is queued, then its FIN,
// and waits up to a few seconds for the client to close its side before it resets.
//
// Writes go through the server's WriteGate. WRITE_NOTIFY is answered once the decision is known
// (ECA_NORMAL where the value was taken or set back; a monitor then shows the value in force),
// with ECA_PUTFAIL where it was refused, after an ERROR message naming the rule (the ERROR quotes the
// request as a WRITE: libca prints the text of those, not of a WRITE_NOTIFY's; it comes first so
// that a client that ends on the reply has printed it), ECA_NOWTACCESS without the right. A
// decision still unknown after caDecisionWait, or at shutdown, is answered ECA_PUTFAIL after an
// ERROR message saying that the write was accepted but its decision is not known. Writes are
// logged with the client's address and their outcome, a flood in a bounded number of lines
// (CaWriteLog).
//
// Network thread only.
#pragma once

#include "Corvane/Cs/WriteGate.h"
#include "Corvane/Cs/ca/CaMessageReader.h"

#include "ServerState.h"
#include "UpdateHub.h"
#include "ca/CaContext.h"
#include "ca/CaOutbox.h"
#include "ca/CaWriteLog.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane::Cs {

  class CaCircuit : public Session, public Subscriber, public std::enable_shared_from_this<CaCircuit> {
   public:
    CaCircuit(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state,
        std::shared_ptr<CaContext> context, ConnectionAdmission::Slot slot);
    ~CaCircuit() override;

    void start();
    void offer(std::size_t variableIndex, const SharedValue& value) override;
    /// At shutdown: answers the writes that wait, sends what is queued (bounded by the server's stop),
    /// then closes.
    void close() override;
    void describe(std::string&) const override {}

   private:
    using Clock = std::chrono::steady_clock;
    using Header = CaProtocol::Header;

    struct Channel {
      std::uint32_t cid{0};
      std::size_t id{0}; ///< in the channel map
      std::vector<std::uint32_t> monitors; ///< subscription ids
    };
    struct Subscription {
      std::uint32_t sid{0};
      std::uint16_t type{0};
      std::uint32_t count{0};
      std::uint16_t mask{0};
      SharedValue pending; ///< newest value not sent yet
      bool hasPending{false};
      bool queued{false}; ///< its place waits in the outbox
      /// the channel's limits changed since the last update (DBE_PROPERTY)
      bool propertyChanged{false};
      std::pair<std::int16_t, std::int16_t> lastAlarm{-1, -1};
    };
    struct WaitingWrite {
      WriteGate::PendingWrite write;
      Header request;
      std::string rawHeader;
      std::uint32_t cid{0};
      std::string name;
      Clock::time_point deadline;
    };

    void readNext();
    void onRead(boost::system::error_code ec, std::size_t bytes);
    /// Answers the requests received, as long as the answers waiting to be sent stay within the bound.
    void processMessages();
    /// A large message finds no room in the server's budget: reads no more until it has.
    void waitForRoom();
    void handle(const Header& header, std::string_view payload, std::string_view rawHeader);

    void onVersion(const Header& header);
    void onCreateChannel(const Header& header, std::string_view payload);
    void onClearChannel(const Header& header, std::string_view rawHeader);
    void onReadNotify(const Header& header, std::string_view rawHeader);
    void onWrite(const Header& header, std::string_view payload, std::string_view rawHeader);
    void onEventAdd(const Header& header, std::string_view payload, std::string_view rawHeader);
    void onEventCancel(const Header& header, std::string_view rawHeader);
    void onSearch(const Header& header, std::string_view payload);
    /// Ends a monitor and lets go of its variable when it was the last of the circuit's on it.
    void forget(std::uint32_t subscriptionId);
    /// Subscribes to a variable at the hub unless the circuit follows it already (for values or limits).
    void followVariable(std::size_t variable);
    /// Unsubscribes from it when no monitor of the circuit follows it any more.
    void releaseVariable(std::size_t variable);
    /// A variable that bounds channels' limits changed: their monitors get an update with DBE_PROPERTY.
    void offerLimits(std::size_t boundingVariable);

    const Channel* channelOf(std::uint32_t sid, std::string_view rawHeader);
    /// The header of a refused WRITE_NOTIFY as that of a WRITE (p2 the cid), quoted in its ERROR.
    static std::string asPlainWrite(std::string_view rawHeader, std::uint32_t cid);
    void sendError(std::uint32_t cid, std::uint32_t status, std::string_view rawHeader, const std::string& text);
    void send(const Header& header, std::string_view payload = {});
    /// Queues the place of the next update of a monitor with a value to send.
    void queueUpdate(std::uint32_t subscriptionId, Subscription& subscription);
    /// The update of a monitor whose place in the outbox came up.
    std::optional<CaOutbox::Update> takeUpdate(std::uint32_t subscriptionId);
    void answerWrite(const WriteGate::PendingWrite& write, const Header& request, std::string_view rawHeader,
        std::uint32_t cid, const std::string& name, bool shuttingDown);
    void pollDecisions();
    void logWrite(const std::string& name, const std::string& outcome, bool refused = false);

    void setSocketOptions();
    /// Sends what is queued in this wake-up of the network thread, once, after the work at hand.
    void flushSoon();
    /// One gathered write of what is queued, unless a write is on its way.
    void flush();
    void onWritten(boost::system::error_code ec, std::size_t bytes);
    /// Bytes sent that the client has not acknowledged yet, or that wait in the kernel (SIOCOUTQ).
    std::size_t unacknowledgedBytes();
    /// Whether the client has taken everything sent before: then a write gathers much.
    bool clientKeepsUp();
    /// Whether the client acknowledged more of what was sent since the last look.
    bool acknowledgedMore();
    void armTick();
    void onTick();
    void releaseSubscriptions();
    /// After everything queued was written: sends the FIN and waits for the client's (closeGrace).
    void shutDownSending();
    enum class Ending { orderly, abort };
    void finish(Ending ending);

    boost::asio::ip::tcp::socket _socket;
    std::shared_ptr<ServerState> _state;
    std::shared_ptr<CaContext> _context;
    ConnectionAdmission::Slot _slot;
    std::string _remote;
    bool _mayWrite{false};
    CaMessageReader _reader;
    std::array<char, 64 * 1024> _readBuffer{};
    bool _reading{false};
    /// every complete request received was answered: the next ones need more bytes
    bool _needInput{true};
    bool _waitingForRoom{false};
    bool _roomWaitLogged{false}; ///< for the large message that waits

    std::uint32_t _nextSid{1};
    std::unordered_map<std::uint32_t, Channel> _channels; ///< by sid
    std::unordered_map<std::uint32_t, Subscription> _subscriptions; ///< by subscription id
    /// subscription ids of each variable index this circuit follows
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> _byVariable;
    /// subscription ids of the channels whose limits each variable index bounds
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> _byBound;
    bool _eventsOn{true};
    bool _versionSent{false};

    CaOutbox _outbox;
    CaOutbox::Resolve _takeUpdate;
    bool _flushPosted{false};
    bool _writing{false};
    Clock::time_point _writeStarted;
    Clock::time_point _lastReceived;
    Clock::time_point _lastAcknowledged;
    std::uint64_t _bytesSent{0}; ///< handed to the kernel
    std::uint64_t _bytesAcknowledged{0}; ///< of those, acknowledged by the client

    std::vector<WaitingWrite> _waitingWrites;
    std::unique_ptr<CaWriteLog> _writeLog;
    boost::asio::steady_timer _decisionTimer;
    bool _decisionTimerArmed{false};
    boost::asio::steady_timer _tick;

    bool _closing{false}; ///< sends what is queued, then closes
    bool _sendingShutDown{false}; ///< the FIN is sent; reads wait for the client's
    Clock::time_point _closeDeadline;
    bool _finished{false};
  };

} // namespace Corvane::Cs
