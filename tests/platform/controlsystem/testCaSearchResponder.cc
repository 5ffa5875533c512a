// Answers to name-search datagrams, byte by byte as the protocol lays them down, and silence for
// garbage.
#include "CaBytes.h"
#include "TestApplication.h"

#include <Corvane/Cs/ca/CaSearchResponder.h>

#include <gtest/gtest.h>

#include <random>

using namespace Corvane;
using namespace Corvane::Cs;
using CsTest::caBytes;

namespace {
  struct SearchFixture : ::testing::Test {
    CsTest::App app;
    TestFacility test{app};
    std::unique_ptr<CaChannelMap> channels;
    void SetUp() override {
      test.runApplication();
      std::vector<ControlSystemVariable*> variables;
      for(auto& [path, variable] : app.getControlSystem().variables()) variables.push_back(variable.get());
      channels = std::make_unique<CaChannelMap>(variables, "st:");
    }
  };

  // VERSION (type 1 = sequence valid, minor 13, sequence 9) as the client sends it first
  const std::string clientVersion = caBytes({0, 0, 0, 0, 0, 1, 0, 13, 0, 0, 0, 9, 0, 0, 0, 0});

  std::string search(const std::string& name, int cid, int reply) {
    std::string payload = name;
    payload.resize((name.size() + 8) / 8 * 8, '\0');
    return caBytes({0, 6, 0, static_cast<int>(payload.size()), 0, reply, 0, 13, 0, 0, 0, cid, 0, 0, 0, cid}) + payload;
  }
} // namespace

TEST_F(SearchFixture, AnswersTheNamesItServesInOneDatagram) {
  auto answers = CaSearchResponder::answer(
      clientVersion + search("st:S:gain", 3, 5) + search("st:unknown", 4, 5) + search("st:S:text.$", 5, 5), *channels,
      0x1234);
  ASSERT_EQ(answers.size(), 1u);
  const std::string version = caBytes({0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0});
  // SEARCH reply: size 8, type = TCP port, count 0, p1 all ones, p2 = cid; payload u16 minor 13 and 6 zeros
  auto reply = [](int cid) {
    return caBytes({0, 6, 0, 8, 0x12, 0x34, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, cid, 0, 13, 0, 0, 0, 0, 0, 0});
  };
  EXPECT_EQ(answers.front(), version + reply(3) + reply(5));
}

TEST_F(SearchFixture, UnknownNamesAreAnsweredOnlyWhenAsked) {
  EXPECT_TRUE(CaSearchResponder::answer(clientVersion + search("st:unknown", 4, 5), *channels, 5064).empty());
  auto answers = CaSearchResponder::answer(clientVersion + search("st:unknown", 4, 10), *channels, 5064);
  ASSERT_EQ(answers.size(), 1u);
  // NOT_FOUND (14): type DO_REPLY 10, count = client minor, p1 = p2 = cid
  EXPECT_EQ(answers.front().substr(16), caBytes({0, 14, 0, 0, 0, 10, 0, 13, 0, 0, 0, 4, 0, 0, 0, 4}));
}

TEST_F(SearchFixture, GarbageGetsNoAnswer) {
  std::mt19937 random(11);
  for(int i = 0; i < 2000; ++i) {
    std::string datagram(random() % 200, '\0');
    for(auto& c : datagram) c = static_cast<char>(random());
    EXPECT_TRUE(CaSearchResponder::answer(datagram, *channels, 5064).empty()) << "datagram " << i;
  }
  // a header that announces more payload than the datagram holds ends the answer there
  auto truncated = search("st:S:gain", 3, 5);
  EXPECT_TRUE(CaSearchResponder::answer(clientVersion + truncated.substr(0, 20), *channels, 5064).empty());
  EXPECT_TRUE(CaSearchResponder::answer("", *channels, 5064).empty());
}

TEST_F(SearchFixture, ManyNamesAreSpreadOverDatagramsOfBoundedSize) {
  std::string datagram = clientVersion;
  for(int i = 0; i < 100; ++i) datagram += search("st:S:gain", i, 5);
  auto answers = CaSearchResponder::answer(datagram, *channels, 5064);
  std::size_t replies = 0;
  for(auto& answer : answers) {
    EXPECT_LE(answer.size(), CaSearchResponder::maxDatagramBytes);
    replies += (answer.size() - 16) / 24;
  }
  EXPECT_EQ(replies, 100u);
}
