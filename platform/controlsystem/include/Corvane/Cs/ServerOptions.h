// Settings of the control-system server: where it listens, who may write, and the bounds that
// keep any client from taking more than its share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Corvane::Cs {

  struct ServerOptions {
    /// Listening address and port; port 0 picks a free port (see Server::port()).
    std::string address{"127.0.0.1"};
    std::uint16_t port{8680};

    /// When not empty, every write must carry "Authorization: Bearer <token>".
    std::string token;
    /// Refuses every write.
    bool readOnly{false};
    /// Host names, besides "localhost" and the server's own addresses, under which requests
    /// without the token are served (e.g. the station's DNS name); see OriginPolicy.
    std::vector<std::string> allowedHosts;

    /// HTTP connections; further ones are answered 503 and closed.
    std::size_t maxConnections{64};
    /// WebSocket connections, counted apart from the HTTP ones: clients that hold every WebSocket
    /// connection still leave HTTP requests served. An upgrade beyond them is answered 503.
    std::size_t maxWebSocketConnections{64};
    /// Of each of these, those kept for clients on loopback and clients that carry the token.
    std::size_t reservedConnections{8};
    /// Connections of each kind one client address (other than loopback) may hold of the shared
    /// ones. See ConnectionAdmission for the whole rule.
    std::size_t maxConnectionsPerAddress{16};
    /// Variables one WebSocket client may be subscribed to at once.
    std::size_t maxSubscriptionsPerClient{20000};
    /// Bytes of an HTTP request's header and body, and of one WebSocket message from a client.
    std::size_t maxHeaderBytes{16 * 1024};
    std::size_t maxBodyBytes{8 * 1024 * 1024};
    std::size_t maxClientMessageBytes{64 * 1024};
    /// A connection that neither sends nor takes anything for this long is closed.
    std::chrono::seconds idleTimeout{30};
    /// A request's head (request line and header fields) must be complete this long after its
    /// first byte arrived; otherwise the connection is closed.
    std::chrono::milliseconds requestHeadTimeout{10000};
    /// A WebSocket connection subscribed to nothing for this long is closed (close code 1008),
    /// also when the client answers the server's pings.
    std::chrono::milliseconds unsubscribedTimeout{30000};

    /// Channel Access (see CaServer.h): off while caAddress is empty. UDP name search and TCP circuits
    /// on caPort (0: a free port, the same for both).
    std::string caAddress;
    std::uint16_t caPort{5064};
    /// Prefix of the channel names; empty: the application's name and ":".
    std::string caPrefix;
    /// Networks (IPv4 "ADDR[/BITS]") whose clients may write besides loopback, see CaWriters.
    std::vector<std::string> caWriters;
    /// Circuits in all, those kept for loopback clients, and those of one other address.
    std::size_t caMaxCircuits{64};
    std::size_t caReservedCircuits{8};
    std::size_t caMaxCircuitsPerAddress{16};
    /// Channels and monitors one circuit may hold.
    std::size_t caMaxChannelsPerCircuit{20000};
    std::size_t caMaxMonitorsPerCircuit{20000};
    /// Payload bytes of one message from a client; raised at start to the largest value a write may
    /// carry. A larger message is answered ECA_TOLARGE and its circuit closed.
    std::size_t caMaxMessageBytes{256 * 1024};
    /// Bytes that all circuits together may hold of large messages still arriving (see CaReceiveBudget);
    /// raised at start to the largest message. A circuit without room waits, it is not refused.
    std::size_t caMaxUnfinishedBytes{32 * 1024 * 1024};
    /// Bytes of answers (not monitor updates, which keep only the newest value) a circuit may have
    /// waiting to be sent; beyond them it stops reading requests until the client takes some.
    std::size_t caMaxUnsentBytes{4 * 1024 * 1024};
    /// A circuit that sends nothing for this long is closed (clients send ECHO every 30 s when idle).
    std::chrono::seconds caIdleTimeout{90};
    /// A circuit whose client takes nothing of what is sent for this long is closed.
    std::chrono::seconds caStallTimeout{30};
    /// How long a WRITE_NOTIFY waits for the decision of the module that decides about the value.
    std::chrono::milliseconds caDecisionWait{10000};
    /// Writes waiting for their decision on one circuit; further WRITE_NOTIFY are refused.
    std::size_t caMaxWaitingWrites{256};

    /// Name of the application instance (the station), shown by the operator page and listed
    /// with the variables.
    std::string applicationName;

    /// Directory of the operator page (index.html, app.js, style.css) and of the plotting
    /// library's distribution files, served below "/vendor/uplot/".
    std::filesystem::path webRoot;
    std::filesystem::path plotLibraryDir;
  };

} // namespace Corvane::Cs
