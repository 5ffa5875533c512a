// The rules a request's head keeps before the server trusts where the request ends: the head is
// complete and within its bound before it is parsed, and a framing that could be read two ways is
// refused.
#include "../../platform/controlsystem/src/http/RequestHead.h"

#include <Corvane/Cs/RequestError.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Corvane::Cs::RequestError;
using Corvane::Cs::RequestHead;
namespace http = boost::beast::http;

namespace {
  /// The status a head is refused with by scan(), 0 when it passes.
  int scanStatus(const std::string& head, std::size_t maxBytes = 16384) {
    RequestHead scanner(maxBytes);
    try {
      return scanner.scan(head) == head.size() ? 0 : -1;
    }
    catch(RequestError& e) {
      return e.status();
    }
  }

  /// The status a complete head is refused with by checkFields(), 0 when it passes.
  int fieldsStatus(const std::string& head) {
    http::request_parser<http::string_body> parser;
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(head), ec);
    EXPECT_TRUE(!ec || ec == http::error::need_more) << head << ": " << ec.message();
    EXPECT_TRUE(parser.is_header_done()) << head;
    try {
      RequestHead::checkFields(parser.get());
      return 0;
    }
    catch(RequestError& e) {
      return e.status();
    }
  }
} // namespace

TEST(RequestHead, FindsTheEndOfTheHeadAcrossReads) {
  std::string request = "PUT /api/variables/S/gain HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\n7GET /next";
  auto headLength = request.find("7GET");
  RequestHead scanner(16384);
  // byte by byte, as a client that trickles its head
  for(std::size_t received = 1; received < headLength; ++received) {
    ASSERT_EQ(scanner.scan(std::string_view(request).substr(0, received)), 0u) << received;
  }
  EXPECT_EQ(scanner.scan(request), headLength);
  scanner.reset();
  EXPECT_EQ(scanner.scan("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), 27u);
}

TEST(RequestHead, TheBoundIsTheWholeHeads) {
  auto head = [](std::size_t fields) {
    std::string text = "GET /api/info HTTP/1.1\r\nHost: localhost\r\n";
    for(std::size_t i = 0; i < fields; ++i) text += "X: y\r\n";
    return text + "\r\n";
  };
  // many small fields, each far below the bound, make a head beyond it
  EXPECT_EQ(scanStatus(head(2800)), 431);
  EXPECT_EQ(scanStatus(head(4000)), 431);
  EXPECT_EQ(scanStatus(head(100)), 0);
  // exactly at the bound, and one byte beyond
  auto atBound = head(0);
  atBound.insert(atBound.size() - 2, "X-Fill: " + std::string(16384 - atBound.size() - 10, 'a') + "\r\n");
  ASSERT_EQ(atBound.size(), 16384u);
  EXPECT_EQ(scanStatus(atBound), 0);
  auto beyond = atBound;
  beyond.insert(beyond.size() - 4, "a");
  EXPECT_EQ(scanStatus(beyond), 431);
  // a head that never ends is refused once the bound is reached
  RequestHead scanner(1024);
  EXPECT_THROW(scanner.scan(std::string(1024, 'a')), RequestError);
}

TEST(RequestHead, LinesThatCouldBeReadTwoWaysAreRefused) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  std::vector<Case> cases{
      {"sound", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n\r\n", 0},
      {"obsolete line folding", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n c\r\n\r\n", 400},
      {"folding with a tab", "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\tchunked\r\n\r\n", 400},
      {"a line ended by LF alone", "GET / HTTP/1.1\r\nHost: a\nX-A: b\r\n\r\n", 400},
      {"a head ended by LF alone", "GET / HTTP/1.1\nHost: a\n\n", 400},
      {"a CR inside a line", "GET / HTTP/1.1\r\nHost: a\rX-A: b\r\n\r\n", 400},
      {"white space before the colon", "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\n\r\n", 400},
      {"a field line without a colon", "GET / HTTP/1.1\r\nHost: a\r\nnonsense\r\n\r\n", 400},
      {"a field line without a name", "GET / HTTP/1.1\r\nHost: a\r\n: b\r\n\r\n", 400},
  };
  for(auto& c : cases) EXPECT_EQ(scanStatus(c.head), c.status) << c.what;
}

TEST(RequestHead, FramingThatIsNotSureIsRefused) {
  struct Case {
    const char* what;
    const char* fields;
    int status;
    const char* version = "HTTP/1.1";
  };
  std::vector<Case> cases{
      {"Content-Length", "Content-Length: 5\r\n", 0},
      {"chunked", "Transfer-Encoding: chunked\r\n", 0},
      {"chunked in any letter case", "Transfer-Encoding: Chunked\r\n", 0},
      {"no body", "", 0},
      {"a last coding other than chunked", "Transfer-Encoding: gzip\r\n", 400},
      {"a coding that only resembles chunked", "Transfer-Encoding: xchunked\r\n", 400},
      {"chunked before another coding", "Transfer-Encoding: chunked, identity\r\n", 400},
      {"two fields, the last coding not chunked", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked, gzip\r\n",
          400},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", 400},
      {"a coding other than chunked before it", "Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding with Content-Length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
      {"Transfer-Encoding in HTTP/1.0", "Transfer-Encoding: chunked\r\n", 400, "HTTP/1.0"},
      {"two equal Content-Length fields", "Content-Length: 5\r\nContent-Length: 5\r\n", 400},
      {"a list of equal Content-Length values", "Content-Length: 5, 5\r\n", 400},
      {"two Host fields", "Host: b\r\n", 400},
  };
  for(auto& c : cases) {
    std::string head = std::string("PUT /api/variables/S/gain ") + c.version + "\r\nHost: a\r\n" + c.fields + "\r\n";
    EXPECT_EQ(fieldsStatus(head), c.status) << c.what;
  }
  EXPECT_EQ(fieldsStatus("GET / HTTP/1.1\r\n\r\n"), 400) << "HTTP/1.1 without Host";
  EXPECT_EQ(fieldsStatus("GET / HTTP/1.0\r\n\r\n"), 0) << "HTTP/1.0 without Host";
}
