// Device modules inside an application: triggered reads with the trigger's version, poll reads,
// writes, fault and recovery, initialisation handlers, and configuration errors.
#include "DeviceFixture.h"

#include <Corvane/Corvane.h>
#include <Corvane/DeviceModule.h>
#include <Corvane/LogCapture.h>
#include <Corvane/ScriptedInitHandler.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

using namespace Corvane;
using deviceapp::dummy;

namespace {

  // Publishes what the board shows. Each pass writes the three outputs from the current input
  // values and only then waits in readAny, so the first pass runs on the initial values. Each
  // later pass follows an update of a push input: a trigger or /pollNow.
  struct Consumer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<std::uint32_t> status{this, "/Board/status", "", ""};
    // daq0 starts at address 16, like the 2x4 region daq, and covers its first four elements. For
    // daq = {1,2,3,4,10,20,30,40} the sum is 1+2+3+4 = 10.
    ArrayPushInput<std::int32_t> daq0{this, "/Board/daq0", "", 4, ""};
    // A poll input has no trigger of its own. The tests see a new board value reach /polled only
    // after a pass woken by /pollNow.
    ScalarPollInput<std::int32_t> other{this, "/Other/value", "", ""};
    ScalarPushInput<int> poll{this, "/pollNow", "", ""};
    ScalarOutput<std::int32_t> polled{this, "/polled", "", ""};
    ScalarOutput<std::uint32_t> statusSeen{this, "/statusSeen", "", ""};
    ScalarOutput<std::int32_t> daqSum{this, "/daqSum", "", ""};
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        statusSeen.setAndWrite(status);
        daqSum.setAndWrite(daq0[0] + daq0[1] + daq0[2] + daq0[3]);
        polled.setAndWrite(other);
        group.readAny();
      }
    }
  };

  // Turns each request r into three writes in a fixed order: setting r, command 2r and gain r/4.
  // For example, 6 gives 6, 12 and 1.5. The recovery test expects the rewrites in this same order.
  struct Writer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> request{this, "/request", "", ""};
    ScalarOutput<std::int32_t> setting{this, "/Board/setting", "", ""};
    ScalarOutput<std::uint32_t> command{this, "/Board/command", "", ""};
    ScalarOutput<double> gain{this, "/Board/gain", "", ""};
    void prepare() override { setting.setAndWrite(-1); } // held until the device is open
    void mainLoop() override {
      while(true) {
        request.read();
        setting.setAndWrite(request);
        command.setAndWrite(std::uint32_t(request) * 2);
        gain.setAndWrite(request / 4.);
      }
    }
  };

  struct BoardApp : Application {
    BoardApp(std::function<void(Device&)> handler = {}) : Application("boards") {
      // The optional handler goes to the device module. The tests count its calls as the number of
      // initialisations.
      board = DeviceModule(this, "Board", "/trigger", std::move(handler));
    }
    // The dmap setter is the first member, so the board files exist and the dmap path is set
    // before the constructor body creates the device module. The backend type writeRecordingDummy
    // lets tests read back the order of writes.
    SetDMapFilePath dmap{deviceapp::writeBoardFiles("boards", "writeRecordingDummy")};
    DeviceModule board;
    Consumer consumer{this, "Consumer", ""};
    Writer writer{this, "Writer", ""};
  };

} // namespace

TEST(DeviceModule, TriggeredReadsCarryTheTriggerVersion) {
  BoardApp app;
  TestFacility test(app);
  test.runApplication();
  auto board = dummy("Board");
  ASSERT_TRUE(board);
  // Status 0 is a working device after start; the fault tests below see 1 while the device is
  // faulty.
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 0);

  // The registers are set in the dummy before the trigger, so the step reads these values and
  // gives them the version passed with the trigger.
  board->setRegister<std::uint32_t>("Board.status", {7});
  board->setRegister<std::int32_t>("Board.daq", {1, 2, 3, 4, 10, 20, 30, 40});
  VersionNumber triggerVersion;
  test.writeScalar<std::int64_t>("/trigger", 1, triggerVersion);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::uint32_t>("/statusSeen"), 7u);
  EXPECT_EQ(test.readScalar<std::int32_t>("/daqSum"), 10);
  EXPECT_EQ(test.readArray<std::int32_t>("/Board/daq"), (std::vector<std::int32_t>{1, 2, 3, 4, 10, 20, 30, 40}));
  EXPECT_EQ(test.getVersion("/Board/status"), triggerVersion);
  EXPECT_EQ(test.getVersion("/daqSum"), triggerVersion);

  // a poll input reads the board at each read, without a trigger
  board->setRegister<std::int32_t>("Other.value", {-5});
  test.writeScalar<int>("/pollNow", 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/polled"), -5);
}

TEST(DeviceModule, WritesReachTheBoardWithConversion) {
  BoardApp app;
  TestFacility test(app);
  test.runApplication();
  auto board = dummy("Board");
  EXPECT_EQ(board->getRegister<std::int32_t>("Board.setting"), std::vector<std::int32_t>{-1}); // from prepare()
  // Request 6 becomes setting 6, command 6*2 = 12 and gain 6/4 = 1.5. The 18-bit gain register
  // with 8 fractional bits holds 1.5 exactly, as 384/256.
  test.writeScalar<int>("/request", 6);
  test.stepApplication();
  EXPECT_EQ(board->getRegister<std::int32_t>("Board.setting"), std::vector<std::int32_t>{6});
  EXPECT_EQ(board->getRegister<std::uint32_t>("Board.command"), std::vector<std::uint32_t>{12});
  EXPECT_EQ(board->getRegister<double>("Board.gain"), std::vector<double>{1.5});
  // registers read by nobody are still published; read-only ones cannot be written
  EXPECT_FALSE(app.getControlSystem().variable("/Board/status").isWritable());
}

TEST(DeviceModule, FaultHoldsWritesAndRecoveryRewritesThemInOrder) {
  int initialisations = 0;
  BoardApp app([&](Device&) { ++initialisations; });
  TestFacility test(app);
  test.runApplication();
  auto board = dummy("Board");
  EXPECT_EQ(initialisations, 1);

  // With reads failing, the read on the trigger fails, and the device reports status 1 with a
  // non-empty message.
  board->setReadFails(true);
  test.writeScalar<std::int64_t>("/trigger", 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 1);
  EXPECT_FALSE(test.readScalar<std::string>("/Devices/Board/status_message").empty());

  // while faulty: writes are held, poll reads give the last value marked faulty
  auto writesBefore = board->getWriteCount("Board.setting");
  // Request 8 is held, not lost: after recovery the board shows 8, 16 and 2.
  test.writeScalar<int>("/request", 8);
  test.writeScalar<int>("/pollNow", 1);
  test.stepApplication();
  EXPECT_EQ(board->getWriteCount("Board.setting"), writesBefore);
  EXPECT_EQ(test.getValidity("/polled"), DataValidity::faulty);

  board->setReadFails(false);
  board->setOpenFails(true);
  // Each advance of one second lets the device module try to open again. With opening made to
  // fail, this attempt fails too.
  test.advanceTime(std::chrono::seconds(1));
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 1); // still cannot open
  board->setOpenFails(false);
  board->setRegister<std::uint32_t>("Board.status", {3});
  // Drops the writes recorded so far, so the list checked after recovery holds only the rewrites.
  deviceapp::recordingDummy("Board")->takeWrittenRegisters();
  test.advanceTime(std::chrono::seconds(1));
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 0);
  // The handler ran once at start and once at recovery.
  EXPECT_EQ(initialisations, 2);
  EXPECT_EQ(board->getRegister<std::int32_t>("Board.setting"), std::vector<std::int32_t>{8});
  EXPECT_EQ(board->getRegister<std::uint32_t>("Board.command"), std::vector<std::uint32_t>{16});
  EXPECT_EQ(board->getRegister<double>("Board.gain"), std::vector<double>{2});
  // every written register once, in the order of the first writes ("setting" from prepare())
  EXPECT_EQ(deviceapp::recordingDummy("Board")->takeWrittenRegisters(),
      (std::vector<std::string>{"/Board/setting", "/Board/command", "/Board/gain"}));

  // triggers work again
  test.writeScalar<std::int64_t>("/trigger", 2);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::uint32_t>("/statusSeen"), 3u);
  EXPECT_EQ(test.getValidity("/statusSeen"), DataValidity::ok);
}

TEST(DeviceModule, ReportExceptionReinitialises) {
  int initialisations = 0;
  BoardApp app([&](Device&) { ++initialisations; });
  TestFacility test(app);
  test.runApplication();
  // Captures the messages logged under the device's name; the test expects exactly one, the fault.
  LogCapture log("Device Board");
  app.board.reportException("Reinitialisation by user request");
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::string>("/Devices/Board/status_message"), "Reinitialisation by user request");
  // One second later the device module reinitialises: the handler count reaches 2 and the status
  // returns to 0.
  test.advanceTime(std::chrono::seconds(1));
  EXPECT_EQ(initialisations, 2);
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 0);
  // a reported exception is a fault, logged as an error
  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].severity, Logger::Severity::error);
  EXPECT_EQ(messages[0].text, "fault: Reinitialisation by user request");
}

TEST(DeviceModule, DeviceThatCannotOpenAtStartKeepsReadersWaiting) {
  // Writes the same files BoardApp writes and sets the dmap path, so the backend for alias Board
  // can be created here, before the application, with opening made to fail.
  deviceapp::writeBoardFiles("boards", "writeRecordingDummy"); // the files BoardApp writes
  setDMapFilePath("boards.dmap");
  auto backend = BackendFactory::getInstance().createBackend("Board"); // hold it to inject the failure
  std::dynamic_pointer_cast<DummyBackend>(backend)->setOpenFails(true);
  BoardApp app;
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 1);
  EXPECT_EQ(test.updateCount("/statusSeen"), 0u); // the consumer waits for its initial values
  std::dynamic_pointer_cast<DummyBackend>(backend)->setOpenFails(false);
  test.advanceTime(std::chrono::seconds(1));
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 0);
  // one pass on the first values; the trigger's initial value came before the opening, and its
  // pulse is not read afterwards (its version is older than the first values')
  EXPECT_EQ(test.updateCount("/statusSeen"), 1u);
  auto firstValues = test.getVersion("/Board/status");
  EXPECT_GT(firstValues, test.getVersion("/trigger"));
  // A fresh trigger with a known version is read normally, and the status then carries that
  // version.
  VersionNumber next;
  test.writeScalar<std::int64_t>("/trigger", 2, next);
  test.stepApplication();
  EXPECT_EQ(test.getVersion("/Board/status"), next);
}

namespace {
  // Writes /Board/status, which the device module also feeds from the read-only register, so that
  // variable gets two feeders.
  struct BadOutput : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarOutput<std::uint32_t> status{this, "/Board/status", "", ""};
    void mainLoop() override {}
  };
  struct ErrorApp : Application {
    // The argument selects one faulty setup. 0 uses an alias missing from the dmap, 1 passes
    // /NoSuchDirectory as the module's last argument, and 2 adds a second feeder for a device
    // register.
    explicit ErrorApp(int which) : Application("errors") {
      if(which == 0) board = DeviceModule(this, "NoSuchAlias", "/trigger");
      if(which == 1) board = DeviceModule(this, "Board", "/trigger", {}, "/NoSuchDirectory");
      if(which == 2) {
        board = DeviceModule(this, "Board", "/trigger");
        bad = BadOutput(this, "Bad", "");
      }
    }
    SetDMapFilePath dmap{deviceapp::writeBoardFiles("errors")};
    DeviceModule board;
    BadOutput bad;
  };

  // Returns the message of the logic_error thrown while building or initialising the application.
  // It returns an empty string when none is thrown, and then the checks below fail.
  std::string errorOf(int which) {
    try {
      ErrorApp app(which);
      app.initialise();
    }
    catch(Corvane::logic_error& e) {
      return e.what();
    }
    return "";
  }
} // namespace

TEST(DeviceModule, ConfigurationErrorsNameWhatIsWrong) {
  // The second errorOf call, which builds the application again, runs only to print the message
  // when the check fails.
  EXPECT_NE(errorOf(0).find("NoSuchAlias"), std::string::npos) << errorOf(0);
  EXPECT_NE(errorOf(1).find("NoSuchDirectory"), std::string::npos) << errorOf(1);
  auto twoFeeders = errorOf(2);
  EXPECT_NE(twoFeeders.find("/Board/status"), std::string::npos) << twoFeeders;
  // The message also names the map file of the register, which writeBoardFiles writes as
  // errors.map.
  EXPECT_NE(twoFeeders.find("errors.map"), std::string::npos) << twoFeeders;
}

namespace {
  struct ScriptApp : Application {
    explicit ScriptApp(const std::string& command) : Application("script") {
      board = DeviceModule(this, "Board", "/trigger");
      // The handler runs the shell command as the board's initialisation. The tests read its
      // output at /Init/initScriptOutput.
      init = ScriptedInitHandler(this, "Init", "Board initialisation", command, board, "initScriptOutput", 2);
    }
    SetDMapFilePath dmap{deviceapp::writeBoardFiles("script")};
    DeviceModule board;
    ScriptedInitHandler init;
  };
} // namespace

TEST(DeviceModule, ScriptedInitialisationPublishesOutputAndRetries) {
  {
    // The inner block ends the first application before the second is built. Echo succeeds, so the
    // device comes up with status 0.
    ScriptApp app("echo board ready");
    TestFacility test(app);
    test.runApplication();
    EXPECT_EQ(test.readScalar<std::string>("/Init/initScriptOutput"), "board ready\n");
    EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 0);
  }
  // init_ok is looked up in the working directory. Removing it makes the script's test fail, so
  // initialisation fails while echo still prints.
  std::remove("init_ok");
  ScriptApp app("echo trying; test -e init_ok");
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<std::string>("/Init/initScriptOutput"), "trying\n");
  // within the grace period the failure is not logged, but the device is FAULT from the first failure on
  const std::string failure = "initialisation script 'echo trying; test -e init_ok' of device Board failed";
  // Checked at 0, 1 and 2 seconds: each retry fails, and the status stays 1 with the failure text
  // at the start of the message.
  for(int second = 0; second < 3; ++second) {
    EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 1) << second << " s";
    EXPECT_TRUE(test.readScalar<std::string>("/Devices/Board/status_message").starts_with(failure)) << second << " s";
    test.advanceTime(std::chrono::seconds(1));
  }
  // Creating the file lets the next retry, one second later, succeed.
  std::ofstream("init_ok") << "";
  test.advanceTime(std::chrono::seconds(1));
  EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 0);
  // Removes the file so a later run starts with the script failing again.
  std::remove("init_ok");
}

namespace {
  /// Writes its trigger for the first time only when asked: the first pulse of a DAQ mode
  /// entered later.
  struct LateTrigger : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> go{this, "/go", "", ""};
    ScalarOutput<std::int64_t> trigger{this, "/lateTrigger", "", ""};
    // Reads /go once, writes the trigger a single time and returns, so the trigger has no value
    // until /go is written.
    void mainLoop() override {
      go.read();
      trigger.setAndWrite(1);
    }
  };
  struct LateApp : Application {
    LateApp() : Application("late") {}
    SetDMapFilePath dmap{deviceapp::writeBoardFiles("late")};
    // The device module reads on /lateTrigger, whose first value comes only after /go.
    DeviceModule board{this, "Board", "/lateTrigger"};
    LateTrigger late{this, "Late", ""};
  };
} // namespace

TEST(DeviceModule, FirstValueOfALateTriggerIsReadToo) {
  LateApp app;
  TestFacility test(app);
  test.runApplication();
  // The status is set before /go, so 9 can reach /Board/status only through the read on the
  // trigger's first value.
  dummy("Board")->setRegister<std::uint32_t>("Board.status", {9});
  test.writeScalar<int>("/go", 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::uint32_t>("/Board/status"), 9u);
}
