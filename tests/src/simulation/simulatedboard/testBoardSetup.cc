// The simulated board's power-on register values from the set-up file named by its device
// descriptor: applied through the registers' fixed-point formats before the first pulse, and a
// faulty file refused naming file, line and fault.
#include "BoardApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using simulatedboard::BoardTest;

namespace {
  std::string deviceMapWithSetup(const std::string& setupText) {
    std::ofstream("board.setup") << setupText;
    return "CtrlBoard (SISLDummy:1?map=simulatedboard.map&setup=board.setup)\n";
  }
} // namespace

TEST(BoardSetup, RegistersHoldTheSetUpValuesAndTheCavityMakesTheVectorSum) {
  BoardTest t(deviceMapWithSetup("# inputs\nFD.WORD_VS_CH_ENA 4\n\nFD.WORD_IQ_COS 1 0 0 0 0 0 0.5  # input 1 halved\n"
                                 "CTRL.WORD_VS_ROT_RE 1\nOVC.WORD_ROT_RE 1\nCTRL.BIT_FF_ENA 1\n"));
  auto board = t.board();
  EXPECT_EQ(board->getRegister<std::int32_t>("FD.WORD_VS_CH_ENA").at(0), 4);
  const auto cosine = board->getRegister<double>("FD.WORD_IQ_COS");
  EXPECT_EQ(cosine.at(0), 1.0);
  EXPECT_EQ(cosine.at(6), 0.5);
  EXPECT_EQ(cosine.at(12), 0.0); // beyond the values given: untouched

  // with input 2's detection set too, the cavity field alone is the vector sum
  t.set<double>("FD.WORD_IQ_COS", {1, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1});
  t.setAll<std::int32_t>("CTABLES.AREA_FF_I", 100);
  t.set<std::uint32_t>("CTABLES.BIT_CTL_TABLES_BUF", {0x1});
  for(int k = 0; k < 5; ++k) t.trigger();
  const auto sum = t.daq("APP.DAQ0_BUF0", 0);
  EXPECT_NEAR(sum.back(), t.daq("APP.DAQ1_BUF0", 4).back(), 1.0);
  EXPECT_GT(sum.back(), 0.0);
}

TEST(BoardSetup, FaultyFileIsRefusedNamingFileLineAndFault) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  for(const Case& c : std::vector<Case>{
          // the register map is named too: a register missing from a map cut short is the map's fault
          {"FD.WORD_VS_CH_ENA 4\nFD.NO_SUCH_REGISTER 1\n",
              {"board.setup:2: the board's register map ", "simulatedboard.map has no register FD.NO_SUCH_REGISTER"}},
          {"# comment\nFD.WORD_VS_CH_ENA\n", {"board.setup:2: register FD.WORD_VS_CH_ENA without values"}},
          {"FD.WORD_VS_CH_ENA four\n", {"board.setup:1: \"four\" is not a finite number"}},
          {"FD.WORD_VS_CH_ENA nan\n", {"board.setup:1: \"nan\" is not a finite number"}},
          {"OUTPUT.WORD_DAC_OFFSET 1 2 3\n", {"board.setup:1: 3 values do not fit register OUTPUT.WORD_DAC_OFFSET"}},
          // a value its register cannot hold would leave the extreme of the range in the register
          {"FD.WORD_VS_CH_ENA 1e300\n",
              {"board.setup:1: value 1e+300 (element 0) does not fit register FD.WORD_VS_CH_ENA (8 bits, 0 fractional, "
               "unsigned), which holds 0 .. 255"}},
          {"\nFD.WORD_VS_CH_ENA 256\n",
              {"board.setup:2: value 256 (element 0) does not fit register FD.WORD_VS_CH_ENA"}},
          {"FD.WORD_VS_CH_ENA -1\n", {"board.setup:1: value -1 (element 0) does not fit"}},
          {"OUTPUT.WORD_DAC_OFFSET 0 32768\n",
              {"value 32768 (element 1) does not fit register OUTPUT.WORD_DAC_OFFSET (16 bits, 0 fractional, signed), "
               "which holds -32768 .. 32767"}},
          {"FD.WORD_IQ_COS 1 0 0 0 0 0 2\n",
              {"value 2 (element 6) does not fit register FD.WORD_IQ_COS (18 bits, 16 fractional, signed), which holds "
               "-2 .. 1.99998474121"}},
      }) {
    const auto refusal = simulatedboard::refusalOf(deviceMapWithSetup(c.text));
    for(const auto& part : c.expected) EXPECT_THAT(refusal, testing::HasSubstr(part)) << c.text;
  }
}

// The extremes of each register's range are taken as they are.
TEST(BoardSetup, ValuesAtTheEndsOfTheRangesAreTaken) {
  BoardTest t(
      deviceMapWithSetup("FD.WORD_VS_CH_ENA 255\nOUTPUT.WORD_DAC_OFFSET -32768 32767\nFD.WORD_IQ_COS -2 1.99998\n"));
  auto board = t.board();
  EXPECT_EQ(board->getRegister<std::int32_t>("FD.WORD_VS_CH_ENA").at(0), 255);
  EXPECT_EQ(board->getRegister<std::int32_t>("OUTPUT.WORD_DAC_OFFSET"), (std::vector<std::int32_t>{-32768, 32767}));
  EXPECT_EQ(board->getRegister<double>("FD.WORD_IQ_COS").at(0), -2.0);
}

TEST(BoardSetup, MissingSetUpFileIsRefused) {
  EXPECT_THAT(simulatedboard::refusalOf("CtrlBoard (SISLDummy:1?map=simulatedboard.map&setup=absent.setup)\n"),
      testing::HasSubstr("absent.setup"));
}
