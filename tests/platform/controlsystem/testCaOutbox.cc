// What a circuit sends goes out in the order it was made; an update's value is taken when its place
// comes up; what the socket took in part is finished first; small pieces share a buffer, payloads are
// not copied.
#include "../../platform/controlsystem/src/ca/CaOutbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Corvane::Cs;

namespace {
  std::string joined(const std::vector<boost::asio::const_buffer>& buffers) {
    std::string out;
    for(auto& buffer : buffers) out.append(static_cast<const char*>(buffer.data()), buffer.size());
    return out;
  }

  /// Resolves places from a table of values by subscription; counts the calls.
  struct Values {
    std::map<std::uint32_t, std::string> pending;
    std::vector<std::uint32_t> asked;
    std::shared_ptr<const std::string> lastPayload;
    CaOutbox::Resolve resolve() {
      return [this](std::uint32_t id) -> std::optional<CaOutbox::Update> {
        asked.push_back(id);
        auto it = pending.find(id);
        if(it == pending.end()) return std::nullopt;
        auto payload = std::make_shared<const std::string>(it->second);
        lastPayload = payload;
        pending.erase(it);
        return CaOutbox::Update{"head" + std::to_string(id) + ":", payload};
      };
    }
  };
} // namespace

TEST(CaOutbox, MessagesAndUpdatesGoOutInTheOrderMadeWithTheValueNewestWhenTheirPlaceComesUp) {
  CaOutbox outbox;
  Values values;
  outbox.push("reply1;");
  outbox.pushUpdate(7);
  outbox.push("reply2;");
  outbox.pushUpdate(8); // ends before its place comes up
  outbox.push("reply3;");
  values.pending[7] = "old";
  values.pending[7] = "new"; // the monitor's newer value replaces the one not sent
  EXPECT_EQ(outbox.bytes(), 21u);
  auto& buffers = outbox.gather(1 << 20, values.resolve());
  EXPECT_EQ(joined(buffers), "reply1;head7:newreply2;reply3;");
  EXPECT_EQ(values.asked, (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(outbox.bytes(), 21u + 9u); // "head7:new" taken
  outbox.consume(joined(buffers).size());
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(outbox.bytes(), 0u);
}

TEST(CaOutbox, AWriteHoldsAboutTheBytesAskedButAlwaysOneMessageAndTakesNoValueBeyondThem) {
  CaOutbox outbox;
  Values values;
  outbox.push(std::string(100, 'a'));
  outbox.push(std::string(100, 'b'));
  outbox.pushUpdate(1);
  values.pending[1] = "v";
  // the first message alone is beyond the bytes asked: it goes whole; the update waits untaken
  EXPECT_EQ(joined(outbox.gather(10, values.resolve())), std::string(100, 'a'));
  EXPECT_TRUE(values.asked.empty());
  outbox.consume(100);
  values.pending[1] = "w"; // still replaceable: its value was not taken
  EXPECT_EQ(joined(outbox.gather(150, values.resolve())), std::string(100, 'b') + "head1:w");
}

TEST(CaOutbox, WhatTheSocketTookInPartIsFinishedBeforeAnythingMadeLater) {
  CaOutbox outbox;
  Values values;
  auto big = std::string(5000, 'x') + std::string(5000, 'y');
  values.pending[3] = big;
  outbox.pushUpdate(3);
  outbox.push("after;");
  auto first = joined(outbox.gather(1 << 20, values.resolve()));
  EXPECT_EQ(first, "head3:" + big + "after;");
  for(std::size_t taken : {1u, 6u, 4000u, 5999u}) {
    SCOPED_TRACE(taken);
    CaOutbox partial;
    Values again;
    again.pending[3] = big;
    partial.pushUpdate(3);
    partial.push("after;");
    partial.gather(1 << 20, again.resolve());
    partial.consume(taken);
    partial.push("later;");
    again.pending[3] = "newer"; // the update is on its way: a newer value comes in a place of its own
    partial.pushUpdate(3);
    auto rest = joined(partial.gather(1 << 20, again.resolve()));
    EXPECT_EQ(rest, first.substr(taken) + "later;head3:newer");
    partial.consume(rest.size());
    EXPECT_TRUE(partial.empty());
  }
}

TEST(CaOutbox, SmallPiecesShareABufferAndPayloadsAreNotCopied) {
  CaOutbox outbox;
  Values values;
  std::string expected;
  for(std::uint32_t i = 0; i < 300; ++i) {
    outbox.push("reply" + std::to_string(i) + ";");
    expected += "reply" + std::to_string(i) + ";";
  }
  const std::string large(70000, 'L');
  values.pending[1] = large;
  outbox.pushUpdate(1);
  expected += "head1:" + large;
  auto& buffers = outbox.gather(1 << 20, values.resolve());
  EXPECT_EQ(joined(buffers), expected);
  EXPECT_LE(buffers.size(), 3u);
  EXPECT_EQ(buffers.back().size(), large.size());
  EXPECT_EQ(buffers.back().data(), static_cast<const void*>(values.lastPayload->data()));
  // many messages: never more buffers than a write takes, the rest follows in the next write
  CaOutbox many;
  Values arrays;
  std::string all;
  for(std::uint32_t i = 0; i < 200; ++i) {
    arrays.pending[i] = std::string(3000, static_cast<char>('a' + i % 26));
    many.pushUpdate(i);
    all += "head" + std::to_string(i) + ":" + arrays.pending[i];
  }
  std::string sent;
  while(!many.empty()) {
    auto& part = many.gather(1 << 20, arrays.resolve());
    ASSERT_FALSE(part.empty());
    EXPECT_LE(part.size(), CaOutbox::maxBuffers);
    sent += joined(part);
    many.consume(joined(part).size());
  }
  EXPECT_EQ(sent, all);
}

TEST(CaOutbox, DroppedUpdatesLeaveTheMessages) {
  CaOutbox outbox;
  Values values;
  values.pending[1] = "v";
  outbox.push("a;");
  outbox.pushUpdate(1);
  outbox.push("b;");
  outbox.dropUpdates();
  EXPECT_EQ(joined(outbox.gather(1 << 20, values.resolve())), "a;b;");
  EXPECT_TRUE(values.asked.empty());
}

TEST(CaOutbox, AppendedMessagesShareARunThatAWriteClosesToLaterMessages) {
  CaOutbox outbox;
  Values values;
  auto append = [&](const std::string& message) { outbox.append([&](std::string& out) { out += message; }); };
  std::string expected;
  for(int i = 0; i < 1000; ++i) {
    append("r" + std::to_string(i) + ";");
    expected += "r" + std::to_string(i) + ";";
  }
  outbox.pushUpdate(4);
  values.pending[4] = "v";
  append("after;");
  EXPECT_EQ(outbox.bytes(), expected.size() + 6);
  auto& buffers = outbox.gather(1 << 20, values.resolve());
  const std::string first = joined(buffers);
  EXPECT_EQ(first, expected + "head4:vafter;");
  // the run is one piece of the write, not a copy of a thousand
  EXPECT_LE(buffers.size(), 3u);
  // made while the write is on its way: not in the buffers handed out, which stay as they were
  for(int i = 0; i < 2000; ++i) append("late" + std::to_string(i) + ";");
  EXPECT_EQ(joined(buffers), first);
  outbox.consume(first.size() - 3);
  std::string rest = joined(outbox.gather(1 << 20, values.resolve()));
  std::string late;
  for(int i = 0; i < 2000; ++i) late += "late" + std::to_string(i) + ";";
  EXPECT_EQ(rest, "er;" + late);
  outbox.consume(rest.size());
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(outbox.bytes(), 0u);
}
