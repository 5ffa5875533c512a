// Who may write over Channel Access, and the command line that sets it up.
#include <Corvane/Cs/CommandLine.h>
#include <Corvane/Cs/ca/CaWriters.h>
#include <Corvane/Exception.h>

#include <gtest/gtest.h>

using namespace Corvane::Cs;

namespace {
  // Each octet is widened to an unsigned 32-bit value before shifting, so a first octet of 128 or
  // more cannot overflow a signed int; ip(192, 0, 2, 200) gives 0xC00002C8, with the first octet
  // in the top byte.
  std::uint32_t ip(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
        static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
  }

  // Returns the text of the Corvane::logic_error that parse throws, or "accepted" when parse
  // returns normally, so the case table below can compare whole messages; an exception of any
  // other type is not caught and fails the test.
  std::string parseError(const std::vector<std::string>& arguments) {
    try {
      CommandLine::parse(arguments);
    }
    catch(Corvane::logic_error& e) {
      return e.what();
    }
    return "accepted";
  }
} // namespace

TEST(CaWriters, LoopbackAndNamedNetworksWriteEveryoneElseReads) {
  // The second flag, when set, keeps every address from writing, and the third keeps loopback
  // alone from writing, as the later constructions show.
  CaWriters writers({CaWriters::parse("192.0.2.0/24"), CaWriters::parse("198.51.100.7")}, false, false);
  EXPECT_TRUE(writers.mayWrite(ip(127, 0, 0, 1)));
  EXPECT_TRUE(writers.mayWrite(ip(127, 3, 2, 1)));
  EXPECT_TRUE(writers.mayWrite(ip(192, 0, 2, 200)));
  EXPECT_FALSE(writers.mayWrite(ip(192, 0, 3, 1)));
  EXPECT_TRUE(writers.mayWrite(ip(198, 51, 100, 7)));
  EXPECT_FALSE(writers.mayWrite(ip(198, 51, 100, 8)));

  // a token keeps loopback from writing, not the networks named
  CaWriters withToken({CaWriters::parse("192.0.2.0/24")}, false, true);
  EXPECT_FALSE(withToken.mayWrite(ip(127, 0, 0, 1)));
  EXPECT_TRUE(withToken.mayWrite(ip(192, 0, 2, 1)));
  // read-only: nobody
  CaWriters readOnly({CaWriters::parse("0.0.0.0/0")}, true, false);
  EXPECT_FALSE(readOnly.mayWrite(ip(127, 0, 0, 1)));
  EXPECT_FALSE(readOnly.mayWrite(ip(192, 0, 2, 1)));
  // /0 is everyone
  EXPECT_TRUE(CaWriters({CaWriters::parse("0.0.0.0/0")}, false, true).mayWrite(ip(203, 0, 113, 9)));
}

TEST(CaWriters, CommandLineTakesTheChannelAccessOptions) {
  // The same option may repeat in either "--opt value" or "--opt=value" form, and its values are
  // kept in the order given, as strings.
  auto options = CommandLine::parse({"--channel-access", "127.0.0.1:5064", "--ca-prefix", "llrf1:", "--ca-writers",
      "192.0.2.0/24", "--ca-writers=10.1.2.3"});
  EXPECT_EQ(options.caAddress, "127.0.0.1");
  EXPECT_EQ(options.caPort, 5064);
  EXPECT_EQ(options.caPrefix, "llrf1:");
  EXPECT_EQ(options.caWriters, (std::vector<std::string>{"192.0.2.0/24", "10.1.2.3"}));
  // Without --channel-access the address stays empty, and both timeouts have defaults in whole
  // seconds.
  EXPECT_TRUE(CommandLine::parse({}).caAddress.empty());
  EXPECT_EQ(CommandLine::parse({}).caIdleTimeout, std::chrono::seconds(90));
  EXPECT_EQ(CommandLine::parse({}).caStallTimeout, std::chrono::seconds(30));
  auto timeouts = CommandLine::parse({"--ca-idle-timeout", "120", "--ca-stall-timeout=5"});
  EXPECT_EQ(timeouts.caIdleTimeout, std::chrono::seconds(120));
  EXPECT_EQ(timeouts.caStallTimeout, std::chrono::seconds(5));

  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each message is compared in full, so the quoting of the bad value and the stated ranges are
  // part of what is checked; a prefix length of 33 is refused because the range ends at 32.
  const Case cases[] = {
      {{"--channel-access", "127.0.0.1"}, "--channel-access expects ADDR:PORT, got \"127.0.0.1\""},
      {{"--channel-access", "::1:5064"},
          "--channel-access: \"::1\" is not an IPv4 address (Channel Access runs over IPv4)"},
      {{"--channel-access", "127.0.0.1:70000"}, "--channel-access: \"70000\" is not a port number (0..65535)"},
      {{"--ca-writers", "192.0.2.0/33"}, "--ca-writers: \"33\" in \"192.0.2.0/33\" is not a prefix length (0..32)"},
      {{"--ca-writers", "example.org"},
          "--ca-writers: \"example.org\" is not an IPv4 address (Channel Access runs over IPv4)"},
      {{"--ca-prefix", "a b"}, "--ca-prefix: \"a b\" holds a space or a character that is not printable ASCII"},
      {{"--ca-prefix", ""}, "--ca-prefix: an empty prefix is not taken"},
      {{"--ca-writers"}, "--ca-writers needs a value"},
      {{"--ca-idle-timeout", "0"}, "--ca-idle-timeout: \"0\" is not a whole number of seconds (1..86400)"},
      {{"--ca-stall-timeout", "2.5"}, "--ca-stall-timeout: \"2.5\" is not a whole number of seconds (1..86400)"},
  };
  for(auto& c : cases) EXPECT_EQ(parseError(c.arguments), c.error);
}
