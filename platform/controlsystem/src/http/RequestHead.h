// The rules a request's head must keep before the server trusts where the request ends. Boost.Beast's
// parser reads a Transfer-Encoding that does not end in chunked as "no body", takes equal repeated
// Content-Length values, unfolds obsolete line folding, and bounds only the part of a head it has
// not consumed yet: a request framed so could end elsewhere for the server than for a proxy or
// the client, and its body would run as the next request. So the session hands the parser a head
// only once it is complete and within the bound (scan), and refuses every framing it cannot be sure
// of (checkFields) before any body is read. Each refusal closes the connection.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <string_view>

namespace Corvane::Cs {

  class RequestHead {
   public:
    explicit RequestHead(std::size_t maxBytes) : _maxBytes(maxBytes) {}

    /// Looks at the bytes received of one request so far (from its first byte on; the same bytes and
    /// more at each call, until reset()). Returns the length of its head through the empty line that
    /// ends it, 0 while that line has not come. Throws RequestError: 431 for a head beyond maxBytes,
    /// 400 for a line not ended by CR LF, a CR inside a line, obsolete line folding, or a field
    /// line without a name or with white space before its colon.
    std::size_t scan(std::string_view received);
    /// Forgets the request scanned, for the next one.
    void reset();

    /// The framing rules on the fields of a complete head, as the parser read it. Throws RequestError:
    /// 400 for Content-Length given more than once (even with equal values), Transfer-Encoding with
    /// Content-Length, in an HTTP/1.0 request, whose last coding is not chunked or that names chunked
    /// twice, more than one Host, and an HTTP/1.1 request without Host; 501 for a transfer coding
    /// other than chunked.
    static void checkFields(const boost::beast::http::request_header<>& head);

   private:
    std::size_t _maxBytes;
    std::size_t _lineStart{0}; ///< where the line being received starts
    std::size_t _scanned{0};   ///< bytes looked at for the end of that line
  };

} // namespace Corvane::Cs
