// DBR structures as the protocol lays them down: sizes and offsets written out from its tables,
// not taken from the encoder; alarm fields, time stamp, units, precision and state names; and the
// checks a written value goes through.
#include "CaBytes.h"
#include "TestApplication.h"

#include <Corvane/Cs/RequestError.h>
#include <Corvane/Cs/ca/CaDbr.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Corvane;
using namespace Corvane::Cs;
using CsTest::caBytes;

namespace {
  // Each call makes a distinct value with a fresh VersionNumber, so two calls with equal data
  // still count as different versions, and the chosen validity feeds the alarm fields.
  template<class T>
  SharedValue valueOf(std::vector<T> data, DataValidity validity = DataValidity::ok) {
    auto value = std::make_shared<ControlSystemValue<T>>();
    value->data = std::move(data);
    value->version = VersionNumber();
    value->validity = validity;
    return SharedValue(std::shared_ptr<const ControlSystemValue<T>>(value));
  }

  // The fixed units "dB" and precision 6 are what the control-family checks expect at their fixed
  // offsets; the count defaults to a scalar.
  CaChannel channelOf(CaProtocol::Base type, std::uint32_t count = 1) {
    CaChannel channel;
    channel.name = "st:x";
    channel.nativeType = type;
    channel.nativeCount = count;
    channel.units = "dB";
    channel.precision = 6;
    return channel;
  }

  // Encodes into a fresh string and drops the element count CaDbr::encode returns; the DBR type is
  // narrowed to its 16-bit code.
  std::string encode(const CaChannel& channel, const SharedValue& value, int type, std::uint32_t count = 1) {
    std::string out;
    CaDbr::encode(out, channel, value, static_cast<std::uint16_t>(type), count);
    return out;
  }
} // namespace

TEST(CaDbr, EveryTypeHasItsSizeAndValueOffset) {
  // (type, size of one element unpadded, offset of the value): the protocol's tables
  struct Layout {
    int type;
    std::size_t size;
    std::size_t valueAt;
  };
  // The types come in runs of seven that repeat the base order of `one`, so `type % 7` picks the
  // base; for example, type 21 is a STRING whose 40 bytes start at offset 4.
  const Layout layouts[] = {
      {0, 40, 0},
      {1, 2, 0},
      {2, 4, 0},
      {3, 2, 0},
      {4, 1, 0},
      {5, 4, 0},
      {6, 8, 0},
      {7, 44, 4},
      {8, 6, 4},
      {9, 8, 4},
      {10, 6, 4},
      {11, 6, 5},
      {12, 8, 4},
      {13, 16, 8},
      {14, 52, 12},
      {15, 16, 14},
      {16, 16, 12},
      {17, 16, 14},
      {18, 16, 15},
      {19, 16, 12},
      {20, 24, 16},
      {21, 44, 4},
      {22, 26, 24},
      {23, 44, 40},
      {24, 424, 422},
      {25, 20, 19},
      {26, 40, 36},
      {27, 72, 64},
      {28, 44, 4},
      {29, 30, 28},
      {30, 52, 48},
      {31, 424, 422},
      {32, 22, 21},
      {33, 48, 44},
      {34, 88, 80},
  };
  // the value 1 in each base: STRING, SHORT, FLOAT, ENUM, CHAR, LONG, DOUBLE
  const std::string one[] = {std::string("1") + std::string(39, '\0'), caBytes({0, 1}), caBytes({0x3F, 0x80, 0, 0}),
      caBytes({0, 1}), caBytes({1}), caBytes({0, 0, 0, 1}), caBytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})};
  // A LONG channel holding 1, so every requested type converts the same integer and the expected
  // value bytes depend only on the base.
  auto channel = channelOf(CaProtocol::dbrLong);
  auto value = valueOf<std::int32_t>({1});
  for(auto& layout : layouts) {
    auto payload = encode(channel, value, layout.type);
    // The payload is padded up to a multiple of 8: type 8 with 6 bytes gives (6 + 7) / 8 * 8 = 8,
    // while type 24 with 424 bytes stays 424.
    EXPECT_EQ(payload.size(), (layout.size + 7) / 8 * 8) << "type " << layout.type;
    // Only as many bytes as the base's 1 takes are compared at valueAt; for a STRING that is the
    // full 40, "1" and 39 NULs.
    EXPECT_EQ(payload.substr(layout.valueAt, one[layout.type % 7].size()), one[layout.type % 7])
        << "type " << layout.type;
    // valueOffset is checked against the same table, so it cannot drift from what encode lays
    // down.
    EXPECT_EQ(CaDbr::valueOffset(static_cast<std::uint16_t>(layout.type)), layout.valueAt);
  }
}

TEST(CaDbr, TimeFamilyCarriesAlarmAndTheValuesOwnStamp) {
  auto channel = channelOf(CaProtocol::dbrDouble);
  // A faulty validity has to come out as the COMM status with INVALID severity in the first four
  // bytes.
  auto value = valueOf<double>({2.5}, DataValidity::faulty);
  auto payload = encode(channel, value, 20);
  ASSERT_EQ(payload.size(), 24u);
  // status COMM (9), severity INVALID (3)
  EXPECT_EQ(payload.substr(0, 4), caBytes({0, 9, 0, 3}));
  // The stamp comes from the value's own version, not from the time of encoding.
  auto time = value.get<double>()->version.getTime().time_since_epoch();
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
  // The protocol counts seconds from its own epoch rather than the Unix one, hence the fixed
  // subtraction; the nanoseconds are the remainder below one second.
  std::uint32_t seconds = static_cast<std::uint32_t>(nanoseconds / 1000000000 - 631152000);
  auto* at = reinterpret_cast<const unsigned char*>(payload.data());
  // The four bytes are reassembled big-endian before comparing.
  EXPECT_EQ(std::uint32_t(at[4]) << 24 | at[5] << 16 | at[6] << 8 | at[7], seconds);
  EXPECT_EQ(std::uint32_t(at[8]) << 24 | at[9] << 16 | at[10] << 8 | at[11],
      static_cast<std::uint32_t>(nanoseconds % 1000000000));
  EXPECT_EQ(payload.substr(12, 4), caBytes({0, 0, 0, 0}));
  // After four zero bytes, 2.5 appears at offset 16 as a big-endian IEEE double.
  EXPECT_EQ(payload.substr(16, 8), caBytes({0x40, 0x04, 0, 0, 0, 0, 0, 0}));

  // no value yet: UDF (17), INVALID
  EXPECT_EQ(encode(channel, SharedValue(), 13).substr(0, 4), caBytes({0, 17, 0, 3}));
}

TEST(CaDbr, ControlFamilyCarriesUnitsPrecisionAndStateNames) {
  // Type 34 is 88 bytes with the value at 80, per the layout table; precision 6 sits at offset 4
  // and the units are NUL-padded into the 8 bytes from offset 8.
  auto payload = encode(channelOf(CaProtocol::dbrDouble), valueOf<double>({-1}), 34);
  ASSERT_EQ(payload.size(), 88u);
  EXPECT_EQ(payload.substr(4, 2), caBytes({0, 6}));
  EXPECT_EQ(payload.substr(8, 8), std::string("dB\0\0\0\0\0\0", 8));
  // For this channel the 64 bytes between the units and the value are all zero.
  EXPECT_EQ(payload.substr(16, 64), std::string(64, '\0'));
  EXPECT_EQ(payload.substr(80, 8), caBytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));

  // With status set, the enum value itself drives the alarm fields, and enumStates supplies both
  // the names and their count.
  auto status = channelOf(CaProtocol::dbrEnum);
  status.status = true;
  status.enumStates = {"OK", "FAULT", "OFF", "WARNING"};
  auto fault = encode(status, valueOf<std::int32_t>({1}), 31);
  ASSERT_EQ(fault.size(), 424u);
  // STATE (7), MAJOR (2); 4 states of 26 bytes from offset 6; the value at 422
  EXPECT_EQ(fault.substr(0, 6), caBytes({0, 7, 0, 2, 0, 4}));
  // Each state name takes a 26-byte slot starting at offset 6, so the slots begin at 6, 32, 58 and
  // 84.
  EXPECT_EQ(fault.substr(6, 3), std::string("OK\0", 3));
  EXPECT_EQ(fault.substr(32, 6), std::string("FAULT\0", 6));
  EXPECT_EQ(fault.substr(58, 4), std::string("OFF\0", 4));
  EXPECT_EQ(fault.substr(84, 8), std::string("WARNING\0", 8));
  // The 12 unused slots of the 16 come to 12 × 26 = 312 zero bytes, from 110 up to the value at
  // 422.
  EXPECT_EQ(fault.substr(110, 312), std::string(312, '\0'));
  EXPECT_EQ(fault.substr(422, 2), caBytes({0, 1}));
  // WARNING (3) gives the STATE status with severity 1, and OFF (2) gives no alarm at all: status
  // and severity are both zero.
  EXPECT_EQ(encode(status, valueOf<std::int32_t>({3}), 10).substr(0, 4), caBytes({0, 7, 0, 1}));
  EXPECT_EQ(encode(status, valueOf<std::int32_t>({2}), 10).substr(0, 4), caBytes({0, 0, 0, 0}));
  // as a string: the state's name
  EXPECT_EQ(encode(status, valueOf<std::int32_t>({3}), 0), std::string("WARNING") + std::string(33, '\0'));
}

TEST(CaDbr, LongTextIsMarkedAsCutAndWholeOnItsCharArray) {
  auto channel = channelOf(CaProtocol::dbrString);
  // At 75 characters the text is longer than the 40-byte STRING field can hold.
  const std::string text(75, 'x');
  auto value = valueOf<std::string>({text});
  auto plain = encode(channel, value, 0);
  ASSERT_EQ(plain.size(), 40u);
  // It is cut to 36 characters and then "..." and a NUL, which fills exactly 40 bytes.
  EXPECT_EQ(plain, std::string(36, 'x') + std::string("...\0", 4));
  // a short one is as it is
  EXPECT_EQ(encode(channel, valueOf<std::string>({"abc"}), 0), std::string("abc") + std::string(37, '\0'));

  // The longString CHAR channel carries the text whole instead of cutting it to the STRING field.
  auto whole = channelOf(CaProtocol::dbrChar, 65537);
  whole.longString = true;
  std::string out;
  // Count 0 returns 76 elements, the 75 characters and a NUL; the five trailing NULs pad the
  // output to 80 bytes.
  EXPECT_EQ(CaDbr::encode(out, whole, value, 4, 0), 76u);
  EXPECT_EQ(out, text + std::string(5, '\0'));
}

TEST(CaDbr, CountsAndConversions) {
  auto channel = channelOf(CaProtocol::dbrFloat, 4);
  auto value = valueOf<float>({1.5f, -2.f, 70000.f, 3.f});
  std::string out;
  // count 0: the whole array
  EXPECT_EQ(CaDbr::encode(out, channel, value, 2, 0), 4u);
  EXPECT_EQ(out.size(), 16u);
  out.clear();
  // two elements as SHORT, cut toward zero, held to the range
  EXPECT_EQ(CaDbr::encode(out, channel, value, 1, 3), 3u);
  // Three SHORTs come out: 1.5 → 1, -2 → 0xFFFE and 70000 held to 0x7FFF, followed by two bytes of
  // padding up to 8.
  EXPECT_EQ(out, caBytes({0, 1, 0xFF, 0xFE, 0x7F, 0xFF, 0, 0}));
  // beyond 2^53 DOUBLE holds the nearest
  auto wide = encode(channelOf(CaProtocol::dbrDouble), valueOf<std::uint64_t>({(1ULL << 53) + 1}), 6);
  // 2^53 + 1 has no exact double, so the nearest, 2^53, appears as 0x4340000000000000.
  EXPECT_EQ(wide, caBytes({0x43, 0x40, 0, 0, 0, 0, 0, 0}));
}

TEST(CaDbr, TextConvertsToANumberOnlyWhenItIsOneAsAWhole) {
  auto channel = channelOf(CaProtocol::dbrString);
  struct Case {
    std::string text;
    bool converts;
    double number; // as DBR_DOUBLE, where it converts
  };
  // Leading and trailing blanks are allowed, but any text left over after the number, or no digits
  // at all, makes the case fail.
  const Case cases[] = {{"4.5", true, 4.5}, {"  -12 ", true, -12}, {"+3", true, 3}, {"1e3", true, 1000},
      {"uDAQ", false, 0}, {"08.07.01-00", false, 0}, {"5 V", false, 0}, {"", false, 0}, {"   ", false, 0},
      {"+", false, 0}};
  for(const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    auto value = valueOf<std::string>({c.text});
    // Every numeric base is tried, along with three DOUBLE types from later runs of the layout
    // table.
    for(int type : {1, 2, 3, 4, 5, 6, 13, 20, 34}) {
      EXPECT_EQ(CaDbr::converts(channel, value, static_cast<std::uint16_t>(type), 0), c.converts) << type;
    }
    // as text it always is what it is
    EXPECT_TRUE(CaDbr::converts(channel, value, 0, 0));
    EXPECT_TRUE(CaDbr::converts(channel, value, 14, 1));
    if(c.converts) {
      // A string that converts must encode byte for byte like the same number held as a double.
      EXPECT_EQ(encode(channel, value, 6), encode(channelOf(CaProtocol::dbrDouble), valueOf<double>({c.number}), 6));
    }
  }
  // numbers convert to every base; elements beyond the count asked for are not looked at
  EXPECT_TRUE(CaDbr::converts(channelOf(CaProtocol::dbrDouble), valueOf<double>({1.5}), 1, 1));
  // With count 2 only "1" and "2" are inspected; count 3 reaches "x", and count 0 means the whole
  // array, so it reaches "x" as well.
  auto texts = valueOf<std::string>({"1", "2", "x"});
  EXPECT_TRUE(CaDbr::converts(channel, texts, 6, 2));
  EXPECT_FALSE(CaDbr::converts(channel, texts, 6, 3));
  EXPECT_FALSE(CaDbr::converts(channel, texts, 6, 0));
}

namespace {
  struct WriteFixture : ::testing::Test {
    CsTest::App app;
    TestFacility test{app};
    std::unique_ptr<CaChannelMap> channels;
    // Runs the application first, then builds the channel map with the "st:" prefix from every
    // control system variable.
    void SetUp() override {
      test.runApplication();
      std::vector<ControlSystemVariable*> variables;
      for(auto& [path, variable] : app.getControlSystem().variables()) variables.push_back(variable.get());
      channels = std::make_unique<CaChannelMap>(variables, "st:");
    }
    // Decodes a write to the named channel and returns the converted vector that would be written.
    AnyVector decode(const std::string& name, int type, std::uint32_t count, const std::string& payload) {
      auto* channel = channels->find(name);
      EXPECT_NE(channel, nullptr) << name;
      return CaDbr::decodeWrite(*channel, static_cast<std::uint16_t>(type), count, payload);
    }
    // Returns the RequestError message, or "accepted" when decoding throws nothing.
    std::string refusal(const std::string& name, int type, std::uint32_t count, const std::string& payload) {
      try {
        decode(name, type, count, payload);
      }
      catch(RequestError& e) {
        return e.what();
      }
      return "accepted";
    }
  };
} // namespace

TEST_F(WriteFixture, ChannelsHaveTheirNamesAndNativeTypes) {
  struct Case {
    std::string name;
    CaProtocol::Base type;
    std::uint32_t count;
  };
  // "st:S:text.$" is the long-string view of the text variable: a CHAR array of 65537 elements.
  const Case cases[] = {{"st:S:gain", CaProtocol::dbrDouble, 1}, {"st:S:mode", CaProtocol::dbrLong, 1},
      {"st:S:small", CaProtocol::dbrChar, 1}, {"st:S:wide", CaProtocol::dbrDouble, 1},
      {"st:S:count", CaProtocol::dbrDouble, 1}, {"st:S:level", CaProtocol::dbrFloat, 1},
      {"st:S:flag", CaProtocol::dbrEnum, 1}, {"st:S:text", CaProtocol::dbrString, 1},
      {"st:S:text.$", CaProtocol::dbrChar, 65537}, {"st:S:table", CaProtocol::dbrFloat, 4},
      {"st:S:poke", CaProtocol::dbrChar, 1}, {"st:R:gainStatus", CaProtocol::dbrEnum, 1}};
  for(auto& c : cases) {
    auto* channel = channels->find(c.name);
    ASSERT_NE(channel, nullptr) << c.name;
    EXPECT_EQ(channel->nativeType, c.type) << c.name;
    EXPECT_EQ(channel->nativeCount, c.count) << c.name;
  }
  EXPECT_EQ(channels->find("st:R:gainStatus")->enumStates, (std::vector<std::string>{"OK", "FAULT", "OFF", "WARNING"}));
  EXPECT_EQ(channels->find("st:S:flag")->enumStates, (std::vector<std::string>{"false", "true"}));
  EXPECT_EQ(channels->find("st:S:gain")->units, "dB");
  // The prefix is prepended and the slashes of the path become colons, with the leading one
  // dropped.
  EXPECT_EQ(
      CaChannelMap::nameOf("tessarel:", "/Controller/SetPoint/amplitude"), "tessarel:Controller:SetPoint:amplitude");
  // the description and the unit as a record's fields
  for(auto [name, text] : {std::pair<std::string, std::string>{"st:S:gain.DESC", "gain"}, {"st:S:gain.EGU", "dB"}}) {
    auto* field = channels->find(name);
    ASSERT_NE(field, nullptr) << name;
    EXPECT_EQ(field->nativeType, CaProtocol::dbrString);
    EXPECT_EQ(field->nativeCount, 1u);
    std::string out;
    CaDbr::encode(out, *field, field->value(), 0, 1);
    EXPECT_EQ(out, text + std::string(40 - text.size(), '\0')) << name;
  }
}

TEST_F(WriteFixture, WrittenValuesMeetTheChecksOfAnyWrite) {
  // DOUBLE 2.5 to a double
  EXPECT_EQ(std::get<std::vector<double>>(decode("st:S:gain", 6, 1, caBytes({0x40, 0x04, 0, 0, 0, 0, 0, 0}))),
      std::vector<double>{2.5});
  // STRING " 2.5" to a double, "true" and ENUM 1 to a Boolean
  EXPECT_EQ(
      std::get<std::vector<double>>(decode("st:S:gain", 0, 1, std::string(" 2.5\0", 5))), std::vector<double>{2.5});
  // A STRING "true" and an ENUM 1 both reach the Boolean variable as true.
  EXPECT_EQ(std::get<std::vector<Boolean>>(decode("st:S:flag", 0, 1, std::string("true\0\0\0\0", 8))),
      std::vector<Boolean>{true});
  EXPECT_EQ(std::get<std::vector<Boolean>>(decode("st:S:flag", 3, 1, caBytes({0, 1, 0, 0, 0, 0, 0, 0}))),
      std::vector<Boolean>{true});
  // a CHAR array to the whole text
  EXPECT_EQ(std::get<std::vector<std::string>>(decode("st:S:text.$", 4, 6, std::string("hello\0\0\0", 8))),
      std::vector<std::string>{"hello"});
  // anything fires a void
  EXPECT_EQ(std::get<std::vector<Void>>(decode("st:S:poke", 4, 1, caBytes({7, 0, 0, 0, 0, 0, 0, 0}))).size(), 1u);

  // Each refusal message starts with the variable's path, not the channel name, and gives the
  // reason.
  EXPECT_EQ(refusal("st:S:mode", 6, 1, caBytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0})),
      "/S/mode: 1.5 is not an integer (type int32)");
  EXPECT_EQ(refusal("st:S:small", 1, 1, caBytes({0x01, 0x00, 0, 0, 0, 0, 0, 0})),
      "/S/small: 256 is outside the range of type uint8");
  EXPECT_EQ(refusal("st:S:gain", 6, 1, caBytes({0x7F, 0xF8, 0, 0, 0, 0, 0, 0})),
      "/S/gain: NaN is refused: only finite numbers can be written");
  EXPECT_EQ(refusal("st:S:gain", 0, 1, std::string("abc\0", 4)), "/S/gain: \"abc\" is not a number");
  EXPECT_EQ(refusal("st:S:flag", 3, 1, caBytes({0, 2, 0, 0, 0, 0, 0, 0})),
      "/S/flag: true, false, 0 or 1 is expected for a boolean");
  // A count that differs from the array's length is refused instead of being filled in or cut.
  EXPECT_EQ(refusal("st:S:table", 2, 2, caBytes({0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0})),
      "/S/table has 4 elements, 2 were given");
}

TEST_F(WriteFixture, NumbersOfEveryPlainTypeReachFloatingPointScalarsAsTheyWereSent) {
  struct Case {
    int type;
    std::string payload;
    double value;
  };
  // CHAR is read as unsigned, so 0xC8 becomes 200 and not -56.
  const Case cases[] = {{1, caBytes({0xFF, 0xFE, 0, 0, 0, 0, 0, 0}), -2.},  // SHORT
      {4, caBytes({0xC8, 0, 0, 0, 0, 0, 0, 0}), 200.},                       // CHAR (unsigned)
      {5, caBytes({0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 0}), -3.},               // LONG
      {2, caBytes({0x3D, 0xCC, 0xCC, 0xCD, 0, 0, 0, 0}), double(0.1F)},      // FLOAT
      {6, caBytes({0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}), 0.1}}; // DOUBLE
  for(auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The same payload must decode to the double scalar exactly, and to the float scalar as the
    // float cast of that value.
    EXPECT_EQ(std::get<std::vector<double>>(decode("st:S:gain", c.type, 1, c.payload)), std::vector<double>{c.value});
    EXPECT_EQ(std::get<std::vector<float>>(decode("st:S:level", c.type, 1, c.payload)),
        std::vector<float>{static_cast<float>(c.value)});
  }
  // beyond a float's range, infinite, or to an integer: the checks of any write
  EXPECT_EQ(refusal("st:S:level", 6, 1, caBytes({0x7F, 0xE0, 0, 0, 0, 0, 0, 0})),
      "/S/level: 8.98846567431158e+307 is outside the range of type float");
  EXPECT_EQ(refusal("st:S:gain", 6, 1, caBytes({0x7F, 0xF0, 0, 0, 0, 0, 0, 0})),
      "/S/gain: Infinity is refused: only finite numbers can be written");
  EXPECT_EQ(refusal("st:S:mode", 2, 1, caBytes({0x3F, 0xC0, 0, 0, 0, 0, 0, 0})),
      "/S/mode: 1.5 is not an integer (type int32)");
}
