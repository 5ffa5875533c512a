// A restored pulse timing that the table generation refuses (one that the pulse of 8 samples cannot hold) gives way
// to its start value before the gain table, which reads it too, receives it: the gain table builds its table once,
// with the value kept, and never reports an index out of range.
#include "ControllerStation.h"

#include <Corvane/LogCapture.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

using namespace controllertest;

namespace restoredpulsetest {

  const std::string pulse = "/Controller/PulseShape/";
  const std::string gainTable = "/Controller/FeedBack/Gain/Table";

  /// What a station started with the pulse timing `restored` (over 1 us delay, 2 us filling, 2 us flat-top at
  /// 1 MHz, gain 1) keeps, shows and writes to the board.
  struct Started {
    std::map<std::string, double> timing;
    std::string gainTableError;
    std::vector<double> gainOnTheBoard;
    std::uint64_t gainTableWrites{0};
    std::size_t indexReports{0};
    std::string warnings;
  };

  Started start(const std::map<std::string, double>& restored) {
    Corvane::LogCapture log;
    ControllerApp app(1, 0);
    Corvane::TestFacility test(app);
    test.setScalarDefault<double>("/Configuration/samplingFrequency", 1.0);
    test.setScalarDefault<double>("/Configuration/samplingFrequency_for_GainTable", 1.0);
    std::map<std::string, double> timing{{"delay", 1.0}, {"fillingDuration", 2.0}, {"flattopDuration", 2.0}};
    for(const auto& [name, value] : restored) timing[name] = value;
    for(const auto& [name, value] : timing) test.setScalarDefault<double>(pulse + name, value);
    test.setScalarDefault<double>("/Controller/FeedBack/Gain/magnitude", 1.0);
    test.runApplication();
    auto board = std::dynamic_pointer_cast<RecordingControllerBoard>(
        Corvane::BackendFactory::getInstance().findBackend("Controller"));
    settleBoard(test, *board);
    Started started;
    for(const auto& [name, value] : timing) started.timing[name] = test.readScalar<double>(pulse + name);
    started.gainTableError = test.readScalar<std::string>("/Controller/GainTable/errorMessage");
    started.gainOnTheBoard = board->getRegister<double>(registersOf(gainTable) + "/I");
    started.gainTableWrites = board->getWriteCount(registersOf(gainTable) + "/I");
    const auto gainTableLog = log.textsFrom("GainTable");
    started.indexReports = static_cast<std::size_t>(std::count_if(gainTableLog.begin(), gainTableLog.end(),
        [](const std::string& text) { return text.find("safe_assert") != std::string::npos; }));
    for(const auto& warning : log.warningsContaining(pulse)) started.warnings += warning + "\n";
    return started;
  }

  TEST(RestoredPulse, ATimingThatThePulseCannotHoldNeverReachesTheGainTable) {
    struct Case {
      std::string name;
      double found, kept;
    };
    const Case cases[] = {{"flattopDuration", 1e9, 1.0}, {"fillingDuration", 4000.0, 0.0}, {"delay", 4000.0, 0.0}};
    for(const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto restored = start({{c.name, c.found}});
      // the station as if it had started with the value kept
      const auto reference = start({{c.name, c.kept}});
      EXPECT_EQ(restored.timing, reference.timing);
      EXPECT_EQ(restored.gainTableError, "");
      EXPECT_EQ(restored.indexReports, 0u);
      EXPECT_EQ(restored.gainOnTheBoard, reference.gainOnTheBoard);
      EXPECT_EQ(restored.gainTableWrites, 1u);
      EXPECT_NE(restored.warnings.find(pulse + c.name + " " + Corvane::UserInputValidator::textOf(c.found) +
                    " replaced by its default " + Corvane::UserInputValidator::textOf(c.kept) +
                    ": Pulse shape parameters violate maximum pulse length."),
          std::string::npos)
          << restored.warnings;
    }
  }

} // namespace restoredpulsetest
