// The dummy backend's hooks: write events, write counts, the board's own accessors, and
// in-place reads.
#include "Corvane/DummyMultiplexedRegisterAccessor.h"
#include "Corvane/DummyRegisterAccessor.h"

#include "Corvane/SharedMemoryDummyBackend.h"

#include "DeviceFixture.h"
#include "TestFiles.h"

#include <functional>
#include <thread>

using CorvaneTest::DeviceFixture;
using Corvane::DummyBackend;

namespace {

  /// Whether another thread finds the mutex held (try_lock on a mutex this thread holds is undefined).
  bool heldElsewhere(std::mutex& mutex) {
    bool held = false;
    std::thread([&] {
      // try_lock from this other thread fails exactly when some thread holds the mutex; if it
      // succeeds, the lock is released at once so the state is left as found.
      held = !mutex.try_lock();
      if(!held) mutex.unlock();
    }).join();
    return held;
  }

  // records client writes as a simulated board would react to them
  class RecordingBoard : public DummyBackend {
   public:
    using DummyBackend::DummyBackend;

    // One record per client write: the bar and byte range it covered, whether the device mutex was
    // held while the hook ran, and the first word stored at the address by then.
    struct Event {
      std::uint8_t bar;
      std::uint64_t address;
      std::size_t nBytes;
      bool mutexHeld;
      std::int32_t stored;
    };
    std::vector<Event> events;

   protected:
    // Called by the backend on each client write; reading rawWords here shows whether the data was
    // stored before the hook runs.
    void regWriteEvents(std::uint8_t bar, std::uint64_t address, std::size_t nBytes) override {
      events.push_back({bar, address, nBytes, heldElsewhere(mutex()), *rawWords(bar, address, 1)});
    }
  };

  TEST_F(DeviceFixture, WriteEventsFollowTheStoredDataUnderTheLock) {
    auto board = std::make_shared<RecordingBoard>(mapFile);
    board->open();
    std::int32_t words[] = {5, 6};
    // Two words, 8 bytes, in one call raise a single event covering the whole range.
    board->write(0, 0x10, words, 8);
    ASSERT_EQ(board->events.size(), 1u);
    EXPECT_EQ(board->events[0].bar, 0);
    EXPECT_EQ(board->events[0].address, 0x10u);
    EXPECT_EQ(board->events[0].nBytes, 8u);
    // The hook ran while the write still held the lock.
    EXPECT_TRUE(board->events[0].mutexHeld);
    // The first word is already stored when the hook runs.
    EXPECT_EQ(board->events[0].stored, 5);

    board->setRegister<int>("Table", {1}); // the board's own changes raise nothing
    Corvane::DummyRegisterAccessor<int>(*board, "Table").set(1, 9);
    // Only the earlier client write was recorded.
    EXPECT_EQ(board->events.size(), 1u);
  }

  TEST_F(DeviceFixture, WritesAreCountedPerRegisterIncludingOverlaps) {
    device.writeScalar<double>("Setting", 0.25);
    device.writeScalar<double>("Setting", 0.5);
    device.write<int>("Table", {1, 2}, 6);
    // Three client writes in all: two to Setting and one to Table, whatever their length.
    EXPECT_EQ(dummy->getWriteCount(), 3u);
    EXPECT_EQ(dummy->getWriteCount("Setting"), 2u);
    EXPECT_EQ(dummy->getWriteCount("Readback"), 2u); // same word
    EXPECT_EQ(dummy->getWriteCount("Table"), 1u);
    EXPECT_EQ(dummy->getWriteCount("Status"), 0u);
    EXPECT_EQ(dummy->getWriteCount("DaqArea"), 0u);  // other bar, same addresses
    dummy->resetWriteCounts();
    EXPECT_EQ(dummy->getWriteCount("Setting"), 0u);
    dummy->setWriteFails(true);
    EXPECT_THROW(device.writeScalar<double>("Setting", 0.5), Corvane::runtime_error);
    EXPECT_EQ(dummy->getWriteCount(), 0u); // a failed write is no write
  }

  TEST_F(DeviceFixture, BoardAccessorsConvertWithoutEvents) {
    Corvane::DummyRegisterAccessor<double> setting(*dummy, "Setting");
    // Assigning converts with the register's format and stores the word directly; the client reads
    // it back through Readback, which shares the word.
    setting = 0.75;
    EXPECT_EQ(device.readScalar<double>("Readback"), 0.75);
    device.writeScalar<double>("Setting", -0.5);
    // Reading through the accessor converts the stored word back, so it sees the client's write.
    EXPECT_EQ(static_cast<double>(setting), -0.5);

    Corvane::DummyRegisterAccessor<int> table(*dummy, "Table");
    // setAll with fewer values than the register fills the leading elements and leaves the rest as
    // they were, here zero.
    table.setAll({1, 2, 3});
    EXPECT_EQ(device.read<int>("Table", 4), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(table.size(), 8u);
    // Valid indices are 0 to 7, and more values than elements are refused.
    EXPECT_THROW(table.get(8), Corvane::logic_error);
    EXPECT_THROW(table.setAll(std::vector<int>(9)), Corvane::logic_error);
    EXPECT_EQ(dummy->getWriteCount(), 1u); // only the client write above
  }

  TEST_F(DeviceFixture, MultiplexedAccessorKeepsChannelsContiguous) {
    Corvane::DummyMultiplexedRegisterAccessor<int> daq(*dummy, "DaqArea");
    // The area holds two channels of four samples each.
    EXPECT_EQ(daq.getNumberOfChannels(), 2u);
    EXPECT_EQ(daq.getNumberOfSamples(), 4u);
    // set takes channel, sample and value; channel 1's samples land in elements 4 to 7, and
    // channel 0's sample 3 in element 3.
    for(std::size_t s = 0; s < 4; ++s) daq.set(1, s, 100 + static_cast<int>(s));
    daq.set(0, 3, -7);
    EXPECT_EQ(device.read<int>("Daq.channel1"), (std::vector<int>{100, 101, 102, 103}));
    EXPECT_EQ(device.read<int>("DaqArea", 4), (std::vector<int>{0, 0, 0, -7}));
    EXPECT_EQ(daq.get(1, 2), 102);
    // Channel indices run 0 to 1 and sample indices 0 to 3.
    EXPECT_THROW(daq.set(2, 0, 1), Corvane::logic_error);
    EXPECT_THROW(daq.get(0, 4), Corvane::logic_error);
  }

  TEST_F(DeviceFixture, InPlaceReadsSeeWhatReadCopiesUnderTheLock) {
    dummy->setRegister<int>("DaqArea", {1, -2, 3, -4, 5, -6, 7, -8});
    dummy->setRegister<int>("Table", {9, 10, 11});
    struct Case {
      std::uint8_t bar;
      std::uint64_t address;
      std::size_t nBytes;
    };
    // The cases are all 32 bytes of bar 1, a two-word slice from byte 0x14 (word 5, so the values
    // -6 and 7), three words at bar 0 byte 0x10, and an empty read at bar 0's end address.
    for(auto c : {Case{1, 0x00, 32}, Case{1, 0x14, 8}, Case{0, 0x10, 12}, Case{0, 0x3C, 0}}) {
      SCOPED_TRACE(std::to_string(c.bar) + "@" + std::to_string(c.address));
      // The copy made by read is the reference: nBytes / 4 words, none for the empty case.
      std::vector<std::int32_t> copied(c.nBytes / 4);
      dummy->read(c.bar, c.address, copied.data(), c.nBytes);
      std::vector<std::int32_t> seen;
      bool locked = false;
      // readInPlace returns true when it handed the reader a view of the stored words.
      EXPECT_TRUE(dummy->readInPlace(c.bar, c.address, c.nBytes, [&](std::span<const std::int32_t> words) {
        seen.assign(words.begin(), words.end());
        // The check runs inside the reader, so it shows the lock is held while the view is in use.
        locked = heldElsewhere(dummy->mutex());
      }));
      EXPECT_EQ(seen, copied);
      EXPECT_TRUE(locked);
    }
    // After all in-place reads the lock is free again.
    EXPECT_FALSE(heldElsewhere(dummy->mutex()));
  }

  TEST_F(DeviceFixture, InPlaceReadsFailAsReadDoes) {
    // The reader must never be called when the read fails.
    auto unused = [](std::span<const std::int32_t>) { ADD_FAILURE() << "a failed read handed out words"; };
    // Address 0x3C is bar 0's end, so even 4 bytes fall outside; 0x02 is not a multiple of the
    // word size.
    EXPECT_THROW(dummy->readInPlace(0, 0x3C, 4, unused), Corvane::logic_error); // outside
    EXPECT_THROW(dummy->readInPlace(0, 0x02, 4, unused), Corvane::logic_error); // unaligned
    dummy->setReadFails(true);
    EXPECT_THROW(dummy->readInPlace(0, 0, 4, unused), Corvane::runtime_error);
    dummy->setReadFails(false);
    device.close();
    // A closed device fails like a simulated read failure, as a runtime_error.
    EXPECT_THROW(dummy->readInPlace(0, 0, 4, unused), Corvane::runtime_error);
    device.open();

    // what the reader throws passes through, and the device is free again
    auto throwing = [](std::span<const std::int32_t>) { throw std::runtime_error("reader failed"); };
    EXPECT_THROW(dummy->readInPlace(0, 0, 4, throwing), std::runtime_error);
    EXPECT_FALSE(heldElsewhere(dummy->mutex()));
  }

  TEST_F(DeviceFixture, SubclassesAreReadByCopyUnlessTheyAllowInPlaceReads) {
    // a subclass may intercept read(), which an in-place read would bypass
    RecordingBoard board(mapFile);
    board.open();
    bool used = false;
    // RecordingBoard declines the in-place read: readInPlace returns false without calling the
    // reader, so the caller gets no words and must read by copy.
    EXPECT_FALSE(board.readInPlace(0, 0, 4, [&](std::span<const std::int32_t>) { used = true; }));
    EXPECT_FALSE(used);
  }

  TEST_F(DeviceFixture, RawAccessOutsideTheRegisterSpaceIsRefused) {
    std::int32_t word = 0;
    EXPECT_THROW(dummy->read(0, 0x3C, &word, 4), Corvane::logic_error); // bar 0 ends at 0x3C
    EXPECT_THROW(dummy->read(0, 0x2, &word, 4), Corvane::logic_error);  // unaligned
    EXPECT_THROW(dummy->read(7, 0, &word, 4), Corvane::logic_error);    // no such bar
    // Bar 1 ends at 0x20, so this word is past it.
    EXPECT_THROW(dummy->rawWords(1, 0x20, 1), Corvane::logic_error);
    EXPECT_THROW(dummy->setRegister<int>("Table", std::vector<int>(3), 6), Corvane::logic_error);
    // 0x38 is bar 0's last word and is allowed.
    dummy->read(0, 0x38, &word, 4);
  }

  // The space is allocated whole: one far address must not allocate gigabytes.
  TEST(DummyBackendSpace, ARegisterSpaceBeyondTheLimitIsRefusedNamingMapAndRegister) {
    CorvaneTest::TempDirectory dir;
    // Far's address 0x80000000 lies far beyond the 64 MiB limit, while the last register of
    // near.map ends exactly at it.
    auto far = dir.write("far.map", "Near 1 0 4 0\nFar 4 0x80000000 16 0\nOther 1 0 4 1\n");
    auto near = dir.write("near.map", "Near 1 0 4 0\nEdge 1 0x3fffffc 4 0\n"); // exactly 64 MiB
    // A space of exactly 64 MiB is still accepted.
    EXPECT_NO_THROW(DummyBackend backend(near));
    // The process id makes the shared-memory instance name unique to this test process.
    const auto instance = "far" + std::to_string(::getpid());
    // Both the in-process dummy and the shared-memory dummy must refuse the far map with the same
    // message.
    for(auto make : {std::function<void()>([&] { DummyBackend backend(far); }),
            std::function<void()>([&] { Corvane::SharedMemoryDummyBackend backend(instance, far); })}) {
      try {
        make();
        ADD_FAILURE() << "allocated";
      }
      catch(const Corvane::logic_error& e) {
        // The message names the map file, the size the registers would need, the limit, and the
        // furthest register with the map file and its line, 2.
        const auto expected = "dummy device (" + far + "): the registers span 2147483668 bytes, more than the 64 MiB "
                              "a dummy device holds (furthest: register /Far at " + far + ":2)";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      }
    }
  }

} // namespace
