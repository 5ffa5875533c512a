// The double-buffer protocol of a controller table, as the board sees it: lock, write I, write Q, read both
// current buffers, select the other ones, unlock; the selects for each current buffer; the lock released when
// a write fails; and a table with an element the firmware cannot take refused before the lock. A test writer
// owns the table at the feed-forward rotation table's registers and writes what the test gives it.
#include "ControllerStation.h"
#include "controller/BufferedTable.h"

#include <Corvane/DeviceModule.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace controllertest;
using std::chrono::microseconds;

namespace {

  // The writer module sits at the rotation table's path, and registersOf maps that path to the
  // board's registers for the same table.
  const std::string writerPath = feedForwardRotation;
  const std::string rotationBoardTable = registersOf(feedForwardRotation);
  // The lock register. The tests expect it to read 1 after each write, whether the write finished
  // or failed.
  const std::string lockState = "ToControlSystem/Controller/Configuration/tableBufferMode/state";

  /// Each value of "newI" is copied, with the latest "newQ", into the table and written to the firmware.
  struct TableWriter : Corvane::ApplicationModule {
    using Corvane::ApplicationModule::ApplicationModule;
    void mainLoop() override {
      while(true) {
        newI.read();
        newQ.readLatest();
        table.I = newI.value();
        table.Q = newQ.value();
        table.writeToFirmware(lockClient, BufferedTable<double>::DataWrite::ordinary, "TableWriter");
      }
    }
    Corvane::ArrayPushInput<double> newI{this, "newI", "", pulseLength, ""};
    Corvane::ArrayPollInput<double> newQ{this, "newQ", "", pulseLength, ""};
    // This client is what writeToFirmware uses to take and release the firmware lock around the
    // board accesses.
    MultiClientFirmwareMutex::ClientInterface lockClient{this, "/Controller/Configuration/tableBufferMode"};
    BufferedTable<double> table{this, ".", ""};
  };

  struct WriterApp : Corvane::Application {
    WriterApp() : Corvane::Application("tablewriter") {}
    Corvane::SetDMapFilePath dmap{writeStation("tablewriter", 1, 0)};
    Corvane::ConfigReader config{this, ".", "tablewriter_base_config.xml"};
    Corvane::DeviceModule device{this, "Controller", "", {}, "/ToControlSystem"};
    TableWriter writer{this, writerPath, "Table writer"};
    MultiClientFirmwareMutex mutex{this, "/Controller/Configuration/tableBufferMode", ""};
  };

  struct Writer {
    Writer() : test(app) {
      test.runApplication();
      // The recording board is found by its device name "Controller" and cast. A failed cast
      // leaves board null.
      board = std::dynamic_pointer_cast<RecordingControllerBoard>(
          Corvane::BackendFactory::getInstance().findBackend("Controller"));
      // watchTable starts recording accesses to the table. The tests call it again before each
      // write, so accesses() lists only that write.
      board->watchTable(rotationBoardTable);
    }

    /// Hands a table to the writer and lets it finish (the lock's read-back is polled every 10 us).
    void write(const std::vector<double>& i, const std::vector<double>& q) {
      test.writeArray(writerPath + "/newQ", q);
      test.writeArray(writerPath + "/newI", i);
      // Ten steps of 10 us give the polled lock read-back about 100 us to complete the protocol.
      for(int k = 0; k < 10; ++k) test.advanceTime(microseconds(10));
    }
    void write(double i, double q) { write(std::vector<double>(pulseLength, i), std::vector<double>(pulseLength, q)); }

    /// The firmware reports `current` buffers (the register shared with the select).
    void setCurrent(std::int32_t currentI, std::int32_t currentQ) {
      board->setRegister<std::int32_t>(rotationBoardTable + "/bufferCurrentI", {currentI});
      board->setRegister<std::int32_t>(rotationBoardTable + "/bufferCurrentQ", {currentQ});
    }
    std::int32_t select(const std::string& which) {
      return test.readScalar<std::int32_t>(writerPath + "/bufferSelect" + which);
    }

    Corvane::LogCapture log;
    WriterApp app;
    Corvane::TestFacility test;
    std::shared_ptr<RecordingControllerBoard> board;
  };

  // These are the eight board accesses of a full write.
  const std::vector<std::string> fullProtocol = {"lock", "write I", "write Q", "read current I", "read current Q",
      "write select I", "write select Q", "unlock"};

  TEST(BufferedTable, TheBoardSeesLockDataCurrentBuffersSelectsUnlockInThisOrder) {
    Writer writer;
    writer.write(0.5, -0.25);
    EXPECT_EQ(writer.board->accesses(), fullProtocol);
    EXPECT_EQ(writer.board->getRegister<double>(rotationBoardTable + "/I"), std::vector<double>(pulseLength, 0.5));
    EXPECT_EQ(writer.board->getRegister<double>(rotationBoardTable + "/Q"), std::vector<double>(pulseLength, -0.25));
    EXPECT_EQ(writer.board->getRegister<std::int32_t>(lockState).at(0), 1);

    // an unchanged current buffer: the select stays as written, but data and lock go to the board again
    writer.setCurrent(2, 2);
    // The recording is restarted, so only the two writes that follow are recorded.
    writer.board->watchTable(rotationBoardTable);
    writer.write(1, 1);
    // The current buffers are set back to 2, because the first write's selects landed in the
    // shared register. The second write then finds the selects it would write already in place, so
    // it skips them.
    writer.setCurrent(2, 2);
    writer.board->watchTable(rotationBoardTable);
    writer.write(2, 2);
    EXPECT_EQ(writer.board->accesses(),
        (std::vector<std::string>{"lock", "write I", "write Q", "read current I", "read current Q", "unlock"}));
    EXPECT_EQ(writer.board->getRegister<double>(rotationBoardTable + "/I"), std::vector<double>(pulseLength, 2));
  }

  TEST(BufferedTable, EachSelectIsTheOtherBufferOfItsCurrentOne) {
    struct Case {
      std::int32_t currentI, currentQ, selectI, selectQ;
    };
    const Case cases[] = {{0, 0, 1, 1}, {1, 1, 0, 0}, {0, 1, 1, 0}, {1, 0, 0, 1}, {2, 0, 0, 1}, {-1, 7, 0, 0}};
    Writer writer;
    for(const auto& c : cases) {
      writer.setCurrent(c.currentI, c.currentQ);
      writer.write(1, 1);
      EXPECT_EQ(writer.select("I"), c.selectI) << "current I " << c.currentI;
      EXPECT_EQ(writer.select("Q"), c.selectQ) << "current Q " << c.currentQ;
    }
  }

  TEST(BufferedTable, ABoardWriteThatThrowsStillReleasesTheLock) {
    Writer writer;
    writer.board->failNextQWrite();
    writer.test.writeArray(writerPath + "/newI", std::vector<double>(pulseLength, 1));
    std::string failure;
    // The loop stops at the first caught exception. The exception comes out of advanceTime,
    // because that call runs the writer.
    for(int k = 0; k < 10 && failure.empty(); ++k) {
      try {
        writer.test.advanceTime(microseconds(10));
      }
      catch(const Corvane::runtime_error& e) {
        failure = e.what();
      }
    }
    // the exception left the writer (and with it the application) only after the unlock
    EXPECT_NE(failure.find("simulated failure of the Q write"), std::string::npos) << failure;
    EXPECT_EQ(writer.board->accesses(), (std::vector<std::string>{"lock", "write I", "unlock"}));
    EXPECT_EQ(writer.board->getRegister<std::int32_t>(lockState).at(0), 1);
  }

  TEST(BufferedTable, ATableWithAnElementTheFirmwareCannotTakeIsRefusedBeforeTheLock) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
      std::size_t index;
      double iValue, qValue;
      std::string reason;
    };
    const Case cases[] = {{2, nan, 0, "I[2] is nan"}, {7, 0, -inf, "Q[7] is -inf"}, {0, 1e39, 0, "I[0] is 1e+39"},
        {5, 1, nan, "Q[5] is nan"}};
    Writer writer;
    // One accepted write fixes the register contents, the select and the lock-write count that
    // each refused table must leave untouched.
    writer.write(0.5, 0.5);
    const auto selectI = writer.select("I");
    const auto lockWrites = writer.board->getWriteCount(lockState);
    for(const auto& c : cases) {
      std::vector<double> i(pulseLength, 1), q(pulseLength, 1);
      i[c.index] = c.iValue;
      q[c.index] = c.qValue;
      writer.board->watchTable(rotationBoardTable);
      // The log is drained before each case, so the single expected refusal is compared only
      // against that case.
      writer.log.take();
      writer.write(i, q);
      // A refused table never reaches the board, not even through the lock.
      EXPECT_TRUE(writer.board->accesses().empty()) << c.reason;
      EXPECT_EQ(writer.board->getWriteCount(lockState), lockWrites) << c.reason;
      EXPECT_EQ(writer.board->getRegister<double>(rotationBoardTable + "/I"), std::vector<double>(pulseLength, 0.5));
      EXPECT_EQ(writer.select("I"), selectI);
      EXPECT_EQ(writer.log.warningsContaining("refused"),
          std::vector<std::string>{"Table " + writerPath + " refused: " + c.reason +
                                   "; the firmware keeps its buffers and selects"});
    }
  }

  TEST(BufferedTable, ATableWithEntriesBeyondItsRegistersRangeIsRefusedBeforeTheLock) {
    // the rotation table's registers: 18 bits, 15 of them fractional, signed: -4 to 4 - 2^-15
    const double largest = 4.0 - 1.0 / 32768;
    struct Case {
      double iValue, qValue;
      std::size_t count;
      std::string reason;
    };
    const std::string format = " entries beyond register /" + rotationBoardTable;
    const Case cases[] = {{4.0, 1, 3, "I: 3 of 8" + format + "/I of device Controller (18 bits, 15 fractional, "
                                          "signed), which holds -4 to 3.999969482421875; the largest is 4"},
        {0, -5.5, 3, "Q: 3 of 8" + format + "/Q of device Controller (18 bits, 15 fractional, signed), which "
                                           "holds -4 to 3.999969482421875; the largest is -5.5"}};
    Writer writer;
    writer.write(0.5, 0.5);
    const auto selectI = writer.select("I");
    const auto lockWrites = writer.board->getWriteCount(lockState);
    for(const auto& c : cases) {
      SCOPED_TRACE(c.reason);
      std::vector<double> i(pulseLength, 1), q(pulseLength, 1);
      // k runs from 0 to 2, so the bad value goes to indexes 0, 2 and 4 of both arrays.
      for(std::size_t k = 0; k < c.count; ++k) {
        i[2 * k] = c.iValue;
        q[2 * k] = c.qValue;
      }
      writer.board->watchTable(rotationBoardTable);
      writer.log.take();
      writer.write(i, q);
      EXPECT_TRUE(writer.board->accesses().empty());
      EXPECT_EQ(writer.board->getWriteCount(lockState), lockWrites);
      EXPECT_EQ(writer.board->getRegister<double>(rotationBoardTable + "/I"), std::vector<double>(pulseLength, 0.5));
      EXPECT_EQ(writer.select("I"), selectI);
      EXPECT_EQ(writer.log.warningsContaining("refused"),
          std::vector<std::string>{"Table " + writerPath + " refused: " + c.reason +
                                   "; the firmware keeps its buffers and selects"});
    }
    // exactly the extremes fit and go to the board
    writer.board->watchTable(rotationBoardTable);
    // Both ends of the range fit, so the table passes the check and the full protocol runs.
    writer.write(largest, -4.0);
    EXPECT_EQ(writer.board->accesses(), fullProtocol);
    EXPECT_EQ(writer.board->getRegister<double>(rotationBoardTable + "/I"), std::vector<double>(pulseLength, largest));
    EXPECT_EQ(writer.board->getRegister<double>(rotationBoardTable + "/Q"), std::vector<double>(pulseLength, -4.0));
  }

} // namespace
