// Whom a request speaks for: a request without the token only under a Host that names this server,
// a browser's request only from this server's own page.
#include "../../platform/controlsystem/src/http/OriginPolicy.h"

#include <Corvane/Cs/RequestError.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using Corvane::Cs::OriginPolicy;
using Corvane::Cs::RequestError;
using Corvane::Cs::ServerOptions;
using boost::asio::ip::make_address;

namespace {
  OriginPolicy policyOf(const std::string& listen, std::vector<std::string> allowedHosts = {}) {
    ServerOptions options;
    options.address = listen;
    options.allowedHosts = std::move(allowedHosts);
    return OriginPolicy(options);
  }

  /// The status the policy refuses a request with, 0 when it serves it.
  int statusOf(const OriginPolicy& policy, std::optional<std::string_view> host, std::vector<std::string_view> origins,
      bool withToken, const std::string& reachedAt = "127.0.0.1") {
    try {
      policy.check(host, origins, withToken, make_address(reachedAt));
      return 0;
    }
    catch(RequestError& e) {
      return e.status();
    }
  }
} // namespace

TEST(OriginPolicy, HostsThatNameThisServer) {
  auto policy = policyOf("0.0.0.0", {"llrf-station.example", "10.1.2.3"});
  struct Case {
    const char* host;
    const char* reachedAt;
    bool served;
  };
  std::vector<Case> cases{
      {"localhost", "127.0.0.1", true},
      {"LocalHost:8680", "127.0.0.1", true},
      {"127.0.0.1:8680", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", true},
      {"[::1]:8680", "::1", true},
      {"192.0.2.7:8680", "192.0.2.7", true},            // the address the client reached
      {"[::ffff:192.0.2.7]:8680", "192.0.2.7", true},
      {"llrf-station.example:8680", "192.0.2.7", true}, // a name the server was given
      {"LLRF-Station.Example", "192.0.2.7", true},
      {"10.1.2.3", "192.0.2.7", true},
      {"attacker.example", "127.0.0.1", false},
      {"attacker.example:8680", "127.0.0.1", false},
      {"192.0.2.8:8680", "192.0.2.7", false}, // an address of another machine
      {"localhost.attacker.example", "127.0.0.1", false},
      {"llrf-station.example.attacker.example", "192.0.2.7", false},
      {"127.0.0.1:notaport", "127.0.0.1", false},
      {"", "127.0.0.1", false},
  };
  for(auto& c : cases) {
    EXPECT_EQ(policy.namesThisServer(c.host, make_address(c.reachedAt)), c.served) << c.host;
    EXPECT_EQ(statusOf(policy, std::string_view(c.host), {}, false, c.reachedAt), c.served ? 0 : 421) << c.host;
    // the token serves under any name
    EXPECT_EQ(statusOf(policy, std::string_view(c.host), {}, true, c.reachedAt), 0) << c.host;
  }
  // the listen address, also for a client that reached it through another path
  EXPECT_TRUE(policyOf("10.0.0.5").namesThisServer("10.0.0.5:8680", make_address("127.0.0.1")));
  // an HTTP/1.0 request without Host
  EXPECT_EQ(statusOf(policy, std::nullopt, {}, false), 0);
}

TEST(OriginPolicy, OnlyThisServersOwnPageMaySendRequests) {
  auto policy = policyOf("127.0.0.1");
  struct Case {
    const char* origin;
    const char* host;
    bool own;
  };
  std::vector<Case> cases{
      {"http://127.0.0.1:8680", "127.0.0.1:8680", true},
      {"http://localhost:8680", "localhost:8680", true},
      {"HTTP://LOCALHOST:8680", "localhost:8680", true},
      {"http://[::1]:8680", "[::1]:8680", true},
      {"http://localhost", "localhost:80", true},
      {"http://localhost:80", "localhost", true},
      {"http://evil.example", "127.0.0.1:8680", false},
      {"http://127.0.0.1:8681", "127.0.0.1:8680", false}, // another server on this machine
      {"http://localhost:8680", "127.0.0.1:8680", false}, // the page of another name is another origin
      {"https://127.0.0.1:8680", "127.0.0.1:8680", false},
      {"null", "127.0.0.1:8680", false},
      {"http://127.0.0.1:8680/", "127.0.0.1:8680", false},
      {"http://", "127.0.0.1:8680", false},
  };
  for(auto& c : cases) {
    EXPECT_EQ(OriginPolicy::isOwnOrigin(c.origin, c.host), c.own) << c.origin << " for " << c.host;
    // a foreign page is refused with the token too
    for(bool withToken : {false, true}) {
      EXPECT_EQ(statusOf(policy, std::string_view(c.host), {c.origin}, withToken), c.own ? 0 : 403)
          << c.origin << " for " << c.host;
    }
  }
  // every Origin value counts; a request from a page needs a Host to compare with
  EXPECT_EQ(statusOf(policy, "127.0.0.1:8680", {"http://127.0.0.1:8680", "http://evil.example"}, false), 403);
  EXPECT_EQ(statusOf(policy, std::nullopt, {"http://127.0.0.1:8680"}, false), 403);
  // a foreign Host is said first
  EXPECT_EQ(statusOf(policy, "attacker.example", {"http://attacker.example"}, false), 421);
}
