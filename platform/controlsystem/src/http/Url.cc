/*
 * Splits a request target at its first '?' and percent-decodes the path. The query stays encoded
 * until one parameter is asked for, and that value is then decoded the same way. Decoding refuses
 * a malformed escape, or any control character in the result, with a 400 RequestError.
 */
#include "Corvane/Cs/http/Url.h"

#include "Corvane/Cs/RequestError.h"

namespace Corvane::Cs {

  namespace {
    int hexDigit(char c) {
      if(c >= '0' && c <= '9') return c - '0';
      if(c >= 'a' && c <= 'f') return c - 'a' + 10;
      if(c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    }
  } // namespace

  std::string Url::percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for(std::size_t i = 0; i < text.size(); ++i) {
      if(text[i] != '%') {
        out += text[i];
        continue;
      }
      // A '%' with fewer than two bytes after it is malformed: "%4" at the end gives high 4 but
      // low -1.
      int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
      if(high < 0 || low < 0) {
        // the text as it came: there is no decoded one to name
        throw RequestError(400, "malformed request target: a malformed percent escape '" +
            RequestError::excerpt(text.substr(i, 3)) + "' (not % and two hexadecimal digits) in " +
            RequestError::excerpt(text));
      }
      // Example: "%41" gives 4 * 16 + 1 = 65, 'A'. A '+' is kept as it is, not turned into a
      // space.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
    if(RequestError::hasControl(out)) {
      // no name holds one; cut at a NUL, the rest would name something else
      throw RequestError(400,
          "malformed request target: a control character (such as %00) in " + RequestError::excerpt(out));
    }
    return out;
  }

  std::pair<std::string, std::string> Url::splitTarget(const std::string& target) {
    auto q = target.find('?');
    std::string path = percentDecode(std::string_view(target).substr(0, q));
    std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
    return {path, query};
  }

  std::string Url::queryParameter(const std::string& query, const std::string& name) {
    std::size_t start = 0;
    // The <= lets the part after the last '&' be looked at too. The first part whose name matches
    // exactly wins, with names compared undecoded. A part without '=' gives an empty value.
    while(start <= query.size()) {
      auto end = query.find('&', start);
      if(end == std::string::npos) end = query.size();
      std::string_view part(query.data() + start, end - start);
      auto eq = part.find('=');
      if(part.substr(0, eq) == name)
        return eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1));
      start = end + 1;
    }
    return {};
  }

} // namespace Corvane::Cs
