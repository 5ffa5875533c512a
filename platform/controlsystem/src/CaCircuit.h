// One Channel Access client connection (a circuit): its channels, monitors and writes.
//
// Requests are framed by CaMessageReader and answered in order. Monitors (EVENT_ADD) keep one
// latest-value slot each: a new version of the variable replaces an unsent one, so a slow client
// only skips intermediate values and the circuit's memory stays bounded; updates are sent while
// the client has not said EVENTS_OFF (after EVENTS_ON the newest of each follows). Answers to
// requests queue up to ServerOptions::caMaxUnsentBytes; beyond that the circuit reads no more
// requests until the client takes some. A client that takes nothing for caStallTimeout, or sends
// nothing for caIdleTimeout, is closed, and so is one whose message breaks the size bound (after
// an ERROR with ECA_TOLARGE). Unknown ids and commands are answered with ERROR and the circuit
// stays.
//
// A circuit that ends on a bound (stall, idle, eviction, a broken connection) is aborted: the
// socket is reset, so that the client sees the end at once and the kernel drops what is still
// queued for it (a FIN would wait behind megabytes the client does not take). A circuit that
// closes in order (after the ERROR of a too large message, at shutdown) sends what is queued, then
// its FIN, and waits up to a few seconds for the client to close its side before it resets.
//
// Writes go through the server's WriteGate. WRITE_NOTIFY is answered once the decision is known
// (ECA_NORMAL where the value was taken or set back; a monitor then shows the value in force),
// with ECA_PUTFAIL and an ERROR message naming the rule where it was refused (the ERROR quotes the
// request as a WRITE: libca prints the text of those, not of a WRITE_NOTIFY's), ECA_NOWTACCESS
// without the right. A decision still unknown after caDecisionWait, or at shutdown, is answered
// ECA_PUTFAIL with an ERROR message saying that the write was accepted but its decision is not
// known. Every write is logged with the client's address and its outcome.
//
// Network thread only.
#pragma once

#include "Corvane/Cs/CaMessageReader.h"
#include "Corvane/Cs/WriteGate.h"

#include "CaContext.h"
#include "ServerState.h"
#include "UpdateHub.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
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
      bool ready{false};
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
    struct Chunk {
      std::string head;
      std::shared_ptr<const std::string> body;
    };

    void readNext();
    void onRead(boost::system::error_code ec, std::size_t bytes);
    /// Answers the requests received, as long as the answers waiting to be sent stay within the bound.
    void processMessages();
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
    void send(Chunk chunk);
    void answerWrite(WaitingWrite& waiting, bool shuttingDown);
    void pollDecisions();
    void logWrite(const std::string& name, const std::string& outcome) const;

    void pump();
    void onWritten(boost::system::error_code ec);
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

    std::uint32_t _nextSid{1};
    std::unordered_map<std::uint32_t, Channel> _channels; ///< by sid
    std::unordered_map<std::uint32_t, Subscription> _subscriptions; ///< by subscription id
    /// subscription ids of each variable index this circuit follows
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> _byVariable;
    /// subscription ids of the channels whose limits each variable index bounds
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> _byBound;
    std::deque<std::uint32_t> _ready;
    bool _eventsOn{true};
    bool _versionSent{false};

    std::deque<Chunk> _out;
    std::size_t _outBytes{0};
    std::vector<Chunk> _inFlight;
    bool _writing{false};
    Clock::time_point _writeStarted;
    Clock::time_point _lastReceived;

    std::vector<WaitingWrite> _waitingWrites;
    boost::asio::steady_timer _decisionTimer;
    bool _decisionTimerArmed{false};
    boost::asio::steady_timer _tick;

    bool _closing{false}; ///< sends what is queued, then closes
    bool _sendingShutDown{false}; ///< the FIN is sent; reads wait for the client's
    Clock::time_point _closeDeadline;
    bool _finished{false};
  };

} // namespace Corvane::Cs
