// Transport and life cycle: queue overflow, validity and version propagation, initial values,
// failing and ending modules, shutdown, the virtual clock.
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>
#include <Corvane/detail/Scheduler.h>
#include <gtest/gtest.h>

using namespace Corvane;

namespace {

  /// Reads its input only when told to, so that a test can fill its queue.
  struct SlowReader : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    // The test keeps this input's queue full by withholding /go while Feeder writes several values
    // into it.
    ScalarPushInput<int> data{this, "/data", "", ""};
    ScalarPushInput<int> go{this, "/go", "", ""};
    ScalarOutput<int> taken{this, "/taken", "", ""};
    ScalarOutput<int> buffers{this, "/buffers", "", ""};
    void mainLoop() override {
      // Reports the number of buffers once at start; the test expects 4, which is the queue length
      // of 3 plus the reader's own buffer.
      buffers.setAndWrite(int(data.getNumberOfBuffers()));
      while(true) {
        // Waits until /go arrives, then drains every queued value without blocking. Each value is
        // written to /taken, so /taken ends with the last value the queue kept.
        go.read();
        while(data.readNonBlocking()) taken.setAndWrite(data);
      }
    }
  };

  struct Feeder : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> count{this, "/count", "", ""};
    ScalarOutput<int> data{this, "/data", "", ""};
    void mainLoop() override {
      // Publishes the default value once so that the reader gets its initial value and the
      // application can finish starting.
      data.write(); // initial value
      while(true) {
        count.read();
        // Writes 1..count back to back with no reads in between. For count 5 the test expects two
        // transfers counted as lost and 5 to be the value taken last.
        for(int i = 1; i <= count; ++i) data.setAndWrite(i);
      }
    }
  };

  struct SlowReaderApp : Application {
    SlowReaderApp() : Application("queue") {}
    Feeder feeder{this, "Feeder", ""};
    SlowReader reader{this, "Reader", ""};
  };

} // namespace

TEST(Transport, FullQueueKeepsNewestAndCountsLoss) {
  SlowReaderApp app;
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<int>("/buffers"), 4); // queue length 3 plus the reader's buffer
  test.writeScalar<int>("/count", 5);
  test.stepApplication();
  // lostTransfers counts values that found the queue full; it is atomic, hence load().
  EXPECT_EQ(app.scheduler().lostTransfers.load(), 2u);
  test.writeScalar<int>("/go", 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<int>("/taken"), 5); // the newest value always arrives
}

namespace {
  /// Marks its output faulty while "/hold" is set; passes input validity on.
  struct Validity : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> in{this, "/vin", "", ""};
    ScalarPushInput<int> hold{this, "/hold", "", ""};
    ScalarOutput<int> out{this, "/vout", "", ""};
    ScalarOutput<int> moduleValid{this, "/moduleValid", "", ""};
    void mainLoop() override {
      bool holding = false;
      // Both push inputs belong to the group, so each update of /vin or /hold starts one pass of
      // the loop.
      auto group = readAnyGroup();
      while(true) {
        // The fault counter changes only when hold changes, tracked through holding. Repeated
        // writes of 1 therefore add one fault only, and a single write of 0 removes it again.
        if(hold && !holding) incrementDataFaultCounter();
        if(!hold && holding) decrementDataFaultCounter();
        holding = hold;
        out.setAndWrite(in * 10);
        // Writes 1 or 0; the test expects 0 while /vin carries faulty data.
        moduleValid.setAndWrite(getDataValidity() == DataValidity::ok);
        // Reading comes last so the first pass publishes outputs from the initial values before
        // any update arrives.
        group.readAny();
      }
    }
  };
  struct ValidityApp : Application {
    ValidityApp() : Application("validity") {}
    Validity module{this, "Validity", ""};
  };
} // namespace

TEST(Transport, ValidityFollowsInputsAndFaultCounter) {
  ValidityApp app;
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.getValidity("/vout"), DataValidity::ok);

  // Writes through the control-system variable so that a validity flag travels with the value and
  // a fresh version.
  app.getControlSystem().variable("/vin").set(std::vector<int>{1}, VersionNumber{}, DataValidity::faulty);
  test.stepApplication();
  EXPECT_EQ(test.getValidity("/vout"), DataValidity::faulty);
  EXPECT_EQ(test.readScalar<int>("/moduleValid"), 0);
  // A plain write carries ok validity, which clears the fault passed on from the input.
  test.writeScalar<int>("/vin", 2);
  test.stepApplication();
  EXPECT_EQ(test.getValidity("/vout"), DataValidity::ok);

  test.writeScalar<int>("/hold", 1);
  test.stepApplication();
  EXPECT_EQ(test.getValidity("/vout"), DataValidity::faulty);
  test.writeScalar<int>("/hold", 0);
  test.stepApplication();
  EXPECT_EQ(test.getValidity("/vout"), DataValidity::ok);
  // 20 is /vin 2 times 10; the writes to /hold leave the value of in unchanged.
  EXPECT_EQ(test.readScalar<int>("/vout"), 20);
}

TEST(Transport, VersionsFollowTheInputAndIncrease) {
  ValidityApp app;
  TestFacility test(app);
  test.runApplication();
  // A default-constructed version number is a new version; writeScalar attaches it to the value.
  VersionNumber written;
  test.writeScalar<int>("/vin", 3, written);
  test.stepApplication();
  // The output carries the version of the input that woke the module, not a new one.
  EXPECT_EQ(test.getVersion("/vout"), written);
  VersionNumber later;
  // A version created later compares greater than one created earlier.
  EXPECT_GT(later, written);
  EXPECT_TRUE(VersionNumber(nullptr).isNull());
  // The null version compares below any real version.
  EXPECT_LT(VersionNumber(nullptr), written);
}

namespace {
  struct Failing : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> trigger{this, "/fail", "", ""};
    void mainLoop() override {
      trigger.read();
      // Throws on the first /fail value; the exception must surface through stepApplication with
      // the module's path.
      throw std::runtime_error("broken on purpose");
    }
  };
  struct Quitter : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarOutput<int> neverWritten{this, "/neverWritten", "", ""};
    void mainLoop() override {} // ends at once, writing nothing
  };
  struct Waiter : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    // Quitter never writes this variable, yet the test expects Waiter to start, so the variable
    // still supplies an initial value.
    ScalarPushInput<int> fromQuitter{this, "/neverWritten", "", ""};
    ScalarOutput<int> started{this, "/waiterStarted", "", ""};
    ScalarPushInput<int> tick{this, "/tick", "", ""};
    ScalarOutput<int> slept{this, "/slept", "", ""};
    void mainLoop() override {
      started.setAndWrite(1);
      while(true) {
        tick.read();
        // Under TestFacility this sleep follows the virtual clock, which moves only through
        // advanceTime.
        sleepFor(std::chrono::milliseconds(100));
        // slept + 1 uses the output's own current value, which starts at 0.
        slept.setAndWrite(slept + 1);
      }
    }
  };
  struct LifeApp : Application {
    LifeApp() : Application("life") {}
    Failing failing{this, "Failing", ""};
    Quitter quitter{this, "Quitter", ""};
    Waiter waiter{this, "Waiter", ""};
  };
} // namespace

TEST(LifeCycle, EndedModuleDeliversOutputsAndOthersKeepRunning) {
  LifeApp app;
  TestFacility test(app);
  test.runApplication();
  // the quitter ended; its never-written output still gave the waiter an initial value
  EXPECT_EQ(test.readScalar<int>("/waiterStarted"), 1);
  test.writeScalar<int>("/tick", 1);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<int>("/slept"), 0); // sleeping on the stopped clock
  // 99 ms leaves the 100 ms sleep unfinished; the next 1 ms completes it and /slept becomes 1.
  test.advanceTime(std::chrono::milliseconds(99));
  EXPECT_EQ(test.readScalar<int>("/slept"), 0);
  test.advanceTime(std::chrono::milliseconds(1));
  EXPECT_EQ(test.readScalar<int>("/slept"), 1);
}

TEST(LifeCycle, ExceptionInMainLoopFailsTheApplicationNamingTheModule) {
  LifeApp app;
  TestFacility test(app);
  test.runApplication();
  test.writeScalar<int>("/fail", 1);
  try {
    test.stepApplication();
    // Reached only if stepApplication returns without reporting the failure.
    FAIL() << "no failure reported";
  }
  catch(Corvane::runtime_error& e) {
    // The message must hold the module's qualified name, made of the application and module names,
    // and the text of the thrown exception.
    EXPECT_NE(std::string(e.what()).find("/life/Failing"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("broken on purpose"), std::string::npos) << e.what();
  }
  EXPECT_EQ(app.exitStatus(), 1);
  // shutdown is still needed after the failure so that the remaining module threads are joined.
  app.shutdown(); // every other thread was interrupted and joins
  EXPECT_EQ(app.getState(), Application::State::shutDown);
}

TEST(LifeCycle, StatesAndShutdownWithoutRun) {
  {
    LifeApp app;
    // A new application stays in the constructed state until initialise or run is called.
    EXPECT_EQ(app.getState(), Application::State::constructed);
    app.shutdown();
    app.shutdown(); // idempotent
    // An application that has been shut down cannot be run.
    EXPECT_THROW(app.run(), Corvane::logic_error);
  }
  LifeApp app;
  // The first application was destroyed at the end of the block, so a new one can register as the
  // instance.
  EXPECT_EQ(&Application::getInstance(), &app);
  // Constructing a second application while this one exists throws.
  EXPECT_THROW(LifeApp(), Corvane::logic_error); // only one application at a time
  app.initialise();
  // initialise may be called only once.
  EXPECT_THROW(app.initialise(), Corvane::logic_error);
}

TEST(LifeCycle, ShutdownInterruptsBlockingReadsInRealTime) {
  LifeApp app;
  // Without TestFacility the real clock is used, so Waiter's sleep lasts a real 100 ms.
  app.run(); // real clock, no test facility: threads block on their inputs
  // Sets /tick so that Waiter may be inside its read or its sleep when shutdown comes.
  app.getControlSystem().variable("/tick").set(std::vector<int>{1});
  app.shutdown(); // interrupts the read and the 100 ms sleep
  EXPECT_EQ(app.getState(), Application::State::shutDown);
}

namespace {
  /// Writes its output for the first time only when asked.
  struct LateWriter : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> go{this, "/go", "", ""};
    ScalarOutput<int> late{this, "/late", "", ""};
    void mainLoop() override {
      while(true) {
        go.read();
        // The first write of /late happens only after /go arrives, never at start.
        late.setAndWrite(go);
      }
    }
  };
  struct Impatient : ApplicationModule {
    Impatient(Module* owner, const std::string& name) : ApplicationModule(owner, name, "") {
      // Called in the constructor, so it is in effect before the application starts the module.
      late.startWithoutInitialValue();
    }
    ScalarPushInput<int> late{this, "/late", "", ""};
    ScalarOutput<int> seen{this, "/seen", "", ""};
    void mainLoop() override {
      // -1 shows that mainLoop ran before LateWriter had written /late at all.
      seen.setAndWrite(-1); // started without waiting
      while(true) {
        // The first read blocks until LateWriter's first write.
        late.read();
        seen.setAndWrite(late);
      }
    }
  };
  struct LateApp : Application {
    LateApp() : Application("late") {}
    LateWriter writer{this, "Writer", ""};
    Impatient impatient{this, "Impatient"};
  };
} // namespace

TEST(LifeCycle, InputWithoutInitialValueDoesNotDelayTheStart) {
  LateApp app;
  TestFacility test(app);
  test.runApplication();
  EXPECT_EQ(test.readScalar<int>("/seen"), -1);
  test.writeScalar<int>("/go", 7);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<int>("/seen"), 7); // the first value arrives like any other
}
