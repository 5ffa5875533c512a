// Request targets: percent-decoding of the path, the query split off undecoded, and the values
// of query parameters; no control character gets through into a name or a value.
#include <Corvane/Cs/RequestError.h>
#include <Corvane/Cs/http/Url.h>

#include <gtest/gtest.h>

using Corvane::Cs::RequestError;
using Corvane::Cs::Url;

// Each escape % followed by two hex digits, of either case, becomes that one byte, and '+' is left
// as it is. Decoding runs once, so "%2541" gives "%41". Bytes are not checked as UTF-8: "%FF"
// alone passes.
TEST(Url, PercentDecodingReplacesEscapesByTheirBytes) {
  struct Case {
    std::string text, decoded;
  };
  for(const auto& c : std::vector<Case>{{"", ""}, {"/api/variables/S/gain", "/api/variables/S/gain"},
          {"/S/%67ain", "/S/gain"}, {"a%2Fb", "a/b"}, {"%2f%2F", "//"}, {"%25", "%"}, {"%2541", "%41"},
          {"a+b%20c", "a+b c"}, {"caf%C3%A9", "caf\xc3\xa9"}, {"%FF", "\xff"}, {"%7E", "~"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Url::percentDecode(c.text), c.decoded);
  }
}

// The text is named as it came, its control characters escaped, a long one cut.
TEST(Url, MalformedEscapesAreRefusedWithStatus400NamingTheEscapeAndTheText) {
  struct Case {
    std::string text, escape, quoted;
  };
  for(const auto& c : std::vector<Case>{{"%", "%", "%"}, {"a%", "%", "a%"}, {"%4", "%4", "%4"}, {"%4g", "%4g", "%4g"},
          {"%g4", "%g4", "%g4"}, {"%zz", "%zz", "%zz"}, {"/S/ga%zzin", "%zz", "/S/ga%zzin"}, {"%%41", "%%4", "%%41"},
          {"/S/%41%4", "%4", "/S/%41%4"}, {"a%\nb", "%\\u000Ab", "a%\\u000Ab"}, {"a%\x01", "%\\u0001", "a%\\u0001"},
          {"/" + std::string(100, 'x') + "%q", "%q", "/" + std::string(79, 'x') + "... (103 bytes)"}}) {
    SCOPED_TRACE(c.text);
    try {
      (void)Url::percentDecode(c.text);
      ADD_FAILURE() << "decoded";
    }
    catch(const RequestError& e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(std::string(e.what()),
          "malformed request target: a malformed percent escape '" + c.escape +
              "' (not % and two hexadecimal digits) in " + c.quoted);
    }
  }
}

TEST(Url, ControlCharactersAreRefusedWithStatus400) {
  struct Case {
    std::string text, quoted;
  };
  for(const auto& c : std::vector<Case>{{"%00", "\\u0000"},
          {"/UserVariables/Main/LOC_RACK%00x", "/UserVariables/Main/LOC_RACK\\u0000x"}, {"a%0Ab", "a\\u000Ab"},
          {"%0d%0a", "\\u000D\\u000A"}, {"%1F", "\\u001F"}, {"%7f", "\\u007F"}, {"a\tb", "a\\u0009b"},
          {std::string("a\0b", 3), "a\\u0000b"}}) {
    SCOPED_TRACE(c.quoted);
    try {
      (void)Url::percentDecode(c.text);
      ADD_FAILURE() << "decoded";
    }
    catch(const RequestError& e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(std::string(e.what()),
          "malformed request target: a control character (such as %00) in " + c.quoted);
    }
  }
  // splitTarget decodes the path, so the NUL there throws. queryParameter decodes the value it
  // returns, so NUL or LF in it throws.
  EXPECT_THROW((void)Url::splitTarget("/api/variables/S/gain%00?q=1"), RequestError);
  EXPECT_THROW((void)Url::queryParameter("format=binary%00", "format"), RequestError);
  EXPECT_THROW((void)Url::queryParameter("maxRate=1%0A0", "maxRate"), RequestError);
  // the query itself is not decoded by splitTarget, only the parameters asked for
  EXPECT_EQ(Url::splitTarget("/a?x=%00").second, "x=%00");
}

// The path ends at the first '?' and is decoded. The rest is the query, kept raw, so "/a?b?c"
// splits into "/a" and "b?c", and "%zz" in a query passes.
TEST(Url, SplitTargetDecodesThePathOnly) {
  struct Case {
    std::string target, path, query;
  };
  for(const auto& c : std::vector<Case>{{"/api/variables", "/api/variables", ""},
          {"/api/variables/S/%67ain?format=binary", "/api/variables/S/gain", "format=binary"},
          {"/api/ws?maxRate=2%2E5&x=%zz", "/api/ws", "maxRate=2%2E5&x=%zz"}, {"/a?b?c", "/a", "b?c"},
          {"/a?", "/a", ""}, {"?q=1", "", "q=1"}}) {
    SCOPED_TRACE(c.target);
    auto [path, query] = Url::splitTarget(c.target);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
  }
  // A malformed escape in the path throws even when a query follows.
  EXPECT_THROW((void)Url::splitTarget("/a%zz?q=1"), RequestError);
}

// Only a whole name before '=' matches, so "formats" and "xformat" miss "format", and the first
// match wins. A missing parameter and an empty value both give "". The value starts after the
// first '=', so "p=a=b" gives "a=b".
TEST(Url, QueryParameterIsTheFirstOfItsNameDecoded) {
  struct Case {
    std::string query, name, value;
  };
  for(const auto& c : std::vector<Case>{{"format=binary", "format", "binary"},
          {"maxRate=10&format=binary", "format", "binary"}, {"format=json&format=binary", "format", "json"},
          {"format", "format", ""}, {"format=", "format", ""}, {"formats=binary", "format", ""},
          {"xformat=binary", "format", ""}, {"", "format", ""}, {"a=1&&b=2", "b", "2"}, {"a=1&", "b", ""},
          {"p=%2Fpath%20x", "p", "/path x"}, {"p=a=b", "p", "a=b"}, {"=v", "", "v"}}) {
    SCOPED_TRACE(c.query + " / " + c.name);
    EXPECT_EQ(Url::queryParameter(c.query, c.name), c.value);
  }
  // The value is decoded only for the name asked for, so "%4" throws here.
  EXPECT_THROW((void)Url::queryParameter("a=%4", "a"), RequestError);
  // a malformed escape in another parameter is not looked at
  EXPECT_EQ(Url::queryParameter("b=%4&a=1", "a"), "1");
}
