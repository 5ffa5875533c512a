// The server program's command line and the token rules.
#include "TestApplication.h"

#include <Corvane/Cs/CommandLine.h>
#include <Corvane/Exception.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Corvane::Cs;

TEST(CommandLine, ParsesTheOptions) {
  auto defaults = CommandLine::parse({});
  EXPECT_EQ(defaults.address, "127.0.0.1");
  EXPECT_EQ(defaults.port, 8680);
  EXPECT_FALSE(defaults.readOnly);

  auto options = CommandLine::parse({"--listen", "0.0.0.0:9000", "--token-file=t.txt", "--read-only"});
  EXPECT_EQ(options.address, "0.0.0.0");
  EXPECT_EQ(options.port, 9000);
  EXPECT_EQ(options.tokenFile, "t.txt");
  EXPECT_TRUE(options.readOnly);
  // The brackets around an IPv6 address are dropped, and port 0 is accepted.
  auto v6 = CommandLine::parse({"--listen=[::1]:0"});
  EXPECT_EQ(v6.address, "::1");
  EXPECT_EQ(v6.port, 0);
  EXPECT_TRUE(CommandLine::parse({"--help"}).help);
  EXPECT_EQ(defaults.unsubscribedTimeout, std::chrono::seconds(30));
  // This option takes fractional seconds: 0.25 becomes 250 ms and 120 becomes two minutes,
  // compared as durations.
  EXPECT_EQ(CommandLine::parse({"--unsubscribed-timeout", "0.25"}).unsubscribedTimeout, std::chrono::milliseconds(250));
  EXPECT_EQ(CommandLine::parse({"--unsubscribed-timeout=120"}).unsubscribedTimeout, std::chrono::minutes(2));
  EXPECT_EQ(defaults.idleTimeout, std::chrono::seconds(30));
  // --idle-timeout takes whole seconds only, so 600 is exactly ten minutes.
  EXPECT_EQ(CommandLine::parse({"--idle-timeout", "600"}).idleTimeout, std::chrono::minutes(10));
  EXPECT_EQ(CommandLine::parse({"--idle-timeout=1"}).idleTimeout, std::chrono::seconds(1));
  // The default is 0, while an explicit "--workers 0" is refused below, so 0 comes only from the
  // default.
  EXPECT_EQ(defaults.workers, 0U);
  EXPECT_EQ(CommandLine::parse({"--workers", "3"}).workers, 3U);
  EXPECT_EQ(CommandLine::parse({"--workers=1"}).workers, 1U);
  EXPECT_TRUE(defaults.allowedHosts.empty());
  auto hosts = CommandLine::parse({"--allow-host", "LLRF-Station.example", "--allow-host=[fe80::1]", "--allow-host",
      "10.1.2.3"});
  // Host names are lowercased, the brackets of an IPv6 literal are removed, and the order of the
  // options is kept.
  EXPECT_EQ(hosts.allowedHosts, (std::vector<std::string>{"llrf-station.example", "fe80::1", "10.1.2.3"}));
}

TEST(CommandLine, RefusesWrongArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // These cases match a fragment of the message, not all of it, so only that fragment is pinned
  // down.
  for(const auto& c : std::vector<Case>{{{"--listen"}, "--listen needs a value"}, {{"--listen", "8080"}, "ADDR:PORT"},
          {{"--listen", "127.0.0.1:70000"}, "not a port number"}, {{"--listen", "host.name:80"}, "not an IP address"},
          {{"--frobnicate"}, "unknown argument \"--frobnicate\""}, {{"extra"}, "unknown argument"},
          {{"--unsubscribed-timeout", "0"}, "not a number of seconds"},
          {{"--unsubscribed-timeout", "soon"}, "not a number of seconds"},
          {{"--unsubscribed-timeout=1e9"}, "not a number of seconds"},
          {{"--idle-timeout", "0"}, "--idle-timeout: \"0\" is not a whole number of seconds (1..86400)"},
          {{"--idle-timeout=2.5"}, "not a whole number of seconds"},
          {{"--idle-timeout"}, "--idle-timeout needs a value"},
          {{"--workers", "0"}, "not a number of threads"}, {{"--workers=many"}, "not a number of threads"},
          {{"--workers"}, "--workers needs a value"}, {{"--allow-host"}, "--allow-host needs a value"},
          {{"--allow-host", "station:8680"}, "not a host name"}, {{"--allow-host", "a b"}, "not a host name"},
          {{"--allow-host="}, "not a host name"}}) {
    try {
      CommandLine::parse(c.arguments);
      // Reaching this line means parse accepted a wrong argument; the expected fragment is printed
      // to identify the case.
      ADD_FAILURE() << c.message;
    }
    catch(Corvane::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(CommandLine, TokenComesFromFileOrEnvironmentAndIsRequiredBeyondLoopback) {
  CsTest::TemporaryDirectory directory;
  ::unsetenv("CORVANE_CS_TOKEN");
  CommandLineOptions options;
  // With the loopback default address and neither a file nor the variable, the token resolves to
  // empty instead of throwing.
  EXPECT_EQ(CommandLine::resolveToken(options), "");
  options.address = "0.0.0.0";
  // Once the address is not loopback, having no token is an error.
  EXPECT_THROW(CommandLine::resolveToken(options), Corvane::logic_error);
  options.tokenFile = directory.write("token", "  abc123 \n");
  // The spaces and the newline around the token in the file are trimmed; a file holding only a
  // newline therefore has no token and throws for this non-loopback address.
  EXPECT_EQ(CommandLine::resolveToken(options), "abc123");
  options.tokenFile = directory.write("empty", "\n");
  EXPECT_THROW(CommandLine::resolveToken(options), Corvane::logic_error);
  // With no file named, the environment variable is the source; the variable was cleared at the
  // start of the test so an outside value cannot reach the earlier checks.
  options.tokenFile.clear();
  ::setenv("CORVANE_CS_TOKEN", "fromenv", 1);
  EXPECT_EQ(CommandLine::resolveToken(options), "fromenv");
  ::unsetenv("CORVANE_CS_TOKEN");
  // The whole 127 block and the IPv6 ::1 both count as loopback.
  EXPECT_TRUE(CommandLine::isLoopback("127.3.4.5"));
  EXPECT_TRUE(CommandLine::isLoopback("::1"));
  EXPECT_FALSE(CommandLine::isLoopback("192.168.1.1"));
}
