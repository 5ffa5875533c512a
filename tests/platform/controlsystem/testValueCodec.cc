// Wire forms of values: JSON and binary encoding, and the checks on written values.
#include <Corvane/Cs/ValueCodec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Corvane;
using namespace Corvane::Cs;

namespace {
  // Wraps the elements in a shared ControlSystemValue and encodes them with appendJson. An n of
  // zero stands for the data's own size. A larger n sets the element count given to the encoder
  // independently of the data, so one element passed with n of 2 still comes out in array form.
  template<class T>
  std::string json(std::vector<T> data, std::size_t n = 0) {
    auto value = std::make_shared<const ControlSystemValue<T>>(ControlSystemValue<T>{std::move(data)});
    std::string out;
    ValueCodec::appendJson(out, n ? n : value->data.size(), value);
    return out;
  }

  // Decodes with the DataType that dataTypeOf picks for T and takes the vector<T> alternative out
  // of the returned variant; std::get throws if another alternative comes back. "/v" is the path
  // that refusal messages quote.
  template<class T>
  std::vector<T> decode(const std::string& text, std::size_t n) {
    return std::get<std::vector<T>>(ValueCodec::decodeJson(Json::parse(text), dataTypeOf<T>(), n, "/v"));
  }

  // Returns the message of the RequestError that decoding throws, after checking that its status
  // is 400. Returns the word "accepted" when decoding succeeds, so callers can look for a refusal
  // fragment or compare with "accepted" in one string. Exceptions of other types, including any
  // from Json::parse, propagate and fail the test.
  std::string refusal(const std::string& text, DataType type, std::size_t n) {
    try {
      ValueCodec::decodeJson(Json::parse(text), type, n, "/v");
    }
    catch(RequestError& e) {
      EXPECT_EQ(e.status(), 400);
      return e.what();
    }
    return "accepted";
  }
} // namespace

// Each float is written in the shortest text that reads back to the same float, not to the same
// double. Widened to double, 0.1f would need many more digits than "0.1". Non-finite values become
// quoted strings because JSON has no literal for them. A count of one gives a bare value without
// brackets.
TEST(ValueCodec, EncodesEveryTypeInItsShortestExactForm) {
  EXPECT_EQ(json<double>({0.1}), "0.1");
  EXPECT_EQ(json<float>({0.1f}), "0.1");
  EXPECT_EQ(json<float>({1.f, -2.5f, 1e-7f}), "[1,-2.5,1e-07]");
  EXPECT_EQ(json<double>({NAN, INFINITY, -INFINITY}), R"(["NaN","Infinity","-Infinity"])");
  EXPECT_EQ(json<std::int8_t>({-128}), "-128");
  EXPECT_EQ(json<std::uint8_t>({255}), "255");
  // The 64-bit extremes must print every digit. 2^64-1 has no exact double, so formatting through
  // double would change the text.
  EXPECT_EQ(json<std::uint64_t>({18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(json<std::int64_t>({INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(json<Boolean>({true, false}), "[true,false]");
  EXPECT_EQ(json<std::string>({"a\"b"}), R"("a\"b")");
  // Void carries no data and is written as JSON null.
  EXPECT_EQ(json<Void>({Void{}}), "null");
  // an array of one element stays an array
  EXPECT_EQ(json<std::int32_t>({7}, 2), "[7]");
}

// Where one element is expected, both a bare value and a one-element array are accepted. Integer
// types take any number text whose value is integral, so 1e3 gives 1000 and 5.0 gives 5. Booleans
// also take 0 and 1.
TEST(ValueCodec, DecodesValidValues) {
  EXPECT_EQ(decode<double>("1.25", 1), std::vector<double>{1.25});
  EXPECT_EQ(decode<double>("[1.25]", 1), std::vector<double>{1.25});
  EXPECT_EQ(decode<std::int32_t>("[-2147483648, 2147483647, 1e3, 5.0]", 4),
      (std::vector<std::int32_t>{INT32_MIN, INT32_MAX, 1000, 5}));
  EXPECT_EQ(decode<std::uint64_t>("18446744073709551615", 1), std::vector<std::uint64_t>{UINT64_MAX});
  EXPECT_EQ(decode<std::int64_t>("-9223372036854775808", 1), std::vector<std::int64_t>{INT64_MIN});
  EXPECT_EQ(decode<Boolean>("[true, 0, 1, false]", 4), (std::vector<Boolean>{true, false, true, false}));
  EXPECT_EQ(decode<std::string>(R"("x")", 1), std::vector<std::string>{"x"});
  // 3.4028234e38 is not exactly the largest float, but it rounds to it, so it is accepted rather
  // than called out of range.
  EXPECT_EQ(decode<float>("3.4028234e38", 1), std::vector<float>{std::numeric_limits<float>::max()});
  EXPECT_EQ(decode<Void>("null", 1).size(), 1u);
}

// Each refusal names the path "/v", the element index for arrays, and the type's name where a type
// is involved. Only a fragment is compared, so the wording around it may change.
TEST(ValueCodec, RefusesWrongTypeLengthAndRange) {
  struct Case {
    std::string text;
    DataType type;
    std::size_t n;
    std::string message;
  };
  for(const auto& c : std::vector<Case>{
          {"\"1\"", DataType::float64, 1, "/v: a number is expected for type double"},
          {"true", DataType::int32, 1, "a number is expected for type int32"},
          {"[1,2]", DataType::float64, 1, "/v has 1 element, 2 were given"},
          {"1", DataType::float32, 3, "/v has 3 elements, a single value was given"},
          {"[1,2]", DataType::float32, 3, "/v has 3 elements, 2 were given"},
          {"[1,\"a\",3]", DataType::float32, 3, "/v: element 1: a number is expected"},
          {"1.5", DataType::int32, 1, "1.5 is not an integer (type int32)"},
          {"2147483648", DataType::int32, 1, "outside the range of type int32"},
          {"-1", DataType::uint32, 1, "-1 is outside the range of type uint32"},
          {"256", DataType::uint8, 1, "outside the range of type uint8"},
          {"-129", DataType::int8, 1, "outside the range of type int8"},
          {"1e20", DataType::int64, 1, "outside the range of type int64"},
          {"18446744073709551616", DataType::uint64, 1, "outside the range of type uint64"},
          {"1e39", DataType::float32, 1, "outside the range of type float"},
          {"1e400", DataType::float64, 1, "outside the range of type double"},
          {"\"NaN\"", DataType::float64, 1, "only finite numbers"},
          {"[0,\"-Infinity\"]", DataType::float32, 2, "element 1: -Infinity is refused"},
          {"2", DataType::boolean, 1, "true, false, 0 or 1"},
          {"\"true\"", DataType::boolean, 1, "true, false, 0 or 1"},
          {"5", DataType::string, 1, "a string is expected"},
          {"{}", DataType::int32, 1, "a number is expected"}}) {
    SCOPED_TRACE(c.text);
    auto message = refusal(c.text, c.type, c.n);
    // The whole message is printed on failure so that a wrong refusal can be seen, not just a
    // missing fragment.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// rawBytes packs the elements without separators, 4 bytes per float32, so three floats give 12
// bytes. decodeBinary requires exactly n times the element size. It refuses NaN under the default
// NaN form, a boolean byte of 2, and the two bytes "ab" as one string element. A null value
// pointer yields no bytes instead of failing.
TEST(ValueCodec, BinaryFormRoundTripsAndIsChecked) {
  auto value = std::make_shared<const ControlSystemValue<float>>(ControlSystemValue<float>{{1.f, -2.f, 3.5f}});
  auto bytes = ValueCodec::rawBytes(value);
  ASSERT_EQ(bytes.size(), 12u);
  // The bytes are viewed as text because decodeBinary takes a string_view.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(std::get<std::vector<float>>(ValueCodec::decodeBinary(text, DataType::float32, 3, "/v")), value->data);
  // little-endian: 1.0f is 00 00 80 3f
  EXPECT_EQ(static_cast<unsigned char>(text[3]), 0x3f);

  // Dropping the first byte leaves 11 bytes, which is not three whole floats.
  EXPECT_THROW(ValueCodec::decodeBinary(text.substr(1), DataType::float32, 3, "/v"), RequestError);
  // NaN is copied into a variable so that its 4 bytes can be viewed in place.
  float nan = NAN;
  EXPECT_THROW(ValueCodec::decodeBinary(std::string_view(reinterpret_cast<char*>(&nan), 4), DataType::float32, 1, "/v"),
      RequestError);
  EXPECT_THROW(ValueCodec::decodeBinary("\x02", DataType::boolean, 1, "/v"), RequestError);
  EXPECT_THROW(ValueCodec::decodeBinary("ab", DataType::string, 1, "/v"), RequestError);
  // A SharedValue holding an empty pointer of the string type must give an empty result.
  EXPECT_TRUE(ValueCodec::rawBytes(SharedValue(std::shared_ptr<const ControlSystemValue<std::string>>())).empty());
}

// formatTime writes UTC with exactly six fractional digits and a trailing Z. The default
// time_point is the clock's epoch and still gets the ".000000" fraction rather than dropping it.
TEST(ValueCodec, TimeStampsAreUtcWithMicroseconds) {
  // The last six digits of the microsecond count, 123456, become the fraction; the rest are whole
  // seconds.
  auto time = std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123456LL));
  EXPECT_EQ(ValueCodec::formatTime(time), "2023-11-14T22:13:20.123456Z");
  EXPECT_EQ(ValueCodec::formatTime({}), "1970-01-01T00:00:00.000000Z");
}

// Values such as -9223372036854775809 and 9223372036854775808 round to exactly ±2^63 as doubles,
// so a range check on a double would accept one of them. The table expects both refused, so the
// decoder must judge the number text exactly. Exponent and fraction forms are checked by value:
// 100e-2 is 1, 12.5e1 is 125, and 12.05e1 is 120.5, which is not integral. The text
// -92233720368547758090e-1 equals -9223372036854775809. Zero stays zero under any exponent, and
// any sign, so "-0" and "0e999999999999999999999" fit uint64.
TEST(ValueCodec, IntegersAreCheckedAgainstTheExactBoundsOfTheirType) {
  struct Case {
    std::string text;
    DataType type;
    bool accepted;
  };
  // both bounds of every integer type, one beyond each, and numbers that only a detour through
  // double would round into range
  for(const auto& c : std::vector<Case>{{"-128", DataType::int8, true}, {"127", DataType::int8, true},
          {"-129", DataType::int8, false}, {"128", DataType::int8, false}, {"0", DataType::uint8, true},
          {"255", DataType::uint8, true}, {"-1", DataType::uint8, false}, {"256", DataType::uint8, false},
          {"-32768", DataType::int16, true}, {"32767", DataType::int16, true}, {"-32769", DataType::int16, false},
          {"32768", DataType::int16, false}, {"65535", DataType::uint16, true}, {"65536", DataType::uint16, false},
          {"-1", DataType::uint16, false}, {"-2147483648", DataType::int32, true},
          {"2147483647", DataType::int32, true}, {"-2147483649", DataType::int32, false},
          {"2147483648", DataType::int32, false}, {"4294967295", DataType::uint32, true},
          {"4294967296", DataType::uint32, false}, {"-1", DataType::uint32, false},
          {"-9223372036854775808", DataType::int64, true}, {"9223372036854775807", DataType::int64, true},
          {"-9223372036854775809", DataType::int64, false}, {"9223372036854775808", DataType::int64, false},
          {"-9.223372036854775808e18", DataType::int64, true}, {"-9.223372036854775809e18", DataType::int64, false},
          {"-92233720368547758090e-1", DataType::int64, false}, {"9223372036854775807.0", DataType::int64, true},
          {"-18446744073709551616", DataType::int64, false}, {"18446744073709551615", DataType::uint64, true},
          {"18446744073709551616", DataType::uint64, false}, {"1.8446744073709551615e19", DataType::uint64, true},
          {"1.8446744073709551616e19", DataType::uint64, false}, {"-1", DataType::uint64, false},
          {"-9223372036854775808", DataType::uint64, false}, {"-0", DataType::uint64, true},
          {"-0.0e5", DataType::uint64, true}, {"1e19", DataType::uint64, true}, {"2e19", DataType::uint64, false},
          {"1e19", DataType::int64, false}, {"1e999999999999999999999", DataType::uint64, false},
          {"0e999999999999999999999", DataType::uint64, true}, {"100e-2", DataType::int8, true},
          {"1e-400", DataType::int32, false}, {"12.5e1", DataType::int32, true}, {"12.05e1", DataType::int32, false}}) {
    // The type name is added to the trace because the same text appears under several types.
    SCOPED_TRACE(c.text + " as " + std::string(dataTypeName(c.type)));
    auto message = refusal(c.text, c.type, 1);
    // Either kind of refusal counts, since a value beyond the range and a fraction are both
    // refused. A refusal of any other kind fails the case.
    bool refused = message.find("outside the range") != std::string::npos ||
        message.find("not an integer") != std::string::npos;
    // Accepted means no exception at all, because refusal returns exactly "accepted" only then.
    if(c.accepted) EXPECT_EQ(message, "accepted");
    else EXPECT_TRUE(refused) << message;
  }
  // accepted values arrive exactly
  EXPECT_EQ(decode<std::int64_t>("-9.223372036854775808e18", 1), std::vector<std::int64_t>{INT64_MIN});
  EXPECT_EQ(decode<std::int64_t>("9223372036854775807.0", 1), std::vector<std::int64_t>{INT64_MAX});
  EXPECT_EQ(decode<std::uint64_t>("1e19", 1), std::vector<std::uint64_t>{10000000000000000000ULL});
  EXPECT_EQ(decode<std::uint64_t>("-0", 1), std::vector<std::uint64_t>{0});
  // 100e-2 decodes to 1 inside an array as well, so the exact check applies per element.
  EXPECT_EQ(decode<std::int8_t>("[-128, 100e-2, -1]", 3), (std::vector<std::int8_t>{-128, 1, -1}));
  EXPECT_EQ(decode<std::int32_t>("12.5e1", 1), std::vector<std::int32_t>{125});
}

// A string that is not valid UTF-8 is refused with status 400 and a message naming the path. Valid
// multi-byte text is returned byte for byte.
TEST(ValueCodec, StringsMustBeUtf8) {
  // The last byte is above 0x7F and is not followed by the continuation byte that UTF-8 would
  // need.
  auto invalid = Json::string("caf\xe9");
  try {
    ValueCodec::decodeJson(invalid, DataType::string, 1, "/v");
    // Reaching this line means decoding did not throw, which is itself the failure.
    ADD_FAILURE() << "accepted";
  }
  catch(RequestError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_NE(std::string(e.what()).find("/v: the string is not valid UTF-8"), std::string::npos) << e.what();
  }
  auto valid = ValueCodec::decodeJson(Json::string("caf\xc3\xa9"), DataType::string, 1, "/v");
  EXPECT_EQ(std::get<std::vector<std::string>>(valid), std::vector<std::string>{"caf\xc3\xa9"});
}

// Over-long strings are refused with status 413 rather than 400. The message names both the limit
// (65536 bytes) and the size that was given. The limit is checked on each element, so a long
// string that is the second element of an array is refused as well.
TEST(ValueCodec, StringsLongerThanTheLimitAreRefusedWithTheLimit) {
  const auto limit = ValueCodec::maxStringBytes;
  // the limit counts bytes: two-byte characters reach it at half the characters
  std::string twoByte;
  // With the 65536-byte limit that the messages report, 32768 two-byte pairs make exactly 65536
  // bytes, the largest size accepted.
  for(std::size_t i = 0; i < limit / 2; ++i) twoByte += "\xc3\xa9";
  struct Case {
    std::string text;
    std::size_t nElements;
    bool accepted;
  };
  for(const auto& c :
      std::vector<Case>{{std::string(limit, 'x'), 1, true}, {twoByte, 1, true}, {std::string(limit + 1, 'x'), 1, false},
          {twoByte + "x", 1, false}, {std::string(6 << 20, 'x'), 1, false}, {std::string(limit + 1, 'x'), 2, false}}) {
    auto element = Json::string(c.text);
    Json value = element;
    // For the two-element case the tested string is the second element, after a short valid one.
    if(c.nElements == 2) {
      value = Json::array();
      value.push(Json::string("short"));
      value.push(element);
    }
    try {
      auto decoded = ValueCodec::decodeJson(value, DataType::string, c.nElements, "/v");
      EXPECT_TRUE(c.accepted) << c.text.size() << " bytes accepted";
      // back() is the tested string in both the single and the two-element form.
      EXPECT_EQ(std::get<std::vector<std::string>>(decoded).back(), c.text);
    }
    catch(RequestError& e) {
      EXPECT_FALSE(c.accepted) << c.text.size() << " bytes refused: " << e.what();
      EXPECT_EQ(e.status(), 413);
      EXPECT_NE(std::string(e.what()).find("at most 65536 bytes"), std::string::npos) << e.what();
      // The actual byte count must appear, for example "65537 bytes" for limit + 1.
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.text.size()) + " bytes"), std::string::npos) << e.what();
    }
  }
}

// Refusing a number of 1<<20 nines must not copy the whole number into the message. The message
// stays under 300 characters and gives the input's size as "(1048576 bytes)" instead. Each of
// int64, int8 and float32 reports it as outside its range.
TEST(ValueCodec, RefusalsQuoteLongInputShortened) {
  auto huge = std::string(1 << 20, '9');
  for(auto type : {DataType::int64, DataType::int8, DataType::float32}) {
    auto message = refusal(huge, type, 1);
    EXPECT_NE(message.find("outside the range"), std::string::npos) << message.substr(0, 200);
    EXPECT_LT(message.size(), 300u);
    EXPECT_NE(message.find("(1048576 bytes)"), std::string::npos) << message.substr(0, 200);
  }
}

// Under Form::null, NaN is written as JSON null and null reads back as NaN. Under Form::refused,
// NaN is written as the string "NaN" but refused when read. Infinities are written as strings
// under both forms and refused on input. The string "NaN" under Form::null is refused with a
// pointer to null, and 1e999 is out of range for double.
TEST(ValueCodec, NaNIsNullWhereItMeansSomethingAndRefusedEverywhereElse) {
  using Form = ValueCodec::NaNForm;
  // shown
  auto value = std::make_shared<const ControlSystemValue<double>>(ControlSystemValue<double>{{2.5, NAN, INFINITY}});
  std::string out;
  // The count of 3 matches the data, so array form is used and element 1 shows the NaN handling.
  ValueCodec::appendJson(out, 3, value, Form::null);
  EXPECT_EQ(out, R"([2.5,null,"Infinity"])");
  out.clear();
  ValueCodec::appendJson(out, 3, value, Form::refused);
  EXPECT_EQ(out, R"([2.5,"NaN","Infinity"])");

  // written in JSON
  struct Case {
    std::string text;
    Form form;
    std::string outcome; // "accepted" or a part of the refusal
  };
  // Each case either decodes to {2.5, NaN, 2.0} or is refused with the given fragment. The
  // fragments name element 1, so the index must be reported.
  const Case cases[] = {{"[2.5, null, 2.0]", Form::null, "accepted"},
      {"[2.5, null, 2.0]", Form::refused, "element 1: a number is expected"},
      {R"([2.5, "NaN", 2.0])", Form::null, "element 1: NaN is written as null"},
      {R"([2.5, "NaN", 2.0])", Form::refused, "element 1: NaN is refused"},
      {R"([2.5, "Infinity", 2.0])", Form::null, "element 1: Infinity is refused"},
      {"[2.5, 1e999, 2.0]", Form::null, "is outside the range"}};
  for(const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string outcome = "accepted";
    try {
      auto decoded = std::get<std::vector<double>>(
          ValueCodec::decodeJson(Json::parse(c.text), DataType::float64, 3, "/v", c.form));
      EXPECT_EQ(decoded[0], 2.5);
      EXPECT_TRUE(std::isnan(decoded[1]));
      EXPECT_EQ(decoded[2], 2.0);
    }
    catch(RequestError& e) {
      outcome = e.what();
    }
    // The outcome string is either "accepted" or the refusal message, so one find checks both
    // kinds of case.
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
  }
  // not a number where a number of another type is expected
  EXPECT_THROW(ValueCodec::decodeJson(Json::parse("null"), DataType::int32, 1, "/v", Form::null), RequestError);

  // written in binary: NaN as it is, infinities never
  for(double element : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(element);
    // The non-finite value is placed second so that elements after the first are checked too.
    const double elements[] = {1.0, element};
    std::string_view bytes(reinterpret_cast<const char*>(elements), sizeof(elements));
    EXPECT_THROW(ValueCodec::decodeBinary(bytes, DataType::float64, 2, "/v", Form::refused), RequestError);
    if(std::isnan(element)) {
      auto decoded =
          std::get<std::vector<double>>(ValueCodec::decodeBinary(bytes, DataType::float64, 2, "/v", Form::null));
      EXPECT_TRUE(std::isnan(decoded[1]));
    } else {
      EXPECT_THROW(ValueCodec::decodeBinary(bytes, DataType::float64, 2, "/v", Form::null), RequestError);
    }
  }
}
