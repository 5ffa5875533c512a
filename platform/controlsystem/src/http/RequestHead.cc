/*
 * Splits the head into CR LF lines as bytes arrive, keeping in _lineStart and _scanned where the
 * current line starts and how far it has been searched, so each call looks only at bytes not yet
 * searched. Once the parser has read the whole head, checkFields walks its fields once. It
 * collects the Content-Length and Transfer-Encoding values as lower-case list items and counts the
 * Host fields. It then applies the framing rules in a fixed order: repeated Content-Length, then
 * transfer codings, then Host. A session calls scan with growing input until it returns a length,
 * and reset before the next request.
 */
#include "http/RequestHead.h"

#include "Corvane/Cs/RequestError.h"

#include "AsciiLower.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Corvane::Cs {

  namespace http = boost::beast::http;

  namespace {
    /// The elements of a comma-separated field value, without their white space; empty ones are dropped.
    void appendFramingListItems(std::vector<std::string>& items, std::string_view value) {
      // Example: the value "chunked , GZIP,," gives "chunked" and "gzip"; an item of white space
      // alone adds nothing.
      while(!value.empty()) {
        auto comma = std::min(value.find(','), value.size());
        auto item = value.substr(0, comma);
        auto first = item.find_first_not_of(" \t");
        if(first != std::string_view::npos) {
          // find_last_not_of cannot fail here, since a byte that is not white space exists; its
          // index plus one, minus first, is the trimmed length.
          item = item.substr(first, item.find_last_not_of(" \t") + 1 - first);
          items.push_back(asciiLower(item));
        }
        // Without a comma, comma equals the size, and the min keeps the removal within the value,
        // which empties it and ends the loop.
        value.remove_prefix(std::min(comma + 1, value.size()));
      }
    }

    // Gets the items of every Transfer-Encoding field in order; no items means no transfer coding,
    // and nothing is checked.
    void checkTransferCodings(const std::vector<std::string>& codings, unsigned version, bool withContentLength) {
      if(codings.empty()) return;
      if(version < 11) {
        throw RequestError(400, "Transfer-Encoding in an HTTP/1.0 request: its body's length cannot be known for sure");
      }
      if(withContentLength) {
        throw RequestError(400, "both Transfer-Encoding and Content-Length: the body's length is ambiguous");
      }
      // Only the last coding says where the body ends; a final gzip, for example, leaves the
      // length unknown.
      if(codings.back() != "chunked") {
        throw RequestError(400, "the last transfer coding is \"" + RequestError::excerpt(codings.back()) +
                "\", not chunked: the body's length cannot be known");
      }
      // Every coding before the last is refused at once: a repeated chunked gives 400, anything
      // else 501. So the only list that passes is a single "chunked".
      for(std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if(codings[i] == "chunked") throw RequestError(400, "the chunked transfer coding is given more than once");
        throw RequestError(501, "the transfer coding \"" + RequestError::excerpt(codings[i]) +
                "\" is not supported: a body is sent as it is or chunked");
      }
    }
  } // namespace

  // Each pass of the loop handles one complete line. A line whose LF lies at or past _maxBytes is
  // not taken, so a head cannot end beyond the bound.
  std::size_t RequestHead::scan(std::string_view received) {
    while(true) {
      auto lineEnd = received.find('\n', _scanned);
      if(lineEnd == std::string_view::npos || lineEnd >= _maxBytes) break;
      auto line = received.substr(_lineStart, lineEnd - _lineStart);
      // Every LF must follow a CR; an empty line here is a bare LF.
      if(line.empty() || line.back() != '\r') {
        throw RequestError(400, "a line of the request head ends in LF alone; lines end in CR LF");
      }
      line.remove_suffix(1);
      if(line.find('\r') != std::string_view::npos) throw RequestError(400, "a CR inside a line of the request head");
      // the empty line ends the head (as the first line, the parser refuses it for want of a request line)
      if(line.empty()) return lineEnd + 1;
      // Only the line starting at offset 0 is the request line; every later one is a field line.
      const bool fieldLine = _lineStart > 0;
      if(fieldLine && (line.front() == ' ' || line.front() == '\t')) {
        throw RequestError(400, "obsolete line folding (a header field line that begins with white space)");
      }
      if(fieldLine) {
        auto colon = line.find(':');
        if(colon == 0 || colon == std::string_view::npos) throw RequestError(400, "a header field line without a name");
        // colon is at least 1 here, so colon - 1 is a valid index.
        if(line[colon - 1] == ' ' || line[colon - 1] == '\t') {
          throw RequestError(400, "white space between a header field's name and its colon");
        }
      }
      // An accepted line moves both marks past its LF, so the next search starts at the next line.
      _lineStart = lineEnd + 1;
      _scanned = _lineStart;
    }
    // Bytes already searched without finding an LF are not searched again; the min keeps the mark
    // within both the input and the bound.
    _scanned = std::max(_scanned, std::min(received.size(), _maxBytes));
    // Example: with maxBytes 8192, 8192 bytes received and no empty line ending before offset
    // 8192, the head is refused, even if its end lies later in the buffer.
    if(received.size() >= _maxBytes) {
      throw RequestError(431, "request head larger than " + std::to_string(_maxBytes) + " bytes");
    }
    return 0;
  }

  // Must come before scanning the next request on the same connection, since both marks index into
  // one request's bytes.
  void RequestHead::reset() {
    _lineStart = 0;
    _scanned = 0;
  }

  void RequestHead::checkFields(const http::request_header<>& head) {
    std::vector<std::string> contentLengths;
    std::vector<std::string> codings;
    std::size_t hosts = 0;
    for(auto& field : head) {
      std::string_view value(field.value().data(), field.value().size());
      // Content-Length is split as a list too, so a single field "5, 5" counts as two values and
      // is refused like two fields.
      if(field.name() == http::field::content_length) appendFramingListItems(contentLengths, value);
      else if(field.name() == http::field::transfer_encoding) appendFramingListItems(codings, value);
      else if(field.name() == http::field::host) ++hosts;
    }
    if(contentLengths.size() > 1) {
      // equal values too: whoever passed the request on may have read only one of the fields
      throw RequestError(400, "Content-Length is given " + std::to_string(contentLengths.size()) +
              " times: a body's length is stated once");
    }
    // The transfer codings are checked before the Host count, so a request with both faults gets
    // the framing error.
    checkTransferCodings(codings, head.version(), !contentLengths.empty());
    if(hosts > 1) throw RequestError(400, "more than one Host header field");
    // version is the parser's number, 11 for HTTP/1.1; an HTTP/1.0 request may lack Host.
    if(hosts == 0 && head.version() >= 11) throw RequestError(400, "an HTTP/1.1 request needs a Host header field");
  }

} // namespace Corvane::Cs
