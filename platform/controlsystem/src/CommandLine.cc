/*
 * Turns the program's argument list into a CommandLineOptions value, checking each option's value
 * as it is read and throwing logic_error, with a message naming the option, at the first bad or
 * unknown argument. Each option takes its value either joined as "--name=value" or as the next
 * argument, and the parsers in the anonymous namespace check syntax and range before anything is
 * stored. Besides parsing, CommandLine renders the usage text, tells whether an address is
 * loopback and resolves the write token from a file or the CORVANE_CS_TOKEN variable, refusing to
 * go on without one when the listen address is not loopback.
 */
#include "Corvane/Cs/CommandLine.h"

#include "Corvane/Cs/ca/CaWriters.h"

#include <Corvane/Exception.h>

#include "AsciiLower.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Corvane::Cs {

  namespace {
    // Splits at the last colon so an IPv6 address keeps all of its own colons: "[::1]:8680" gives
    // "[::1]", stripped to "::1", and port 8680. A missing colon, an empty address or an empty
    // port is refused before any conversion.
    void parseListen(const std::string& value, CommandLineOptions& options) {
      auto colon = value.rfind(':');
      if(colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
        throw logic_error("--listen expects ADDR:PORT, got \"" + value + "\"");
      }
      std::string address = value.substr(0, colon);
      // Brackets come off only when both are present around something, so "[]" (size 2) is kept as
      // it is and then fails make_address.
      if(address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
      auto portText = value.substr(colon + 1);
      unsigned port = 0;
      auto result = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      // from_chars must consume the whole text, so "80x" or "+80" fail, a minus sign fails for the
      // unsigned target, and 65536 fails the range test.
      if(result.ec != std::errc{} || result.ptr != portText.data() + portText.size() || port > 65535) {
        throw logic_error("--listen: \"" + portText + "\" is not a port number (0..65535)");
      }
      boost::system::error_code ec;
      // Either family is accepted; the parsed address only validates, and the unbracketed text is
      // what gets stored.
      boost::asio::ip::make_address(address, ec);
      if(ec) throw logic_error("--listen: \"" + address + "\" is not an IP address");
      options.address = address;
      options.port = static_cast<std::uint16_t>(port);
    }

    // Same split and port check as --listen, but brackets are not stripped and only IPv4 text
    // passes, so "[::1]:5064" or "::1:5064" are refused.
    void parseChannelAccess(const std::string& value, CommandLineOptions& options) {
      auto colon = value.rfind(':');
      if(colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
        throw logic_error("--channel-access expects ADDR:PORT, got \"" + value + "\"");
      }
      auto address = value.substr(0, colon);
      auto portText = value.substr(colon + 1);
      unsigned port = 0;
      auto result = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      if(result.ec != std::errc{} || result.ptr != portText.data() + portText.size() || port > 65535) {
        throw logic_error("--channel-access: \"" + portText + "\" is not a port number (0..65535)");
      }
      boost::system::error_code ec;
      boost::asio::ip::make_address_v4(address, ec);
      if(ec) {
        throw logic_error(
            "--channel-access: \"" + address + "\" is not an IPv4 address (Channel Access runs over IPv4)");
      }
      options.caAddress = address;
      options.caPort = static_cast<std::uint16_t>(port);
    }

    // Returns the text unchanged; refusing everything at or below ' ' and above '~' catches
    // control characters, space, DEL and non-ASCII bytes whether char is signed or not.
    std::string parsePrefix(const std::string& value) {
      // a name a client can search for: printable ASCII without spaces
      if(value.empty()) throw logic_error("--ca-prefix: an empty prefix is not taken");
      for(char c : value) {
        if(c <= ' ' || c > '~') {
          throw logic_error(
              "--ca-prefix: \"" + value + "\" holds a space or a character that is not printable ASCII");
        }
      }
      return value;
    }

    // Takes a decimal fraction and rounds to the nearest millisecond: "30" gives 30000 ms,
    // "0.0015" gives 1.5 + 0.5 = 2 ms.
    std::chrono::milliseconds parseSeconds(const std::string& option, const std::string& value) {
      double seconds = 0;
      // The negated test !(seconds >= 0.001) also rejects a NaN that from_chars can parse, and
      // "inf" fails the upper bound.
      auto result = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // at least a millisecond, at most a day
      if(result.ec != std::errc{} || result.ptr != value.data() + value.size() || !(seconds >= 0.001) ||
          seconds > 86400) {
        throw logic_error(option + ": \"" + value + "\" is not a number of seconds (0.001..86400)");
      }
      return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
    }

    /// A host name (letters, digits, "-" and ".") or an IP address, in lower case; IPv6 without brackets.
    std::string parseAllowedHost(const std::string& value) {
      // Brackets are stripped first and the text lowered, so "[::1]" becomes "::1" and
      // "Station.Example" becomes "station.example"; an IP address is returned at once, anything
      // else must pass the host-name rule.
      std::string_view bare = value;
      if(bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
      const std::string name = asciiLower(bare);
      boost::system::error_code ec;
      boost::asio::ip::make_address(name, ec);
      if(!ec) return name;
      // A name is 1 to 253 characters of a-z, 0-9, '-' and '.', not starting with '.' or '-'; a
      // colon, as in "host:8680", makes it fail.
      bool isName = !name.empty() && name.size() <= 253 && name.front() != '.' && name.front() != '-' &&
          name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos;
      if(!isName) {
        throw logic_error("--allow-host: \"" + value +
            "\" is not a host name (letters, digits, '-' and '.', no port) nor an IP address");
      }
      return name;
    }

    /// A whole number of seconds, 1..86400 (a day).
    std::chrono::seconds parseWholeSeconds(const std::string& option, const std::string& value) {
      // Parsed as a whole number, so "1.5" fails because from_chars stops at the '.', and 0 or
      // anything above 86400 is refused.
      long seconds = 0;
      auto result = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if(result.ec != std::errc{} || result.ptr != value.data() + value.size() || seconds < 1 || seconds > 86400) {
        throw logic_error(option + ": \"" + value + "\" is not a whole number of seconds (1..86400)");
      }
      return std::chrono::seconds(seconds);
    }

    std::size_t parseWorkers(const std::string& value) {
      std::size_t workers = 0;
      auto result = std::from_chars(value.data(), value.data() + value.size(), workers);
      // At least one and at most 1024 threads; "0" and "4k" are both refused.
      if(result.ec != std::errc{} || result.ptr != value.data() + value.size() || workers < 1 || workers > 1024) {
        throw logic_error("--workers: \"" + value + "\" is not a number of threads (1..1024)");
      }
      return workers;
    }
  } // namespace

  // Options are applied in order, so a repeated single-valued option keeps its last value while
  // --allow-host and --ca-writers accumulate.
  CommandLineOptions CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLineOptions options;
    for(std::size_t i = 0; i < arguments.size(); ++i) {
      std::string argument = arguments[i];
      std::string value;
      bool hasValue = false;
      // Only arguments starting with "--" are split, at the first '=', so "--token-file=a=b" gives
      // the value "a=b" and "-h=x" stays unsplit.
      if(auto eq = argument.find('='); argument.starts_with("--") && eq != std::string::npos) {
        value = argument.substr(eq + 1);
        argument = argument.substr(0, eq);
        hasValue = true;
      }
      // Advances i past the consumed value so the loop does not read it again; the next argument
      // is taken as it is, so "--token-file --read-only" sets the file name to "--read-only".
      auto takeValue = [&] {
        if(hasValue) return value;
        if(i + 1 >= arguments.size()) throw logic_error(argument + " needs a value");
        return arguments[++i];
      };
      if(argument == "--help" || argument == "-h") options.help = true;
      else if(argument == "--read-only") options.readOnly = true;
      else if(argument == "--listen") parseListen(takeValue(), options);
      else if(argument == "--token-file") options.tokenFile = takeValue();
      else if(argument == "--allow-host") options.allowedHosts.push_back(parseAllowedHost(takeValue()));
      else if(argument == "--workers") options.workers = parseWorkers(takeValue());
      else if(argument == "--unsubscribed-timeout") options.unsubscribedTimeout = parseSeconds(argument, takeValue());
      else if(argument == "--idle-timeout") options.idleTimeout = parseWholeSeconds(argument, takeValue());
      else if(argument == "--channel-access") parseChannelAccess(takeValue(), options);
      else if(argument == "--ca-prefix") {
        options.caPrefix = parsePrefix(takeValue());
        // Records that the prefix was given, apart from its value.
        options.caPrefixGiven = true;
      }
      else if(argument == "--ca-idle-timeout") options.caIdleTimeout = parseWholeSeconds(argument, takeValue());
      else if(argument == "--ca-stall-timeout") options.caStallTimeout = parseWholeSeconds(argument, takeValue());
      else if(argument == "--ca-writers") {
        auto writers = takeValue();
        // The result of CaWriters::parse is dropped; what is stored is the text as given, one
        // entry per occurrence.
        CaWriters::parse(writers);
        options.caWriters.push_back(writers);
      }
      else throw logic_error("unknown argument \"" + arguments[i] + "\"");
    }
    return options;
  }

  // Only builds the text; the program name given is put after "Usage: ".
  std::string CommandLine::usage(const std::string& program) {
    return "Usage: " + program +
        " [--listen ADDR:PORT] [--token-file FILE] [--read-only] [--allow-host NAME]...\n"
        "       [--unsubscribed-timeout SECONDS] [--idle-timeout SECONDS] [--workers N]\n"
        "       [--channel-access ADDR:PORT [--ca-prefix TEXT] [--ca-writers ADDR[/BITS]]...\n"
        "        [--ca-idle-timeout SECONDS] [--ca-stall-timeout SECONDS]] [--help]\n"
        "Runs the application and serves its process variables over HTTP and WebSocket.\n"
        "  --listen ADDR:PORT   where to listen (default 127.0.0.1:8680; [::1]:PORT for IPv6;\n"
        "                       port 0 takes a free port)\n"
        "  --token-file FILE    writes need \"Authorization: Bearer <token>\" with the token in FILE;\n"
        "                       required (or CORVANE_CS_TOKEN) when listening beyond loopback\n"
        "  --read-only          refuse every write\n"
        "  --allow-host NAME    serve requests without the token also when their Host header is NAME\n"
        "                       (e.g. the station's DNS name; repeatable); besides it they are served\n"
        "                       for localhost, the loopback addresses and the address the client\n"
        "                       reached the server at, with any port. Requests with the token are\n"
        "                       served under any Host. A request from a browser page (one with an\n"
        "                       Origin header) is served only from this server's own page\n"
        "                       (http://HOST:PORT as the browser reached it), with the token too\n"
        "  --unsubscribed-timeout SECONDS\n"
        "                       close a WebSocket connection subscribed to nothing for this long\n"
        "                       (default 30)\n"
        "  --idle-timeout SECONDS\n"
        "                       close an HTTP or WebSocket connection whose client sends nothing for\n"
        "                       this long (default 30; a WebSocket client is pinged half way)\n"
        "  --workers N          worker threads that run the modules (default: one per processor,\n"
        "                       at most one per execution group)\n"
        "  --channel-access ADDR:PORT\n"
        "                       serve the variables over EPICS Channel Access as well: name search\n"
        "                       (UDP) and circuits (TCP) on this IPv4 address and port (5064 is\n"
        "                       Channel Access' own; port 0 takes a free one). Off without it\n"
        "  --ca-prefix TEXT     prefix of the channel names (default: the instance name and \":\");\n"
        "                       /A/B/c is served as TEXTA:B:c\n"
        "  --ca-writers ADDR[/BITS]\n"
        "                       Channel Access clients of this IPv4 address or network may write\n"
        "                       (repeatable); besides them only loopback clients may, and none when\n"
        "                       the server has a token or is read-only\n"
        "  --ca-idle-timeout SECONDS\n"
        "                       close a Channel Access circuit whose client sends nothing (not even\n"
        "                       ECHO) for this long (default 90; keep it above the clients'\n"
        "                       EPICS_CA_CONN_TMO, 30 by default)\n"
        "  --ca-stall-timeout SECONDS\n"
        "                       close a Channel Access circuit whose client takes nothing of what is\n"
        "                       sent for this long (default 30)\n"
        "  --help               print this and exit\n"
        "The operator page is at http://ADDR:PORT/. SIGINT or SIGTERM shut down cleanly.\n"
        "Exit status: 0 after a clean shutdown, 1 when start-up or a module failed.\n";
  }

  // Text that is not an IP address, such as "localhost", counts as not loopback here.
  bool CommandLine::isLoopback(const std::string& address) {
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(address, ec);
    return !ec && parsed.is_loopback();
  }

  // A token file takes precedence; the environment variable is read only when no file is given,
  // and an empty variable counts as unset.
  std::string CommandLine::resolveToken(const CommandLineOptions& options) {
    std::string token;
    if(!options.tokenFile.empty()) {
      std::ifstream in(options.tokenFile);
      if(!in) throw logic_error("cannot read the token file " + options.tokenFile);
      std::ostringstream content;
      content << in.rdbuf();
      token = content.str();
      auto first = token.find_first_not_of(" \t\r\n");
      auto last = token.find_last_not_of(" \t\r\n");
      // Trims blanks and line ends at both ends: " ab\n" has first 1 and last 2, giving substr(1,
      // 2) = "ab"; a file of only whitespace leaves an empty token and throws.
      token = first == std::string::npos ? std::string() : token.substr(first, last - first + 1);
      if(token.empty()) throw logic_error("the token file " + options.tokenFile + " holds no token");
    }
    else if(const char* environment = std::getenv("CORVANE_CS_TOKEN"); environment && *environment) {
      token = environment;
    }
    // Without a token, only a loopback listen address may go on, and the empty token is then
    // returned.
    if(token.empty() && !isLoopback(options.address)) {
      throw logic_error("listening on " + options.address +
          " (beyond loopback) needs a token for writes: give --token-file FILE or set CORVANE_CS_TOKEN");
    }
    return token;
  }

} // namespace Corvane::Cs
