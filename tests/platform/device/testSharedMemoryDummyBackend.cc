// The shared-memory dummy seen from two processes, and the life of its segment.
#include "Corvane/Device.h"
#include "Corvane/SharedMemoryDummyBackend.h"

#include "ChildProcess.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

using Corvane::SharedMemoryDummyBackend;
using Corvane::SharedMemorySegment;

namespace {

  class SharedMemoryDummyTest : public ::testing::Test {
   protected:
    // Temporary directory that holds the map files written by the tests;
    // AMapOfAnotherSizeIsRefused rewrites board.map in it.
    CorvaneTest::TempDirectory dir;
    // Status and Table lie in bar 0, and Other is the 16384-byte area in bar 3. The tests rely on
    // Other spanning 4096 words from address 0.
    std::string mapFile =
        dir.write("board.map", "Status 1 0 4 0 32 0 0 RO\nTable 4 4 16 0 18 17 1 RW\nOther 4096 0 16384 3\n");
    // unique per test process, so parallel test runs do not meet
    std::string instance = "test" + std::to_string(::getpid());
    // Segment name derived from the instance and the map path; the lifetime tests look it up with
    // SharedMemorySegment::exists.
    std::string name = SharedMemoryDummyBackend::segmentName(instance, mapFile);

    // The segment is removed forcibly, so that it does not outlive this test even when a test
    // fails midway or leaves a user that never detached.
    void TearDown() override { SharedMemoryDummyBackend::removeSegment(instance, mapFile); }

    // The descriptor opens this same segment through Device, so a Device and a directly built
    // backend in another process share the registers.
    std::string descriptor() const { return "(sharedMemoryDummy:" + instance + "?map=" + mapFile + ")"; }
  };

  TEST_F(SharedMemoryDummyTest, AnotherProcessSeesAndChangesTheRegisters) {
    Corvane::Device device(descriptor());
    device.open();
    // Only two of Table's elements are written; the child sees the other two as 0.
    device.write<double>("Table", {0.5, -0.25});

    // the other process acts as the board: checks what the server wrote, answers in a register
    int code = CorvaneTest::runInChild([&] {
      SharedMemoryDummyBackend board(instance, mapFile);
      if(board.getRegister<double>("Table") != std::vector<double>{0.5, -0.25, 0, 0}) return 1;
      // Two users: the backend behind this process's device and the child's board.
      if(board.getUserCount() != 2) return 2;
      board.setRegister<int>("Status", {1234});
      return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(device.readScalar<int>("Status"), 1234);
    // The child's board is destroyed when the child returns, so only this process's backend is
    // still counted.
    EXPECT_EQ(std::dynamic_pointer_cast<SharedMemoryDummyBackend>(device.getBackend())->getUserCount(), 1u);
  }

  TEST_F(SharedMemoryDummyTest, AnotherProcessNeverSeesHalfWrittenRegisters) {
    Corvane::Device device(descriptor());
    device.open();
    // the child writes whole arrays of one value while this process reads (in place, under
    // the segment's lock); the arrays are long, so that an unguarded read would be caught halfway
    CorvaneTest::ChildProcess writer([&] {
      // The writer attaches to the same segment by instance and map, as another process would.
      SharedMemoryDummyBackend board(instance, mapFile);
      std::vector<int> values(4096);
      for(int i = 1; i <= 1000; ++i) {
        std::fill(values.begin(), values.end(), i);
        // Each write fills all 4096 words with one generation number i. A read that sees two
        // different numbers caught a write halfway.
        board.setRegister<int>("Other", values);
      }
      return 0;
    });
    int torn = 0;
    // The loop stops after 100000 reads or once the writer has ended. hasEnded is asked only on
    // every tenth pass.
    for(int i = 0; i < 100000 && !(i % 10 == 0 && writer.hasEnded()); ++i) {
      auto values = device.read<int>("Other");
      // adjacent_find with not_equal_to finds the first pair of neighbours that differ, so any hit
      // means the read mixed two generations.
      if(std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) != values.end()) ++torn;
    }
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(torn, 0);
    // After the writer's last pass (i = 1000), every word of Other holds 1000.
    EXPECT_EQ(device.read<int>("Other"), std::vector<int>(4096, 1000));
  }

  TEST_F(SharedMemoryDummyTest, InPlaceReadsSeeWhatReadCopies) {
    Corvane::Device device(descriptor());
    device.open();
    device.write<double>("Table", {0.5, -0.25, 0.125});
    // Offset 4093 puts 7, 8, 9 in the last three words of Other: bytes 16372 to 16383 of bar 3,
    // which is the third case below.
    device.write<int>("Other", {7, 8, 9}, 4093);
    auto& backend = *device.getBackend();
    struct Case {
      std::uint8_t bar;
      std::uint64_t address;
      std::size_t nBytes;
    };
    // The cases cover the start of bar 0 across Status and Table, a range starting at address 8,
    // the tail of bar 3, and the whole of bar 3 (16384 bytes, 4096 words).
    for(auto c : {Case{0, 0, 20}, Case{0, 8, 8}, Case{3, 16372, 12}, Case{3, 0, 16384}}) {
      SCOPED_TRACE(std::to_string(c.bar) + "@" + std::to_string(c.address));
      std::vector<std::int32_t> copied(c.nBytes / 4);
      backend.read(c.bar, c.address, copied.data(), c.nBytes);
      std::vector<std::int32_t> seen;
      EXPECT_TRUE(backend.readInPlace(c.bar, c.address, c.nBytes,
          [&](std::span<const std::int32_t> words) { seen.assign(words.begin(), words.end()); }));
      EXPECT_EQ(seen, copied);
    }
    device.close();
    // Once the device is closed, readInPlace throws instead of returning false.
    EXPECT_THROW(backend.readInPlace(0, 0, 4, [](std::span<const std::int32_t>) {}), Corvane::runtime_error);
  }

  TEST_F(SharedMemoryDummyTest, BarsDoNotOverlapInTheSegment) {
    Corvane::Device device(descriptor());
    device.open();
    // Bar 3 addresses 0 and 4 match Status's and Table's addresses in bar 0. Status staying 0
    // shows that each bar has its own place in the segment.
    device.write<int>("Other", {7, 8});  // bar 3, addresses 0 and 4 like Status and Table[0]
    EXPECT_EQ(device.readScalar<int>("Status"), 0);
    EXPECT_EQ(device.read<int>("Other", 2), (std::vector<int>{7, 8}));
  }

  TEST_F(SharedMemoryDummyTest, TheLastUserRemovesTheSegment) {
    {
      auto first = std::make_unique<SharedMemoryDummyBackend>(instance, mapFile);
      auto second = std::make_unique<SharedMemoryDummyBackend>(instance, mapFile);
      EXPECT_EQ(first->getUserCount(), 2u);
      EXPECT_EQ(first->getSegmentName(), name);
      // Destroying one user lowers the count but leaves the segment for the remaining one.
      second.reset();
      EXPECT_EQ(first->getUserCount(), 1u);
      EXPECT_TRUE(SharedMemorySegment::exists(name));
    }
    // The last user's destruction removes the segment.
    EXPECT_FALSE(SharedMemorySegment::exists(name));
  }

  TEST_F(SharedMemoryDummyTest, ValuesSurviveCloseAndOpen) {
    Corvane::Device device(descriptor());
    device.open();
    device.write<double>("Table", {0.125});
    // Closing releases the device's backend; the values must still be there after reopening.
    device.close();
    device.open();
    EXPECT_EQ(device.readScalar<double>("Table"), 0.125);
  }

  TEST_F(SharedMemoryDummyTest, ACrashedUserIsCleanedUpOnRequest) {
    {
      SharedMemoryDummyBackend survivor(instance, mapFile);
      int code = CorvaneTest::runInChild([&] {
        // attach and vanish without detaching, as a crash would
        SharedMemoryDummyBackend attached(instance, mapFile);
        ::_exit(0);
        return 1;
      });
      ASSERT_EQ(code, 0);
      EXPECT_EQ(survivor.getUserCount(), 2u);
    }
    // The survivor's destruction drops the count only to 1, so the segment stays.
    EXPECT_TRUE(SharedMemorySegment::exists(name)); // the crashed user still counts
    // removeSegment removes the segment regardless of the count.
    SharedMemoryDummyBackend::removeSegment(instance, mapFile);
    EXPECT_FALSE(SharedMemorySegment::exists(name));
    SharedMemoryDummyBackend fresh(instance, mapFile);
    // A backend made after the removal starts a new segment with a count of 1.
    EXPECT_EQ(fresh.getUserCount(), 1u);
  }

  TEST_F(SharedMemoryDummyTest, AnOrphanDoesNotRemoveItsSuccessor) {
    auto orphan = std::make_unique<SharedMemoryDummyBackend>(instance, mapFile);
    // The orphan stays attached to the removed segment, and the successor then creates a new
    // segment under the same name.
    SharedMemoryDummyBackend::removeSegment(instance, mapFile);
    SharedMemoryDummyBackend successor(instance, mapFile);
    orphan->setRegister<int>("Status", {5});
    // The orphan's write of 5 does not show in the successor's segment.
    EXPECT_EQ(successor.getRegister<int>("Status"), std::vector<int>{0}); // separate memory now
    // The orphan's destruction must leave the successor's segment in place.
    orphan.reset();
    EXPECT_TRUE(SharedMemorySegment::exists(name));
  }

  TEST_F(SharedMemoryDummyTest, AMapOfAnotherSizeIsRefused) {
    SharedMemoryDummyBackend first(instance, mapFile);
    // The rewritten map describes different sizes than the existing segment was made for, so
    // attaching with it must fail.
    dir.write("board.map", "Status 1 0 4 0\nTable 64 4 256 0\n");
    try {
      SharedMemoryDummyBackend second(instance, mapFile);
      ADD_FAILURE() << "attached";
    }
    catch(const Corvane::runtime_error& e) {
      // The error text must contain the segment name.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    // The refused attach must not have been counted as a user.
    EXPECT_EQ(first.getUserCount(), 1u);
  }

  TEST_F(SharedMemoryDummyTest, SegmentNamesTellInstancesAndMapsApart) {
    auto other = dir.write("other.map", "X 1 0 4 0\n");
    EXPECT_NE(SharedMemoryDummyBackend::segmentName("a", mapFile), SharedMemoryDummyBackend::segmentName("b", mapFile));
    EXPECT_NE(SharedMemoryDummyBackend::segmentName("a", mapFile), SharedMemoryDummyBackend::segmentName("a", other));
    auto odd = SharedMemoryDummyBackend::segmentName("ctrl/board 1", mapFile);
    // A slash may only stand at position 0, so the search for one starts at index 1; spaces must
    // not appear at all.
    EXPECT_EQ(odd.find('/', 1), std::string::npos) << odd;
    EXPECT_EQ(odd.find(' '), std::string::npos) << odd;
  }

} // namespace
