// Who gets a connection of the server: the shared connections, the reserve for loopback and
// token holders, the share of one address, idle connections giving way to new clients, and
// probation for clients that must show the token.
#include <Corvane/Cs/ConnectionAdmission.h>
#include <Corvane/Cs/ServerOptions.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane::Cs;
using Verdict = ConnectionAdmission::Verdict;

namespace {
  // 6 connections, 2 of them reserved, 3 per address
  ConnectionAdmission::Limits smallLimits(bool tokenRequired) {
    return ConnectionAdmission::Limits{6, 2, 3, tokenRequired};
  }

  /// The connections a test holds, by the order they came in, and those the admission evicted.
  struct Connections {
    ConnectionAdmission& admission;
    std::vector<ConnectionAdmission::Slot> slots;
    std::vector<std::size_t> evicted;
    Verdict lastUnlessToken{Verdict::admitted};

    Verdict connect(const std::string& address, bool loopback = false) {
      auto decision = admission.admit(address, loopback);
      lastUnlessToken = decision.unlessToken;
      if(decision.slot.held()) {
        auto index = slots.size();
        decision.slot.setEviction([this, index] {
          EXPECT_FALSE(slots[index].held()) << "the slot is given away before its connection hears of it";
          evicted.push_back(index);
        });
        slots.push_back(std::move(decision.slot));
      }
      return decision.verdict;
    }
    /// Every held connection answers a request: none can be evicted.
    void allBusy() {
      for(auto& slot : slots) slot.busy();
    }
    std::size_t held() const {
      std::size_t n = 0;
      for(auto& slot : slots) n += slot.held() && !slot.onProbation() ? 1 : 0;
      return n;
    }
  };
} // namespace

TEST(ConnectionAdmission, IdleConnectionsGiveWayToNewClients) {
  ConnectionAdmission admission(smallLimits(false));
  Connections c{admission, {}, {}};
  for(int i = 0; i < 6; ++i) EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted);
  // a seventh client takes the slot of the one idle for longest, again and again
  for(std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted) << i;
    ASSERT_EQ(c.evicted.size(), i + 1);
    EXPECT_EQ(c.evicted.back(), i);
  }
  EXPECT_EQ(admission.served(), 6u);
  EXPECT_EQ(c.held(), 6u);
  EXPECT_EQ(admission.evicted(), 20u);
  // connections that answer a request keep their slot
  c.allBusy();
  EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::serverFull);
  EXPECT_EQ(c.evicted.size(), 20u);
  // once answered, a connection waiting for its next request may give way again
  c.slots[21].idle();
  EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted);
  EXPECT_EQ(c.evicted.back(), 21u);
}

TEST(ConnectionAdmission, ConnectionsThatNeverCompletedARequestGoFirstThenTheIdlest) {
  ConnectionAdmission admission(smallLimits(false));
  Connections c{admission, {}, {}};
  for(int i = 0; i < 6; ++i) c.connect("127.0.0.1", true);
  // 0 answered a request and now waits for the next; 1 received something lately
  c.slots[0].busy();
  c.slots[0].idle();
  c.slots[1].active();
  c.slots[3].busy();
  c.slots[4].busy();
  c.slots[5].busy();
  struct Step {
    std::size_t evicted;
    const char* why;
  };
  for(auto step : {Step{2, "the idlest that never completed a request"}, Step{1, "then the next such"},
          Step{6, "the newcomer, which never completed a request either"}, Step{7, "and the next"}}) {
    EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted) << step.why;
    EXPECT_EQ(c.evicted.back(), step.evicted) << step.why;
  }
  // only then the connection kept alive after a request
  c.slots[8].busy();
  c.slots[9].busy();
  EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted);
  EXPECT_EQ(c.evicted.back(), 0u);
  EXPECT_EQ(admission.served(), 6u);
}

TEST(ConnectionAdmission, OneAddressHoldsItsShareAndNoMore) {
  for(bool tokenRequired : {false, true}) {
    SCOPED_TRACE(tokenRequired ? "with a token" : "without a token");
    ConnectionAdmission admission(smallLimits(tokenRequired));
    Connections c{admission, {}, {}};
    for(int i = 0; i < 3; ++i) EXPECT_EQ(c.connect("10.0.0.1"), Verdict::admitted);
    // a fourth connection of the address takes the place of its own idlest, never another's
    EXPECT_EQ(c.connect("10.0.0.2"), Verdict::admitted);
    for(int i = 0; i < 10; ++i) EXPECT_EQ(c.connect("10.0.0.1"), Verdict::admitted);
    EXPECT_EQ(admission.fromAddress("10.0.0.1"), 3u);
    EXPECT_EQ(admission.fromAddress("10.0.0.2"), 1u);
    EXPECT_TRUE(c.slots[3].held());
    // while its three answer requests, the address gets no fourth (without the token)
    c.allBusy();
    auto verdict = c.connect("10.0.0.1");
    if(tokenRequired) {
      EXPECT_EQ(verdict, Verdict::onProbation);
      EXPECT_EQ(c.lastUnlessToken, Verdict::addressFull);
      EXPECT_EQ(admission.fromAddress("10.0.0.1"), 3u) << "probation is not a connection of the share";
    }
    else {
      EXPECT_EQ(verdict, Verdict::addressFull);
    }
    EXPECT_EQ(c.held(), 4u);
  }
}

TEST(ConnectionAdmission, TheReserveStaysForLoopbackAndIsTakenFromIdleConnectionsAlone) {
  ConnectionAdmission admission(smallLimits(false));
  Connections c{admission, {}, {}};
  for(auto address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
    EXPECT_EQ(c.connect(address), Verdict::admitted);
  }
  // the shared four are taken: a fifth address takes the idlest shared connection
  EXPECT_EQ(c.connect("10.0.0.5"), Verdict::admitted);
  EXPECT_EQ(c.evicted, std::vector<std::size_t>{0});
  c.allBusy();
  EXPECT_EQ(c.connect("10.0.0.6"), Verdict::serverFull) << "busy shared connections, and the reserve is not shared";
  EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted);
  EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted);
  EXPECT_EQ(admission.served(), 6u);
  EXPECT_EQ(c.connect("10.0.0.6"), Verdict::serverFull) << "idle loopback connections do not make shared room";
  // a third loopback client takes an idle loopback connection's slot
  EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::admitted);
  EXPECT_EQ(c.evicted.back(), 5u);
  EXPECT_EQ(admission.served(), 6u);
  EXPECT_EQ(c.held(), 6u);
}

TEST(ConnectionAdmission, TokenHoldersGetInAfterProbation) {
  ConnectionAdmission admission(smallLimits(true));
  Connections c{admission, {}, {}};
  for(auto address : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3"}) c.connect(address);
  c.allBusy();
  // nothing to make room with: on probation, outside the count
  EXPECT_EQ(c.connect("10.0.0.1"), Verdict::onProbation);
  EXPECT_EQ(c.lastUnlessToken, Verdict::serverFull);
  EXPECT_EQ(admission.onProbation(), 1u);
  EXPECT_EQ(admission.served(), 4u);
  EXPECT_TRUE(c.slots[4].onProbation());
  // the token shown: a reserved connection, not one of its address's share
  EXPECT_TRUE(c.slots[4].confirm());
  EXPECT_FALSE(c.slots[4].onProbation());
  EXPECT_EQ(admission.served(), 5u);
  EXPECT_EQ(admission.onProbation(), 0u);
  EXPECT_EQ(admission.fromAddress("10.0.0.1"), 2u);
  c.slots[4].busy();

  // probation holds at most the reserve's size; a further client takes the oldest's place
  EXPECT_EQ(admission.admit("10.0.0.5", false).verdict, Verdict::onProbation);
  EXPECT_EQ(admission.onProbation(), 0u) << "a decision not taken up releases its place";
  EXPECT_EQ(c.connect("10.0.0.5"), Verdict::onProbation);
  EXPECT_EQ(c.connect("10.0.0.6"), Verdict::onProbation);
  EXPECT_EQ(c.connect("10.0.0.7"), Verdict::onProbation);
  EXPECT_EQ(c.evicted, std::vector<std::size_t>{5});
  EXPECT_EQ(admission.onProbation(), 2u);
  // one reserved connection left: the first token holder takes it ...
  EXPECT_TRUE(c.slots[6].confirm());
  c.slots[6].idle();
  // ... the next takes the slot of an idle connection ...
  EXPECT_TRUE(c.slots[7].confirm());
  EXPECT_EQ(c.evicted.back(), 6u);
  EXPECT_EQ(admission.served(), 6u);
  // ... and with every connection busy there is none, even with the token
  c.allBusy();
  EXPECT_EQ(c.connect("127.0.0.1", true), Verdict::serverFull);
  EXPECT_EQ(c.connect("10.0.0.8"), Verdict::onProbation);
  EXPECT_FALSE(c.slots[8].confirm());
  EXPECT_TRUE(c.slots[8].onProbation());
  c.slots.clear();
  EXPECT_EQ(admission.served(), 0u);
  EXPECT_EQ(admission.onProbation(), 0u);
  EXPECT_EQ(admission.fromAddress("10.0.0.1"), 0u);
}

TEST(ConnectionAdmission, SlotsMoveWithTheirConnection) {
  ConnectionAdmission admission(smallLimits(false));
  auto decision = admission.admit("10.0.0.1", false);
  ConnectionAdmission::Slot moved = std::move(decision.slot);
  EXPECT_FALSE(decision.slot.held());
  EXPECT_EQ(admission.served(), 1u);
  moved.release();
  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_EQ(admission.served(), 0u);
  EXPECT_EQ(admission.fromAddress("10.0.0.1"), 0u);
  // an evicted slot's release and its other calls change nothing
  Connections c{admission, {}, {}};
  for(int i = 0; i < 7; ++i) c.connect("127.0.0.1", true);
  ASSERT_FALSE(c.slots[0].held());
  c.slots[0].busy();
  c.slots[0].idle();
  c.slots[0].release();
  EXPECT_FALSE(c.slots[0].confirm());
  EXPECT_EQ(admission.served(), 6u);
}

TEST(ConnectionAdmission, WebSocketConnectionsHaveLimitsOfTheirOwn) {
  ServerOptions options;
  options.maxConnections = 6;
  options.maxWebSocketConnections = 4;
  options.reservedConnections = 5;
  options.maxConnectionsPerAddress = 3;
  options.token = "t";
  struct Case {
    ConnectionAdmission::Limits limits;
    std::size_t max, reserved;
  };
  for(const auto& c : {Case{ConnectionAdmission::limitsOf(options), 6, 5},
          Case{ConnectionAdmission::webSocketLimitsOf(options), 4, 4}}) {
    EXPECT_EQ(c.limits.maxConnections, c.max);
    EXPECT_EQ(c.limits.reservedConnections, c.reserved) << "never more than the connections";
    EXPECT_EQ(c.limits.maxConnectionsPerAddress, 3u);
    EXPECT_TRUE(c.limits.tokenRequired);
  }
  // every WebSocket slot taken by a subscribed client leaves every HTTP slot free
  ConnectionAdmission http(ConnectionAdmission::limitsOf(options));
  ConnectionAdmission webSockets(ConnectionAdmission::webSocketLimitsOf(options));
  Connections ws{webSockets, {}, {}};
  for(int i = 0; i < 4; ++i) EXPECT_EQ(ws.connect("127.0.0.1", true), Verdict::admitted);
  ws.allBusy();
  EXPECT_EQ(ws.connect("127.0.0.1", true), Verdict::serverFull);
  Connections plain{http, {}, {}};
  for(int i = 0; i < 6; ++i) EXPECT_EQ(plain.connect("127.0.0.1", true), Verdict::admitted) << i;
  EXPECT_TRUE(plain.evicted.empty());
}
