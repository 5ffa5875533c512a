// A device's initialisation script inside an application: its output, failures, its time
// limit with the recovery's retry, shutdown while it runs, and the descriptors it gets.
#include "../ProcessProbe.h"
#include "DeviceFixture.h"

#include <Corvane/Corvane.h>
#include <Corvane/DeviceModule.h>
#include <Corvane/LogCapture.h>
#include <Corvane/ScriptedInitHandler.h>
#include <Corvane/TestFacility.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Corvane;

namespace {

  // The board's initialisation runs a shell command whose output is published as initScriptOutput
  // below /Init. The grace period and time limit are passed straight to the handler.
  struct ScriptedBoardApp : Application {
    ScriptedBoardApp(const std::string& command, unsigned int errorGracePeriod = 0,
        std::chrono::milliseconds timeLimit = ScriptedInitHandler::defaultTimeLimit)
    : Application("scripted") {
      // The board is assigned first because the handler is given the board it initialises.
      board = DeviceModule(this, "Board", "/trigger");
      init = ScriptedInitHandler(
          this, "Init", "Board initialisation", command, board, "initScriptOutput", errorGracePeriod, timeLimit);
    }
    SetDMapFilePath dmap{deviceapp::writeBoardFiles("scripted")};
    DeviceModule board;
    ScriptedInitHandler init;
  };

  std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TEST(ScriptedInitHandler, PublishesTheOutputAndJudgesTheExitStatus) {
    struct Case {
      const char* command;
      const char* output;
      int status;          // of the device
      const char* message; // in the device's status message
    };
    // Status 1 marks the faulty device. The output expected from the second case shows stderr
    // captured together with stdout, in order. An empty message is contained in every status
    // message, so it checks nothing.
    const Case cases[] = {
        {"echo board ready", "board ready\n", 0, ""},
        {"echo to stdout; echo to stderr >&2", "to stdout\nto stderr\n", 0, ""},
        {"echo cannot reach the board; exit 2", "cannot reach the board\n", 1, "failed with exit status 2"},
        {"echo going; kill -KILL $$", "going\n", 1, "was ended by signal 9"},
    };
    for(const auto& c : cases) {
      ScriptedBoardApp app(c.command);
      TestFacility test(app);
      test.runApplication();
      EXPECT_EQ(test.readScalar<std::string>("/Init/initScriptOutput"), c.output) << c.command;
      EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), c.status) << c.command;
      auto message = test.readScalar<std::string>("/Devices/Board/status_message");
      EXPECT_TRUE(contains(message, c.message)) << c.command << ": " << message;
    }
  }

  TEST(ScriptedInitHandler, AScriptOverItsTimeLimitFailsAndIsRetried) {
    // Both files are removed first, so init_ok is absent and the first run sleeps past the 300 ms
    // limit, while runs.log gains one line per run.
    std::remove("init_ok");
    std::remove("runs.log");
    const std::string command = "echo run >> runs.log; echo started; test -e init_ok || sleep 20";
    LogCapture log;
    ScriptedBoardApp app(command, 0, std::chrono::milliseconds(300));
    TestFacility test(app);
    test.runApplication();
    auto message = test.readScalar<std::string>("/Devices/Board/status_message");
    EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 1);
    for(const auto* part : {"did not end within its time limit of 300 ms", "of device Board", command.c_str()})
      EXPECT_TRUE(contains(message, part)) << message;
    // what it printed before it was stopped is published and logged
    EXPECT_EQ(test.readScalar<std::string>("/Init/initScriptOutput"), "started\n");
    auto logged = log.textsFrom("Board initialisation");
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(contains(logged.back(), "time limit") && contains(logged.back(), "started")) << logged.back();
    // Only one run so far: the retry waits for the virtual clock to advance.
    EXPECT_EQ(readFile("runs.log"), "run\n");

    std::ofstream("init_ok") << "";
    // With init_ok present, the retry ends at once and the device recovers. The log shows a second
    // run.
    test.advanceTime(std::chrono::seconds(1));
    EXPECT_EQ(test.readScalar<std::int32_t>("/Devices/Board/status"), 0);
    EXPECT_EQ(readFile("runs.log"), "run\nrun\n");
    std::remove("init_ok");
  }

  TEST(ScriptedInitHandler, ShutdownDuringARunningScriptStopsItAtOnce) {
    std::remove("script.pid");
    // The pid is written to a temporary file and then renamed, so the polling loop never reads a
    // partly written number. The script then leaves one sleep in the background and waits in
    // another.
    ScriptedBoardApp app("echo $$ > script.pid.new && mv script.pid.new script.pid; sleep 20 & sleep 20");
    TestFacility test(app);
    // run() is used instead of runApplication(), so the test does not wait for the application to
    // settle while the script blocks.
    app.run(); // not stepped: the device's thread stays busy with the script
    pid_t script = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Wall-clock polling for up to 10 s, since the script runs in real time.
    while(script == 0 && std::chrono::steady_clock::now() < end) {
      std::ifstream("script.pid") >> script;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(script, 0) << "the script did not start";
    // A process group id equal to the process's own id means the script leads its own group.
    EXPECT_EQ(::getpgid(script), script); // a process group of its own

    auto started = std::chrono::steady_clock::now();
    app.shutdown();
    // The sleeps would last 20 s, so ending within 1 s shows that shutdown stops the script
    // instead of waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // the script's group is gone with everything the script started
    EXPECT_TRUE(CorvaneTest::groupEnds(script));
  }

  TEST(ScriptedInitHandler, TheScriptGetsOnlyItsStandardStreams) {
    // a listening socket and a file of the program, left without close-on-exec
    CorvaneTest::InheritableDescriptors inheritable("/proc/self/status");
    ASSERT_TRUE(inheritable.open());

    // $$ is the shell's own pid, so this lists the descriptors the script inherited. Only 0, 1 and
    // 2 are expected, although the test holds the socket and file open.
    ScriptedBoardApp app("ls /proc/$$/fd");
    TestFacility test(app);
    test.runApplication();
    EXPECT_EQ(test.readScalar<std::string>("/Init/initScriptOutput"), "0\n1\n2\n");
  }

} // namespace
