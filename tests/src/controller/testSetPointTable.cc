// The table generation's set-point table on the recording board: an amplitude A
// puts A x bitScaling / 2^vectorSumBitShift into the board's set-point I table
// (fixed point, saturating at the register's range), each regeneration switches
// the buffer under the firmware table lock.
#include "ControllerStation.h"

#include <Corvane/WakeUpBatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace controllertest;

namespace {

  const std::string setPoint = "/Controller/SetPoint";
  const std::string board = registersOf(setPoint + "/Table");

  /// The station's pulse at the table generation's fallbacks (1 MHz, flat-top 1 us, no delay): the flat-top is
  /// sample 0. The amplitude limits start at their most restrictive: they are raised first, the absolute one
  /// before the operational one it limits.
  void raiseAmplitudeLimits(Station& station) {
    for(const auto* limit : {"/amplitudeLimitAbsolute", "/amplitudeLimitOperational"}) {
      station.test.writeScalar<double>(setPoint + limit, 1e6);
      station.settle();
    }
  }

  void writeSetPoint(Station& station, double bitScaling, std::uint8_t shift, double amplitude) {
    raiseAmplitudeLimits(station);
    // the scaling first, then the amplitude: the two may reach the generation in more than one batch when another
    // module forwards one of them, and an amplitude the board cannot hold must meet the scaling it is refused at
    {
      Corvane::WakeUpBatch batch;
      station.test.writeScalar<double>("/Configuration/bitScaling", bitScaling);
      station.test.writeScalar<std::uint8_t>("/Configuration/vectorSumBitShift", shift);
    }
    station.settle();
    station.test.writeScalar<double>(setPoint + "/amplitude", amplitude);
    station.settle();
  }

  TEST(SetPointTable, AmplitudeReachesTheBoardInDigits) {
    struct Case {
      double bitScaling;
      std::uint8_t shift;
      double amplitude;
      std::int32_t digits;
    };
    // 18-bit signed registers: 131071 is the largest; 10^6 digits are refused and the board keeps the last table
    // (the amplitude before, 1.28, at the new scaling)
    const Case cases[] = {{1000, 3, 2, 250}, {1000, 0, 2.5, 2500}, {10000, 8, 1.28, 50}, {1000, 0, 1000, 1280},
        {1000, 0, 131.071, 131071}};
    Station station;
    for(const auto& c : cases) {
      SCOPED_TRACE(
          std::to_string(c.amplitude) + " at " + std::to_string(c.bitScaling) + " / 2^" + std::to_string(c.shift));
      writeSetPoint(station, c.bitScaling, c.shift, c.amplitude);
      const auto i = station.board->getRegister<std::int32_t>(board + "/I");
      const auto q = station.board->getRegister<std::int32_t>(board + "/Q");
      EXPECT_EQ(i.at(0), c.digits);
      EXPECT_EQ(std::vector<std::int32_t>(i.begin() + 1, i.end()), std::vector<std::int32_t>(pulseLength - 1, 0));
      EXPECT_EQ(q, std::vector<std::int32_t>(pulseLength, 0));
    }
  }

  TEST(SetPointTable, AnAmplitudeBeyondTheRegisterIsReportedAndSetBack) {
    Station station;
    writeSetPoint(station, 1000, 0, 2.5);
    station.test.writeScalar<double>(setPoint + "/amplitude", 200);
    station.settle();
    EXPECT_EQ(station.board->getRegister<std::int32_t>(board + "/I").at(0), 2500);
    EXPECT_EQ(station.test.readScalar<double>(setPoint + "/amplitude"), 2.5);
    EXPECT_EQ(station.test.readScalar<std::string>("/Controller/errorMessage"),
        "Generated tables refused: /Controller/SetPoint/Table/I: 1 of 8 entries beyond register /" + board +
            "/I of device Controller (18 bits, 0 fractional, signed), which holds -131072 to 131071; the largest is "
            "200000; the last tables stay in force.");
  }

  TEST(SetPointTable, EachRegenerationSwitchesTheBufferUnderTheLock) {
    Station station;
    // the regenerations that the limits cause are done before the table is watched
    raiseAmplitudeLimits(station);
    station.board->watchTable(board);
    writeSetPoint(station, 1000, 0, 1);
    // the current buffers are also polled whenever the module wakes (they are among its parameters); the write
    // itself is the double-buffer protocol
    // (the three values may reach the generation in more than one batch when another module forwards one of them;
    // every regeneration then follows the protocol, and between them the board only sees the polls)
    const std::vector<std::string> protocol{
        "lock", "write I", "write Q", "read current I", "read current Q", "write select I", "write select Q", "unlock"};
    const auto accesses = station.board->accesses();
    std::size_t writes = 0;
    for(auto at = std::find(accesses.begin(), accesses.end(), "lock"); at != accesses.end();) {
      if(*at != "lock") {
        EXPECT_TRUE(at->starts_with("read current")) << *at << " outside the lock";
        ++at;
        continue;
      }
      if(at + 1 != accesses.end() && at[1] == "unlock") {
        // another table writer of the board held the lock: its writes go to registers not watched here
        at += 2;
        continue;
      }
      ASSERT_GE(accesses.end() - at, static_cast<std::ptrdiff_t>(protocol.size()));
      EXPECT_TRUE(std::equal(protocol.begin(), protocol.end(), at)) << "write " << writes << ": " << [&] {
        std::string seen;
        for(auto a = at; a != at + static_cast<std::ptrdiff_t>(protocol.size()); ++a) seen += *a + ", ";
        return seen;
      }();
      at += static_cast<std::ptrdiff_t>(protocol.size());
      ++writes;
    }
    EXPECT_GE(writes, 1u);
    const auto select = station.board->getRegister<std::int32_t>(board + "/bufferSelectI").at(0);
    station.test.writeScalar<double>(setPoint + "/amplitude", 2);
    station.settle();
    EXPECT_EQ(station.board->getRegister<std::int32_t>(board + "/bufferSelectI").at(0), 1 - select);
    EXPECT_EQ(station.board->getRegister<std::int32_t>(board + "/bufferSelectQ").at(0), 1 - select);
    EXPECT_EQ(station.board->getRegister<std::int32_t>(board + "/I").at(0), 2000);
  }

} // namespace
