// Register access through Device: conversion, aliasing, access modes, ranges and faults.
#include "DeviceFixture.h"

#include <Corvane/LogCapture.h>

#include <cmath>
#include <limits>
#include <thread>

using CorvaneTest::DeviceFixture;

namespace {

  // Checks that every given text occurs somewhere in the exception's message, printing the full
  // message on each miss; an empty list checks nothing.
  void expectMessage(const std::exception& e, std::initializer_list<std::string> mentions) {
    for(const auto& text : mentions) EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }

  TEST_F(DeviceFixture, WritesAndReadsThroughTheRegisterFormat) {
    device.writeScalar<double>("Setting", 0.5);
    EXPECT_EQ(*dummy->rawWords(0, 0x4, 1), 65536); // 0.5 * 2^17
    EXPECT_EQ(device.readScalar<double>("Readback"), 0.5);  // the same word
    device.writeScalar<std::string>("Setting", "-0.25");
    // The leading slash is optional: "/Readback" names the same register, and the text "-0.25" was
    // parsed and converted just as a number would be.
    EXPECT_EQ(device.readScalar<float>("/Readback"), -0.25f);
    device.writeScalar<float>("Float", 0.1f);
    // The float written as 0.1f must come back as the text "0.1", not as a longer decimal
    // expansion of the float.
    EXPECT_EQ(device.readScalar<std::string>("Float"), "0.1");
    device.write<int>("Table", {1, -2, 40000});             // the last one saturates at 16 bits
    EXPECT_EQ(device.read<int>("Table", 3), (std::vector<int>{1, -2, 32767}));
    // Read into an unsigned 16-bit type, the stored -2 saturates at that type's lowest value, 0.
    EXPECT_EQ(device.read<std::uint16_t>("Table", 2), (std::vector<std::uint16_t>{1, 0}));
  }

  TEST_F(DeviceFixture, OneDimensionalRegisterSeesOneChannelOfAnArea) {
    dummy->setRegister<int>("DaqArea", {0, 1, 2, 3, 10, 11, 12, 13}); // channel 0, then channel 1
    // Daq.channel1 is the second half of the area: elements 4 to 7 hold channel 1's four samples.
    EXPECT_EQ(device.read<int>("Daq.channel1"), (std::vector<int>{10, 11, 12, 13}));
    // read takes the element count before the offset, so 4 elements from element 4 give the same
    // channel 1 samples, and 2 elements from offset 1 below give {1, 2}.
    EXPECT_EQ(device.read<int>("DaqArea", 4, 4), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(device.read<int>("DaqArea", 2, 1), (std::vector<int>{1, 2}));
  }

  TEST_F(DeviceFixture, AccessModesAreEnforced) {
    struct Case {
      const char* what;
      std::function<void()> access;
      const char* says;
    };
    // Each case names the access, runs it, and gives the text its logic_error must mention,
    // together with the map file followed by a colon and the device alias.
    const Case cases[] = {
        {"write Status", [&] { device.writeScalar<int>("Status", 1); }, "read-only"},
        {"write Readback", [&] { device.writeScalar<double>("Readback", 1); }, "read-only"},
        {"read Command", [&] { device.readScalar<int>("Command"); }, "write-only"},
        {"read Strobe", [&] { device.read<int>("Strobe"); }, "write-only"},
        {"write TriggerData", [&] { device.writeScalar<int>("TriggerData", 1); }, "interrupt"},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.what);
      try {
        c.access();
        // Reached only if the access did not throw; an exception of another type escapes the loop
        // and fails the test.
        ADD_FAILURE() << "allowed";
      }
      catch(const Corvane::logic_error& e) {
        expectMessage(e, {c.says, "board.map:", "Board"});
      }
    }
    // Every refusal happens before any transfer, so the dummy has counted no writes.
    EXPECT_EQ(dummy->getWriteCount(), 0u);
  }

  TEST_F(DeviceFixture, UnknownRegisterNamesPathAndMap) {
    try {
      device.read<int>("/No/such/register");
      ADD_FAILURE() << "read";
    }
    catch(const Corvane::logic_error& e) {
      // The message must carry the requested path, the map file path and the alias.
      expectMessage(e, {"/No/such/register", mapFile, "Board"});
    }
  }

  TEST_F(DeviceFixture, ElementRangesMustLieInTheRegister) {
    // Table holds 8 elements (see the full read below), so 9 are too many.
    EXPECT_THROW(device.read<int>("Table", 9), Corvane::logic_error);
    // A count of 0 means up to the end, so offset 8 still fails because it lies past the last
    // element, while offset 7 with count 0 returns one element below.
    EXPECT_THROW(device.read<int>("Table", 0, 8), Corvane::logic_error);
    EXPECT_THROW(device.read<int>("Table", 1, 8), Corvane::logic_error);
    // Three elements from offset 6 would reach element 8, one past the end; an empty write is
    // refused outright.
    EXPECT_THROW(device.write<int>("Table", {1, 2, 3}, 6), Corvane::logic_error);
    EXPECT_THROW(device.write<int>("Table", {}), Corvane::logic_error);
    device.write<int>("Table", {7, 8}, 6);
    EXPECT_EQ(device.read<int>("Table"), (std::vector<int>{0, 0, 0, 0, 0, 0, 7, 8}));
    EXPECT_EQ(device.read<int>("Table", 0, 7), std::vector<int>{8});
  }

  TEST_F(DeviceFixture, NaNIsNeverWritten) {
    device.write<double>("Table", {1, 2, 3});
    // The setup write is forgotten so that the count below sees only the refused write.
    dummy->resetWriteCounts();
    try {
      device.write<double>("Table", {4, 5, std::numeric_limits<double>::quiet_NaN()});
      ADD_FAILURE() << "NaN written";
    }
    catch(const Corvane::logic_error& e) {
      expectMessage(e, {"/Table", "NaN"});
    }
    // The NaN in the third element stops the whole write: neither 4 nor 5 reaches the board, so
    // the table keeps 1, 2, 3.
    EXPECT_EQ(dummy->getWriteCount(), 0u);
    EXPECT_EQ(device.read<double>("Table", 3), (std::vector<double>{1, 2, 3}));
  }

  TEST_F(DeviceFixture, DeviceFaultsAreRuntimeErrorsNamingDeviceAndRegister) {
    dummy->setReadFails(true);
    try {
      device.readScalar<int>("Status");
      ADD_FAILURE() << "read";
    }
    catch(const Corvane::runtime_error& e) {
      // A device fault is a runtime_error, not a logic_error, and its message joins the alias, the
      // register path and the backend's own failure text.
      expectMessage(e, {"Board", "/Status", "simulated read failure"});
    }
    dummy->setReadFails(false);
    dummy->setWriteFails(true);
    EXPECT_THROW(device.writeScalar<int>("Setting", 1), Corvane::runtime_error);
    dummy->setWriteFails(false);

    device.close();
    EXPECT_FALSE(device.isOpened());
    // Access to a closed device is a runtime error like a fault, not a logic error.
    EXPECT_THROW(device.readScalar<int>("Status"), Corvane::runtime_error);
    dummy->setOpenFails(true);
    EXPECT_THROW(device.open(), Corvane::runtime_error);
    // A failed open leaves the device closed.
    EXPECT_FALSE(device.isOpened());
    dummy->setOpenFails(false);
    device.open(); // recovery: opening again works once the board is back
    EXPECT_EQ(device.readScalar<int>("Status"), 0);
  }

  TEST_F(DeviceFixture, AliasAndDescriptorShareOneDevice) {
    // The descriptor names the same dummy board and map as the fixture's alias, so both Device
    // objects get one backend object and share its open state.
    Corvane::Device byDescriptor("(dummy:board?map=" + mapFile + ")");
    EXPECT_EQ(byDescriptor.getBackend(), device.getBackend());
    EXPECT_TRUE(byDescriptor.isOpened());
    device.close();
    // Closing through one handle closes it for the other.
    EXPECT_FALSE(byDescriptor.isOpened());
    // A default-constructed Device has no backend, and using it is a logic_error rather than a
    // runtime one.
    EXPECT_THROW(Corvane::Device().read<int>("Status"), Corvane::logic_error);
  }

#ifdef CORVANE_DEVICE_HAS_FRAMEWORK_TYPES
  TEST_F(DeviceFixture, VoidRegistersStrobe) {
    device.writeScalar<Corvane::Void>("Strobe", {});
    // The dummy counts one Void element for the strobe, and the word stored at 0x34 is 1, the raw
    // value a Void converts to.
    EXPECT_EQ(dummy->getRegister<Corvane::Void>("Strobe").size(), 1u);
    EXPECT_EQ(*dummy->rawWords(0, 0x34, 1), 1);
    EXPECT_THROW(device.writeScalar<int>("Strobe", 5), Corvane::logic_error); // carries no data
  }
#endif

  TEST_F(DeviceFixture, InterruptsCallTheirSubscribers) {
    dummy->setRegister<int>("TriggerData", {17});
    std::vector<int> seen;
    // The callback reads TriggerData through the same Device, so reading it from inside an
    // interrupt callback is allowed even though writing it is refused.
    auto subscription =
        device.subscribeInterrupt("Trigger", [&] { seen.push_back(device.readScalar<int>("TriggerData")); });
    // Interrupt 1 is not the one this subscription listens to, so the callback stays silent;
    // interrupt 2 calls it.
    dummy->triggerInterrupt(1);
    EXPECT_TRUE(seen.empty());
    dummy->triggerInterrupt(2);
    EXPECT_EQ(seen, std::vector<int>{17});
    // After cancel the callback is no longer called for the same interrupt.
    subscription.cancel();
    dummy->triggerInterrupt(2);
    EXPECT_EQ(seen.size(), 1u);
    // Status is not an interrupt, so subscribing to it is refused.
    EXPECT_THROW(device.subscribeInterrupt("Status", [] {}), Corvane::logic_error);
  }

  TEST_F(DeviceFixture, ConcurrentClientsNeverSeeHalfWrittenRegisters) {
    // writers fill the whole table with one value; a torn transfer would mix two
    std::vector<std::thread> threads;
    // Only the reader thread increments this, and it is read only after every thread has joined.
    std::atomic<int> tornReads{0};
    for(int writer = 1; writer <= 2; ++writer) {
      threads.emplace_back([&, writer] {
        // Writer 1 writes values 10000 to 10999 and writer 2 values 20000 to 20999; for example
        // writer 2 at i = 1005 fills all 8 elements with 20005, so any mix of two transfers leaves
        // neighbouring elements unequal.
        for(int i = 0; i < 2000; ++i) device.write<int>("Table", std::vector<int>(8, writer * 10000 + i % 1000));
      });
    }
    threads.emplace_back([&] {
      for(int i = 0; i < 4000; ++i) {
        auto values = device.read<int>("Table");
        // adjacent_find with not_equal_to stops at the first pair of neighbours that differ;
        // reaching the end means all eight elements are equal.
        if(std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) != values.end()) ++tornReads;
      }
    });
    for(auto& thread : threads) thread.join();
    EXPECT_EQ(tornReads.load(), 0);
  }

} // namespace

namespace {

  TEST_F(DeviceFixture, ARefusedConversionKeepsTheWordsOfTheLastAcceptedValue) {
    auto setting = device.getRegisterAccessor<double>("Setting");
    // The first conversion succeeds and leaves the converted words for 0.5 in the accessor.
    setting->value() = {0.5};
    setting->convertForWrite();
    setting->value() = {std::nan("")};
    // The refused NaN leaves those words untouched, so the later writes still carry 0.5.
    EXPECT_THROW(setting->convertForWrite(), Corvane::logic_error);
    EXPECT_EQ(dummy->getWriteCount(), 0u); // converting writes nothing
    setting->writeConverted();
    setting->writeConverted(); // again, as a recovery's rewrite does
    EXPECT_EQ(device.readScalar<double>("Readback"), 0.5);
    // Each writeConverted is one board write, so the repeat counts again.
    EXPECT_EQ(dummy->getWriteCount(), 2u);
  }

  TEST_F(DeviceFixture, SaturatedWritesWarnOncePerEpisodeNamingTheFirstElement) {
    Corvane::LogCapture log("Device Board");
    // Four elements of Table starting at element 2, so the accessor's index i is register element
    // 2 + i.
    auto table = device.getRegisterAccessor<int>("Table", 4, 2);
    const std::vector<std::vector<int>> writes{
        {1, 40000, -40000, 4}, {40000, 0, 0, 0}, {1, 2, 3, 4}, {0, 0, 0, -32769}};
    // Saturated elements per write: 40000 and -40000 in the first, 40000 in the second, none in
    // the third, -32769 in the fourth.
    const std::size_t saturated[] = {2, 1, 0, 1};
    for(std::size_t i = 0; i < writes.size(); ++i) {
      table->value() = writes[i];
      table->write();
      EXPECT_EQ(table->lastSaturation().count, saturated[i]) << "write " << i;
    }
    EXPECT_EQ(table->convertedValue(), (std::vector<int>{0, 0, 0, -32768})); // what the register holds
    auto warnings = log.warningsContaining("cannot hold");
    ASSERT_EQ(warnings.size(), 2u); // the first write starts an episode, the third ends it
    // element 3 of the register is the first saturated one of the first write (the accessor starts at 2)
    EXPECT_NE(warnings[0].find("register /Table cannot hold 40000: it holds 32767 (element 3; 2 of 4"),
        std::string::npos) << warnings[0];
    // -32769 sits at the accessor's index 3, which is register element 5.
    EXPECT_NE(warnings[1].find("-32769: it holds -32768 (element 5;"), std::string::npos) << warnings[1];
  }

} // namespace
