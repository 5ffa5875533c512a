// The ADC channel group and its FIFO delay module inside a board application with a dummy board: naming of
// the channel directory, the delay written with its reset pulse, and delays outside 0 to 255 refused, set back
// and explained.
#include "AdcBoardFixture.h"

#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace adctest;
using namespace std::chrono_literals;

namespace {

  // These are channel 0's register names in the map that writeBoardFiles writes.
  const std::string delayRegister = "Adc.Channel0.adcFifoDelay";
  const std::string resetRegister = "Adc.Channel0.adcFifoReset";

  // Members are built in declaration order: the log capture before the application, and the test
  // facility after the application it drives. board is only looked up once runApplication has
  // opened the device "Adc0".
  struct DelayBoard {
    explicit DelayBoard(std::int32_t initialDelay) : app(BoardSettings{.name = "adcdelay"}), test(app) {
      // The default is set before the application runs, so it acts as the delay restored at start.
      test.setScalarDefault<std::int32_t>(channel0 + "delay", initialDelay);
      test.runApplication();
      board = boardBackend();
    }
    std::int32_t delayInFirmware() { return board->getRegister<std::int32_t>(delayRegister).at(0); }
    std::int32_t resetInFirmware() { return board->getRegister<std::int32_t>(resetRegister).at(0); }
    std::size_t delayWrites() { return board->getWriteCount(delayRegister); }
    std::size_t resetWrites() { return board->getWriteCount(resetRegister); }
    // stepApplication lets the delay module handle the written value before the caller inspects
    // firmware and variables.
    void setDelay(std::int32_t delay) {
      test.writeScalar<std::int32_t>(channel0 + "delay", delay);
      test.stepApplication();
    }

    LogCapture log;
    BoardApp app;
    Corvane::TestFacility test;
    std::shared_ptr<LockWatchingBackend> board;
  };

} // namespace

TEST(AdcChannel, ChannelDirectoryIsNamedAfterTheChannelNumber) {
  // The group takes its name from the channel number.
  struct NamingApp : Corvane::Application {
    // dmap is declared before config, so the map, device map and configuration file exist before
    // ConfigReader reads them.
    NamingApp() : Corvane::Application("adcnaming"), dmap(writeBoardFiles(BoardSettings{.name = "adcnaming"})) {
      channels.reserve(2);
      channels.emplace_back(&board, "Input channel 7", 7, 1, 0.0, -1.0);
      channels.emplace_back(&board, "Input channel 12", 12, 1, 0.0, -1.0);
    }
    Corvane::SetDMapFilePath dmap;
    Corvane::ConfigReader config{this, ".", "adcnaming_base_config.xml"};
    Corvane::ModuleGroup board{this, "AdcBoard0", ""};
    std::vector<AdcChannel> channels;
  } app;
  EXPECT_EQ(app.channels[0].getName(), "Channel7");
  EXPECT_EQ(app.channels[0].channel, 7u);
  EXPECT_EQ(app.channels[1].getName(), "Channel12");
  EXPECT_EQ(app.channels[0].getDescription(), "Input channel 7");
  EXPECT_EQ(app.channels[0].computations.getDescription(),
      "Compute power and extract sample values from ADC channel data");
  EXPECT_EQ(app.channels[0].delayModule.getDescription(), "ADC FIFO delay");
  EXPECT_EQ(app.channels[0].filter.getName(), "Filter");
  EXPECT_EQ(app.channels[0].calibration.getName(), "Calibration");
  // The fourth constructor argument, 1 here, becomes the calibration table size.
  EXPECT_EQ(app.channels[0].calibration.tableSize, 1u);
}

TEST(AdcChannel, DelayIsWrittenBeforeAResetPulseOfOneMillisecond) {
  DelayBoard channel(12);
  EXPECT_EQ(channel.delayInFirmware(), 12);
  // Start: delay 12 is written and the reset raised. It stays 1 at 999 µs and drops at 1 ms, so
  // one delay write comes with two reset writes.
  EXPECT_EQ(channel.resetInFirmware(), 1);
  channel.test.advanceTime(999us);
  EXPECT_EQ(channel.resetInFirmware(), 1);
  channel.test.advanceTime(1us);
  EXPECT_EQ(channel.resetInFirmware(), 0);
  EXPECT_EQ(channel.delayWrites(), 1u);
  EXPECT_EQ(channel.resetWrites(), 2u);

  // The same value again still gives a write and a full reset pulse.
  channel.setDelay(12);
  EXPECT_EQ(channel.delayWrites(), 2u);
  EXPECT_EQ(channel.resetInFirmware(), 1);
  channel.test.advanceTime(1ms);
  EXPECT_EQ(channel.resetInFirmware(), 0);
  EXPECT_EQ(channel.resetWrites(), 4u);
}

TEST(AdcChannel, DelaysOutsideTheFirmwareRangeAreRefused) {
  struct Step {
    std::int32_t delay;
    std::int32_t inFirmware;
    bool accepted;
  };
  // A refused delay leaves the firmware on the last accepted one: 300 and -1 keep 44, and 256
  // keeps 255. Both ends of the range, 0 and 255, are accepted.
  const std::vector<Step> steps{{44, 44, true}, {300, 44, false}, {-1, 44, false}, {255, 255, true}, {256, 255, false},
      {0, 0, true}};
  DelayBoard channel(7);
  channel.test.advanceTime(1ms);
  // The count already holds the initial delay 7, whose reset pulse has ended.
  std::size_t writes = channel.delayWrites();
  for(const auto& step : steps) {
    channel.setDelay(step.delay);
    channel.test.advanceTime(1ms);
    if(step.accepted) ++writes;
    EXPECT_EQ(channel.delayInFirmware(), step.inFirmware) << step.delay;
    EXPECT_EQ(channel.delayWrites(), writes) << step.delay;
    EXPECT_EQ(channel.resetInFirmware(), 0) << step.delay;
    EXPECT_EQ(channel.log.warningsContaining("ADC FIFO delay " + std::to_string(step.delay) + " ").size(),
        step.accepted ? 0u : 1u)
        << step.delay;
    // the variable shows what the firmware holds; the message says why until a valid delay comes
    EXPECT_EQ(channel.test.readScalar<std::int32_t>(channel0 + "delay"), step.inFirmware) << step.delay;
    const auto message = channel.test.readScalar<std::string>(channel0 + "message");
    const auto expected = step.accepted ? std::string()
                                        : "ADC FIFO delay " + std::to_string(step.delay) + " for " + channel0 +
            "delay refused: it must lie within 0 to 255; the firmware keeps the delay " +
            std::to_string(step.inFirmware) + ", to which the delay is set back";
    EXPECT_EQ(message, expected) << step.delay;
  }
  // Every accepted delay, the initial one included, raises and then drops the reset, which is two
  // writes each.
  EXPECT_EQ(channel.resetWrites(), 2 * writes);
}

TEST(AdcChannel, ARefusedInitialDelayGivesWayToTheStartDelay) {
  // Both restored values lie outside 0 to 255, one below and one above.
  for(const std::int32_t restored : {-5, 300}) {
    DelayBoard channel(restored);
    channel.test.advanceTime(1ms);
    // the start delay 0 is written like a valid one, and the variable shows it
    EXPECT_EQ(channel.delayWrites(), 1u) << restored;
    EXPECT_EQ(channel.resetWrites(), 2u) << restored;
    EXPECT_EQ(channel.delayInFirmware(), 0) << restored;
    EXPECT_EQ(channel.resetInFirmware(), 0) << restored;
    EXPECT_EQ(channel.test.readScalar<std::int32_t>(channel0 + "delay"), 0) << restored;
    const auto warnings = channel.log.warningsContaining("ADC FIFO delay " + std::to_string(restored) + " ");
    ASSERT_EQ(warnings.size(), 1u) << restored;
    EXPECT_NE(warnings[0].find("the firmware takes the start delay 0, to which the delay is set back"),
        std::string::npos)
        << warnings[0];
    EXPECT_EQ(channel.test.readScalar<std::string>(channel0 + "message"), warnings[0]) << restored;
  }
  // After a refused initial delay, the first valid delay empties the message.
  DelayBoard channel(-5);
  channel.test.advanceTime(1ms);
  channel.setDelay(3);
  EXPECT_EQ(channel.delayInFirmware(), 3);
  EXPECT_EQ(channel.test.readScalar<std::string>(channel0 + "message"), "");
}
