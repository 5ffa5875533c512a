// Framing of a Channel Access circuit's byte stream: plain and extended headers, messages split
// and joined across reads, and the payload bound. The bytes are written out by hand, as the
// protocol lays them down (big-endian, 16-byte header, 24 bytes when extended).
#include "CaBytes.h"

#include <Corvane/Cs/ca/CaMessageReader.h>

#include <gtest/gtest.h>

#include <string>

using namespace Corvane::Cs;
using CsTest::caBytes;

namespace {
  // CREATE_CHAN (18), payload 8 ("T:dbl" NUL-padded), type 0, count 0, cid 7, minor 13
  const std::string createChannel =
      caBytes({0, 18, 0, 8, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 13}) + std::string("T:dbl\0\0\0", 8);
  // ECHO (23), nothing else
  const std::string echo = caBytes({0, 23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // WRITE (4) of DBR_CHAR (4) in the extended form: size 0xFFFF, count 0, sid 1, cid 2, then real size 8 and
  // count 5
  const std::string extendedWrite =
      caBytes({0, 4, 0xFF, 0xFF, 0, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 5}) +
      caBytes({1, 2, 3, 4, 5, 0, 0, 0});
} // namespace

TEST(CaMessageReader, TakesMessagesSplitAndJoinedAnyway) {
  const std::string stream = createChannel + echo + extendedWrite;
  // every split point, byte by byte and in two pieces
  for(std::size_t split = 0; split <= stream.size(); ++split) {
    CaMessageReader reader(1024);
    std::vector<std::uint16_t> commands;
    auto drain = [&] {
      while(reader.next() == CaMessageReader::Result::message) {
        commands.push_back(reader.header().command);
        if(reader.header().command == 18) {
          EXPECT_EQ(reader.header().parameter1, 7u);
          EXPECT_EQ(reader.header().parameter2, 13u);
          EXPECT_EQ(reader.payload(), std::string_view("T:dbl\0\0\0", 8));
        }
        if(reader.header().command == 4) {
          EXPECT_EQ(reader.header().payloadSize, 8u);
          EXPECT_EQ(reader.header().count, 5u);
          EXPECT_EQ(reader.header().dataType, 4u);
          EXPECT_EQ(reader.payload().substr(0, 5), caBytes({1, 2, 3, 4, 5}));
          EXPECT_EQ(reader.rawHeader(), extendedWrite.substr(0, 16));
        }
      }
    };
    reader.append(std::string_view(stream).substr(0, split));
    drain();
    reader.append(std::string_view(stream).substr(split));
    drain();
    EXPECT_EQ(commands, (std::vector<std::uint16_t>{18, 23, 4})) << "split at " << split;
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(CaMessageReader, AMessageBeyondTheBoundIsNotBufferedAndStopsTheStream) {
  CaMessageReader reader(16);
  // plain header announcing 24 bytes
  reader.append(caBytes({0, 4, 0, 24, 0, 6, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(reader.next(), CaMessageReader::Result::tooLarge);
  EXPECT_EQ(reader.header().payloadSize, 24u);
  // what follows is dropped, not buffered
  reader.append(echo);
  EXPECT_EQ(reader.next(), CaMessageReader::Result::tooLarge);
  EXPECT_EQ(reader.buffered(), 0u);

  // an extended header announcing 4 GiB - 1 is refused before its payload arrives
  CaMessageReader extended(1 << 20);
  extended.append(caBytes({0, 1, 0xFF, 0xFF, 0, 6, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}));
  EXPECT_EQ(extended.next(), CaMessageReader::Result::tooLarge);
  EXPECT_EQ(extended.buffered(), 0u);
}

TEST(CaMessageReader, WaitsForTheWholeHeaderAndPayload) {
  CaMessageReader reader(1024);
  reader.append(createChannel.substr(0, 15));
  EXPECT_EQ(reader.next(), CaMessageReader::Result::needMore);
  reader.append(createChannel.substr(15, 5));
  EXPECT_EQ(reader.next(), CaMessageReader::Result::needMore);
  reader.append(createChannel.substr(20));
  EXPECT_EQ(reader.next(), CaMessageReader::Result::message);
  // an extended header needs its 24 bytes
  reader.append(extendedWrite.substr(0, 20));
  EXPECT_EQ(reader.next(), CaMessageReader::Result::needMore);
}

namespace {
  /// A WRITE (4) of DBR_CHAR in the extended form with `size` payload bytes, each `fill`, then an ECHO.
  std::string largeWriteThenEcho(std::uint32_t size, char fill) {
    std::string header = caBytes({0, 4, 0xFF, 0xFF, 0, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2});
    for(auto n : {size, size}) {
      header += caBytes({static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
          static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    }
    return header + std::string(size, fill) + echo;
  }
} // namespace

TEST(CaMessageReader, LargeMessagesTakeTheirBytesFromTheBudgetAndWaitForRoom) {
  constexpr std::uint32_t size = 3 * CaMessageReader::largePayload;
  constexpr std::size_t whole = size + 24;
  CaReceiveBudget budget(whole + whole / 2); // room for one at a time
  CaMessageReader first(1 << 20, &budget);
  CaMessageReader second(1 << 20, &budget);
  const auto a = largeWriteThenEcho(size, 'a');
  const auto b = largeWriteThenEcho(size, 'b');
  int resumed = 0;

  // the first takes its room when its header arrives, the second finds none and waits
  first.append(std::string_view(a).substr(0, 100));
  EXPECT_EQ(first.next(), CaMessageReader::Result::needMore);
  EXPECT_EQ(budget.free(), whole / 2);
  second.append(std::string_view(b).substr(0, 100));
  EXPECT_EQ(second.next(), CaMessageReader::Result::waitForRoom);
  EXPECT_EQ(second.largeBytes(), whole);
  budget.wait([&] { ++resumed; });
  EXPECT_EQ(second.next(), CaMessageReader::Result::waitForRoom);

  // the first completes in pieces; its room comes back once it was handled, not before
  first.append(std::string_view(a).substr(100, 30000));
  EXPECT_EQ(first.next(), CaMessageReader::Result::needMore);
  first.append(std::string_view(a).substr(30100));
  ASSERT_EQ(first.next(), CaMessageReader::Result::message);
  EXPECT_EQ(first.header().payloadSize, size);
  EXPECT_EQ(first.payload(), std::string(size, 'a'));
  EXPECT_EQ(resumed, 0);
  ASSERT_EQ(first.next(), CaMessageReader::Result::message); // the ECHO after it
  EXPECT_EQ(first.header().command, 23u);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(budget.free(), budget.total());

  // now the second has room
  EXPECT_EQ(second.next(), CaMessageReader::Result::needMore);
  second.append(std::string_view(b).substr(100));
  ASSERT_EQ(second.next(), CaMessageReader::Result::message);
  EXPECT_EQ(second.payload(), std::string(size, 'b'));
  EXPECT_EQ(first.next(), CaMessageReader::Result::needMore);

  // a circuit that closes midway gives its room back
  second.drop();
  EXPECT_EQ(budget.free(), budget.total());
  CaMessageReader third(1 << 20, &budget);
  third.append(std::string_view(a).substr(0, 1000));
  EXPECT_EQ(third.next(), CaMessageReader::Result::needMore);
  EXPECT_EQ(budget.free(), whole / 2);
  third.drop();
  EXPECT_EQ(budget.free(), budget.total());
}

TEST(CaMessageReader, ALargeMessageSplitAnywhereArrivesWhole) {
  const auto stream = largeWriteThenEcho(CaMessageReader::largePayload + 8, 'x') + createChannel;
  for(std::size_t split : {std::size_t{1}, std::size_t{16}, std::size_t{23}, std::size_t{24}, std::size_t{5000},
          stream.size() - echo.size() - createChannel.size() - 1, stream.size() - 1}) {
    CaReceiveBudget budget(1 << 20);
    CaMessageReader reader(1 << 20, &budget);
    std::vector<std::uint16_t> commands;
    auto drain = [&] {
      while(reader.next() == CaMessageReader::Result::message) {
        commands.push_back(reader.header().command);
        if(reader.header().command == 4) {
          EXPECT_EQ(reader.payload(), std::string(reader.header().payloadSize, 'x'));
        }
      }
    };
    reader.append(std::string_view(stream).substr(0, split));
    drain();
    reader.append(std::string_view(stream).substr(split));
    drain();
    EXPECT_EQ(commands, (std::vector<std::uint16_t>{4, 23, 18})) << "split at " << split;
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_EQ(budget.free(), budget.total());
  }
}
