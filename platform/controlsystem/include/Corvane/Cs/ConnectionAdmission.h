// Who gets one of the control-system server's connections. Anyone may read, so without rules a
// few clients holding idle connections would lock every other client out. The server counts HTTP
// and WebSocket connections apart, each kind by an admission of its own (a connection upgraded to
// WebSocket gives its HTTP slot back), so that WebSocket clients never take the room of a short
// HTTP request. The rules of one kind:
//  - at most `maxConnections` connections are served;
//  - the last `reservedConnections` of them are kept for privileged clients: clients on the
//    loopback interface and clients whose request carries the server's token; everyone else
//    shares the others;
//  - one client address (other than loopback) holds at most `maxConnectionsPerAddress` of the
//    shared connections.
// An idle connection never keeps a new client out: a connection is either answering a request
// (busy) or waiting for one (idle: it has sent no complete request yet, or it waits for its
// next one, or a WebSocket client subscribed to nothing). When a new client finds no room, the
// admission takes the slot of the idlest idle connection whose slot makes room for it (of the
// same address when the address's share is taken) and calls that connection's eviction
// callback, which closes it. Connections that never completed a request go first, then the one
// idle for longest.
// Only when every connection it could take is busy answering, a client from elsewhere is held
// on probation when the server has a token: outside the served count, at most
// `reservedConnections` at once (a further one takes the place of the oldest), until its first
// request, which must arrive within `probationTimeout` and carry the token; it then takes a
// connection of the reserve (taking an idle connection's slot if need be), otherwise it is
// answered 503. Without a token there is no probation: such a client is answered 503 at once.
//
// Network thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace Corvane::Cs {

  struct ServerOptions;

  class ConnectionAdmission {
   public:
    struct Limits {
      std::size_t maxConnections{64};
      std::size_t reservedConnections{8};
      std::size_t maxConnectionsPerAddress{16};
      bool tokenRequired{false};
    };

    static constexpr std::chrono::seconds probationTimeout{5};

    enum class Verdict { admitted, onProbation, addressFull, serverFull };

    /// One connection counted until it is released (also by destruction or by moving over it),
    /// or until the admission gives its place to another client (see setEviction()).
    class Slot {
     public:
      Slot() = default;
      Slot(Slot&& other) noexcept;
      Slot& operator=(Slot&& other) noexcept;
      Slot(const Slot&) = delete;
      Slot& operator=(const Slot&) = delete;
      ~Slot() { release(); }

      /// False once released or evicted.
      bool held() const;
      bool onProbation() const;
      /// Takes a reserved connection for a client on probation that proved its token; false (and
      /// still on probation) when every connection is taken and none is idle.
      bool confirm();
      void release();

      /// What closes the connection when the admission gives its slot to another client; the
      /// slot is no longer held when it is called.
      void setEviction(std::function<void()> evict);
      /// The connection answers a complete request: its slot is not taken from it meanwhile.
      void busy();
      /// The connection waits for its next request (or, a WebSocket, for a subscription).
      void idle();
      /// The connection received something: it counts as idle since now.
      void active();

     private:
      friend class ConnectionAdmission;
      Slot(ConnectionAdmission& admission, std::uint64_t id) : _admission(&admission), _id(id) {}

      ConnectionAdmission* _admission{nullptr};
      std::uint64_t _id{0};
    };

    struct Decision {
      Verdict verdict;
      Slot slot; ///< held for admitted and onProbation
      /// onProbation: the refusal (addressFull or serverFull) that stands unless the token is shown
      Verdict unlessToken{Verdict::admitted};
    };

    explicit ConnectionAdmission(Limits limits) : _limits(limits) {}
    ConnectionAdmission(const ConnectionAdmission&) = delete;
    ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;
    /// The limits of HTTP connections, and of WebSocket connections.
    static Limits limitsOf(const ServerOptions& options);
    static Limits webSocketLimitsOf(const ServerOptions& options);

    /// Decides on a new connection from `address` (the client's IP address as text); may evict
    /// an idle connection to make room (its eviction callback runs before this returns).
    Decision admit(const std::string& address, bool loopback);

    const Limits& limits() const { return _limits; }
    /// Connections served, and held on probation besides.
    std::size_t served() const { return _served; }
    std::size_t onProbation() const { return _onProbation; }
    /// Shared connections held by one address.
    std::size_t fromAddress(const std::string& address) const;
    /// Connections whose slot was given to another client so far.
    std::uint64_t evicted() const { return _evicted; }

   private:
    struct Entry {
      std::string address;
      /// on loopback, or proved the token: outside the shared connections and their addresses
      bool privileged{false};
      bool onProbation{false};
      bool busy{false};
      bool completedRequest{false};
      std::uint64_t lastActive{0};
      std::function<void()> evict;
    };
    using Entries = std::map<std::uint64_t, Entry>;

    Slot add(Entry entry);
    void release(std::uint64_t id);
    bool confirm(std::uint64_t id);
    Entry* find(std::uint64_t id);
    const Entry* find(std::uint64_t id) const;
    /// The idlest connection served (not busy, not on probation) that `eligible` accepts.
    std::optional<std::uint64_t> idlest(const std::function<bool(const Entry&)>& eligible) const;
    /// Evicts the idlest connection that `eligible` accepts; false when there is none.
    bool evictIdlest(const std::function<bool(const Entry&)>& eligible);
    void evict(std::uint64_t id);
    std::size_t sharedServed() const { return _served - _privilegedServed; }

    Limits _limits;
    Entries _entries;
    std::uint64_t _nextId{1};
    std::uint64_t _clock{0};
    std::size_t _served{0};
    std::size_t _privilegedServed{0};
    std::size_t _onProbation{0};
    std::uint64_t _evicted{0};
    /// shared connections served of every address but loopback
    std::unordered_map<std::string, std::size_t> _perAddress;
  };

} // namespace Corvane::Cs
