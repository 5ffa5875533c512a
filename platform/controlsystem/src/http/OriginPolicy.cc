/*
 * Decides whether a request's Host and Origin headers name this server, throwing a RequestError
 * with 421 or 403 when they do not. The constructor keeps the listen address, unless it is
 * unparsable or unspecified, and the allowed host names in lower case. check tests the Host with
 * namesThisServer, a test that the token skips, and then each Origin with isOwnOrigin, which
 * applies with or without the token. Authorities are split by splitAuthority, and IPv4-mapped
 * addresses are compared in their plain IPv4 form.
 */
#include "http/OriginPolicy.h"

#include "Corvane/Cs/RequestError.h"

#include "AsciiLower.h"

#include <algorithm>

namespace Corvane::Cs {

  namespace {
    bool isPort(std::string_view text) {
      // One to five decimal digits: "8080" passes, while "" and "80a" do not.
      return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
    }

    /// A Host value (or an origin's authority) split into its host and port, in lower case; nullopt
    /// when it is malformed. The port is "" when none is given; an IPv6 address keeps its brackets.
    std::optional<std::pair<std::string, std::string>> splitAuthority(std::string_view authority) {
      std::string_view host = authority;
      std::string_view port;
      // A bracketed IPv6 host: "[::1]:8080" gives "[::1]" and "8080", and "[::1]x" is malformed.
      if(authority.starts_with('[')) {
        auto close = authority.find(']');
        if(close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        auto rest = authority.substr(close + 1);
        if(!rest.empty() && (!rest.starts_with(':') || !isPort(rest.substr(1)))) return std::nullopt;
        if(!rest.empty()) port = rest.substr(1);
      }
      else if(auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if(!isPort(port)) return std::nullopt;
      }
      // A host with whitespace, a slash, "@", "?", "#" or a backslash is more than an authority
      // and is refused.
      if(host.empty() || host.find_first_of(" \t/@?#\\") != std::string_view::npos) return std::nullopt;
      return std::make_pair(asciiLower(host), std::string(port));
    }

    boost::asio::ip::address plainAddress(boost::asio::ip::address address) {
      // a listener on "::" sees IPv4 clients as ::ffff:a.b.c.d
      if(address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
      }
      return address;
    }
  } // namespace

  OriginPolicy::OriginPolicy(const ServerOptions& options) {
    boost::system::error_code ec;
    auto listen = boost::asio::ip::make_address(options.address, ec);
    if(!ec && !listen.is_unspecified()) _listenAddress = plainAddress(listen);
    for(auto& name : options.allowedHosts) _allowedNames.push_back(asciiLower(name));
  }

  std::string OriginPolicy::hostName(std::string_view host) {
    auto split = splitAuthority(host);
    if(!split) return {};
    auto& name = split->first;
    // The brackets come off so that make_address can parse "[::1]" as an address.
    if(name.starts_with('[')) return name.substr(1, name.size() - 2);
    return name;
  }

  bool OriginPolicy::namesThisServer(std::string_view host, const boost::asio::ip::address& reachedAt) const {
    auto name = hostName(host);
    if(name.empty()) return false;
    // Only the name localhost is accepted as is; a literal address must be loopback, the one the
    // client reached, or the listen address, or else be among the allowed names.
    if(name == "localhost") return true;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(name, ec);
    if(!ec) {
      address = plainAddress(address);
      if(address.is_loopback() || address == plainAddress(reachedAt)) return true;
      if(_listenAddress && address == *_listenAddress) return true;
    }
    return std::find(_allowedNames.begin(), _allowedNames.end(), name) != _allowedNames.end();
  }

  bool OriginPolicy::isOwnOrigin(std::string_view origin, std::string_view host) {
    constexpr std::string_view scheme = "http://";
    if(origin.size() <= scheme.size() || asciiLower(origin.substr(0, scheme.size())) != scheme) return false;
    auto page = splitAuthority(origin.substr(scheme.size()));
    auto served = splitAuthority(host);
    if(!page || !served) return false;
    // the port is 80 where none is given
    for(auto* split : {&*page, &*served})
      if(split->second.empty()) split->second = "80";
    return *page == *served;
  }

  void OriginPolicy::check(std::optional<std::string_view> host, const std::vector<std::string_view>& origins,
      bool withToken, const boost::asio::ip::address& reachedAt) const {
    if(!withToken && host && !namesThisServer(*host, reachedAt)) {
      throw RequestError(421, "the Host \"" + RequestError::excerpt(*host) +
              "\" does not name this server: without the token, requests are served for localhost, the loopback "
              "addresses, the address the server was reached at (" +
              plainAddress(reachedAt).to_string() + ") and the names the server was given (--allow-host)");
    }
    for(auto origin : origins) {
      // Without a Host, every Origin is refused.
      if(host && isOwnOrigin(origin, *host)) continue;
      throw RequestError(403, "requests from a page of another origin (\"" + RequestError::excerpt(origin) +
              "\") are not served: only this server's own page (http://" + RequestError::excerpt(host.value_or("")) +
              ") may send them");
    }
  }

} // namespace Corvane::Cs
