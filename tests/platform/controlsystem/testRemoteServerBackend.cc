// The "zorbel" device backend against a real server (in this process, on a free loopback port)
// serving an application under the test facility.
#include "TestApplication.h"

#include <Corvane/Cs/Server.h>
#include <Corvane/Cs/remote/RemoteServerBackend.h>
#include <Corvane/Device.h>

#include <gtest/gtest.h>

#include <netdb.h>
#include <unistd.h>

using namespace Corvane;
using namespace Corvane::Cs;
using CsTest::App;

namespace {

  // Each test calls start() before building a Device, because the descriptor is empty until then.
  // TearDown stops the server only when one is still held.
  struct RemoteFixture : ::testing::Test {
    App app;
    TestFacility test{app};
    std::unique_ptr<Server> server;
    std::string descriptor;

    void start(ServerOptions options = {}) {
      app.initialise();
      options.port = 0;
      server = std::make_unique<Server>(app.getControlSystem(), options);
      test.runApplication();
      server->start();
      descriptor = "(zorbel:127.0.0.1:" + std::to_string(server->port()) + ")";
    }

    /// This machine's name where it resolves, else "".
    static std::string machineName() {
      // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
      // NUL-terminated even if it is cut.
      char name[256] = {};
      if(::gethostname(name, sizeof(name) - 1) != 0) return {};
      addrinfo* found = nullptr;
      // Only whether the name resolves matters, so the addresses found are freed at once.
      if(::getaddrinfo(name, nullptr, nullptr, &found) != 0) return {};
      ::freeaddrinfo(found);
      return name;
    }
    // The unreachable-server test stops and resets the server itself, which leaves nothing to stop
    // here.
    void TearDown() override {
      if(server) server->stop();
    }
  };

} // namespace

// The register map is queried without open(). /S/text and /S/poke are remote variables that get no
// register.
TEST_F(RemoteFixture, RemoteVariablesAreRegisters) {
  start();
  Device device(descriptor);
  auto& map = device.getRegisterMap();
  EXPECT_EQ(map.getRegister("/S/gain").encoding, RegisterInfo::Encoding::ieee754);
  EXPECT_EQ(map.getRegister("/S/table").nElements, 4u);
  EXPECT_EQ(map.getRegister("/S/small").width, 8u);
  EXPECT_FALSE(map.getRegister("/S/small").isSigned);
  EXPECT_EQ(map.getRegister("/R/doubled").access, RegisterInfo::Access::readOnly);
  EXPECT_FALSE(map.hasRegister("/S/text"));
  EXPECT_FALSE(map.hasRegister("/S/poke"));
}

// Values written through the test facility reach the application only at stepApplication. The read
// of "S.mode" is expected to address the same register as "/S/mode".
TEST_F(RemoteFixture, ReadsAndWritesReachTheRemoteApplication) {
  start();
  test.writeArray<float>("/S/table", {1.f, 2.f, 3.f, 4.f});
  test.writeScalar<std::int32_t>("/S/mode", -5);
  test.stepApplication();

  Device device(descriptor);
  device.open();
  EXPECT_EQ(device.read<float>("/S/table"), (std::vector<float>{1.f, 2.f, 3.f, 4.f}));
  EXPECT_EQ(device.readScalar<std::int32_t>("S.mode"), -5);

  device.writeScalar<double>("/S/gain", 2.5);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<double>("/R/doubled"), 5.0);
  EXPECT_EQ(device.readScalar<double>("/R/doubled"), 5.0);

  // a partial write changes only its elements
  device.write<float>("/S/table", {9.f}, 2);
  // Writing {9} at offset 2 replaces only that element, so {1,2,3,4} becomes {1,2,9,4}.
  test.stepApplication();
  EXPECT_EQ(test.readArray<float>("/S/table"), (std::vector<float>{1.f, 2.f, 9.f, 4.f}));

  device.writeScalar<Boolean>("/S/flag", true);
  test.stepApplication();
  EXPECT_TRUE(test.readScalar<Boolean>("/S/flag"));
}

// With a token set, a write from a device that has none throws a logic_error naming the token.
TEST_F(RemoteFixture, RefusedWritesAndUnreachableServersAreReported) {
  ServerOptions options;
  options.token = "secret";
  start(options);
  Device device(descriptor);
  device.open();
  try {
    device.writeScalar<double>("/S/gain", 1.0);
    ADD_FAILURE() << "write without the token accepted";
  }
  catch(logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("token"), std::string::npos) << e.what();
  }
  // The gain is still 0.0, so the refused write never reached the application.
  EXPECT_EQ(test.readScalar<double>("/S/gain"), 0.0);

  // a server that does not answer: the catalogue cannot be fetched, and with a map it cannot open
  auto port = server->port();
  server->stop();
  server.reset();
  auto unreachable = "(zorbel:127.0.0.1:" + std::to_string(port) + "?timeout=500)";
  // Without a map file the backend needs the catalogue when it is created, so creation itself
  // throws.
  EXPECT_THROW(BackendFactory::getInstance().createBackend(unreachable), logic_error);
  CsTest::TemporaryDirectory directory;
  auto map = directory.write("remote.map", "S.gain 1 0 4 0 32 IEEE754 1 RW\n");
  Device offline("(zorbel:127.0.0.1:" + std::to_string(port) + "?map=" + map + "&timeout=500)");
  // The map file's single line is the whole register map. Opening still throws runtime_error,
  // because the server is gone.
  EXPECT_EQ(offline.getRegisterMap().registers().size(), 1u);
  EXPECT_THROW(offline.open(), runtime_error);
}

TEST_F(RemoteFixture, TheTokenServesTheBackendUnderANameTheServerWasNotGiven) {
  auto name = machineName();
  // The server is reached under this machine's name, so the test is skipped when that name does
  // not resolve.
  if(name.empty()) GTEST_SKIP() << "this machine's name does not resolve";
  ServerOptions options;
  options.address = "0.0.0.0";
  options.token = "secret";
  start(options);
  test.writeScalar<std::int32_t>("/S/mode", 7);
  test.stepApplication();
  CsTest::TemporaryDirectory directory;
  // For example, a machine named "bench" with port 40123 gives "bench:40123".
  auto where = name + ":" + std::to_string(server->port());
  // the backend sends its Host, the machine's name, which the server was not given: its token serves it
  Device device("(zorbel:" + where + "?tokenFile=" + directory.write("token", "secret\n") + ")");
  device.open();
  EXPECT_EQ(device.readScalar<std::int32_t>("/S/mode"), 7);
  device.writeScalar<double>("/S/gain", 2.5);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<double>("/R/doubled"), 5.0);
  // without it, the name is not one of the server's
  try {
    // This is the same address without tokenFile, and it is refused already when the backend is
    // created.
    BackendFactory::getInstance().createBackend("(zorbel:" + where + ")");
    ADD_FAILURE() << "served under a name the server was not given, without the token";
  }
  catch(logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("does not name this server"), std::string::npos) << e.what();
  }
}
