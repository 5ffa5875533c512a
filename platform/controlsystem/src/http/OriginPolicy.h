// Whom a request speaks for, by its Host and Origin. A client on loopback may write without the
// token, and so may, through the operator's browser, any web page that gets a name of its own
// resolved to this machine (DNS rebinding): its requests then carry that name as Host. And any page
// that an operator's browser loads may send requests and open WebSocket connections here.
// So:
//  - a request without the token is served only when its Host names this server: "localhost", a
//    loopback address, the address it reached the server at (the listen address), or a name given
//    with ServerOptions::allowedHosts, with any port or none; an HTTP/1.0 request may lack Host;
//  - a request that carries an Origin (a browser's) is served only from this server's own page:
//    "http://" followed by the request's Host, the port 80 when none is given. With the token too:
//    a page of another origin holds the token only if an operator typed it there, and nothing on
//    such a page is meant to act on the station.
// A request with the token is served under any Host (a client reaching the server by a name of the
// station's network, such as the device backend of another server), and so is a program that sends
// no Origin.
#pragma once

#include "Corvane/Cs/ServerOptions.h"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane::Cs {

  class OriginPolicy {
   public:
    explicit OriginPolicy(const ServerOptions& options);

    /// Throws RequestError: 421 when a request without the token names another host, 403 when one of
    /// its Origin values is not this server's own origin. `host` is the Host field's value (nullopt
    /// without one), `origins` the values of its Origin fields.
    void check(std::optional<std::string_view> host, const std::vector<std::string_view>& origins, bool withToken,
        const boost::asio::ip::address& reachedAt) const;

    /// Whether a Host value names this server, reached at `reachedAt`.
    bool namesThisServer(std::string_view host, const boost::asio::ip::address& reachedAt) const;
    /// Whether an Origin value is the origin of a page served under the Host value `host`.
    static bool isOwnOrigin(std::string_view origin, std::string_view host);
    /// The address a Host value names without its port, in lower case ("" when it is malformed).
    static std::string hostName(std::string_view host);

   private:
    std::optional<boost::asio::ip::address> _listenAddress; ///< none for a wildcard address
    std::vector<std::string> _allowedNames;                 ///< lower case
  };

} // namespace Corvane::Cs
