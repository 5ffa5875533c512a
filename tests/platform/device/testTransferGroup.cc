// Reading several registers in one go: merged transfers, each in place when the backend can, and
// all-or-nothing updates.
#include "Corvane/BackendRegisterer.h"
#include "Corvane/DMapRelativePath.h"
#include "Corvane/TransferGroup.h"

#include "DeviceFixture.h"

#include <optional>
#include <tuple>

namespace {

  // a dummy that records the transfers it serves, reads in place unless told not to, and fails
  // the transfer at one address when told to
  class ScriptedBoard : public Corvane::DummyBackend {
   public:
    using DummyBackend::DummyBackend;

    // One transfer served by the board: bar, start address, and whether it went through
    // readInPlace.
    struct Transfer {
      std::uint8_t bar;
      std::uint64_t address;
      bool inPlace;
      bool operator==(const Transfer&) const = default;
    };
    std::vector<Transfer> transfers;
    // When false, readInPlace returns false without recording anything, and the group must fall
    // back to read.
    bool inPlace{true};
    // A transfer starting at this bar and address throws once it has been recorded.
    std::optional<std::pair<std::uint8_t, std::uint64_t>> failing; // bar, address

    // The transfer is recorded, and may throw, before any data is copied, so a failing transfer
    // copies nothing.
    void read(std::uint8_t bar, std::uint64_t address, std::int32_t* data, std::size_t nBytes) override {
      serve(bar, address, false);
      DummyBackend::read(bar, address, data, nBytes);
    }

    bool readInPlace(std::uint8_t bar, std::uint64_t address, std::size_t nBytes, const WordsUser& use) override {
      if(!inPlace) return false;
      serve(bar, address, true);
      return DummyBackend::readInPlace(bar, address, nBytes, use);
    }

   protected:
    // The board always advertises in-place reads, even while inPlace is false, so the group tries
    // readInPlace first and has to cope with a refusal.
    bool readsInPlace() const override { return true; }

   private:
    void serve(std::uint8_t bar, std::uint64_t address, bool inPlace) {
      transfers.push_back({bar, address, inPlace});
      // The transfer is recorded before the throw, so a failing transfer still appears in the
      // list.
      if(failing == std::pair(bar, address)) throw Corvane::runtime_error("simulated failure of one transfer");
    }
  };

  // Registers the backend type scriptedDummy with the required parameter map. The path is resolved
  // relative to the dmap before the ScriptedBoard is built.
  Corvane::BackendRegisterer scriptedRegisterer("scriptedDummy",
      [](const std::string&, const std::map<std::string, std::string>& parameters) {
        return std::make_shared<ScriptedBoard>(Corvane::convertPathRelativeToDmapToAbs(parameters.at("map")));
      },
      {"map"});

  class TransferGroupTest : public CorvaneTest::DeviceFixture {
   protected:
    Corvane::Device scripted{"(scriptedDummy?map=" + mapFile + ")"};
    // The cast gives null if the backend is not a ScriptedBoard; SetUp asserts against that.
    std::shared_ptr<ScriptedBoard> board = std::dynamic_pointer_cast<ScriptedBoard>(scripted.getBackend());

    // three blocks, in the order they are read:
    //   bar 0 0x00..0x08: Status, Readback
    //   bar 0 0x18..0x34: Table[2..4] and Table[4..7] overlapping, Float touching them
    //   bar 1 0x00..0x20: DaqArea and its channel 1
    std::shared_ptr<Corvane::RegisterAccessor<int>> status = scripted.getRegisterAccessor<int>("Status");
    std::shared_ptr<Corvane::RegisterAccessor<double>> readback = scripted.getRegisterAccessor<double>("Readback");
    // Three elements from offset 2 (Table[2..4]); tableHigh takes four from offset 4, so the two
    // share Table[4].
    std::shared_ptr<Corvane::RegisterAccessor<int>> tableLow = scripted.getRegisterAccessor<int>("Table", 3, 2);
    std::shared_ptr<Corvane::RegisterAccessor<int>> tableHigh = scripted.getRegisterAccessor<int>("Table", 4, 4);
    std::shared_ptr<Corvane::RegisterAccessor<double>> floating = scripted.getRegisterAccessor<double>("Float");
    std::shared_ptr<Corvane::RegisterAccessor<int>> area = scripted.getRegisterAccessor<int>("DaqArea");
    std::shared_ptr<Corvane::RegisterAccessor<int>> channel = scripted.getRegisterAccessor<int>("Daq.channel1");
    Corvane::TransferGroup group;

    void SetUp() override {
      DeviceFixture::SetUp();
      ASSERT_TRUE(board);
      // The device is opened before the accessors are put into the group.
      scripted.open();
      // added out of order: the group sorts them
      for(std::shared_ptr<Corvane::TransferElement> element :
          std::initializer_list<std::shared_ptr<Corvane::TransferElement>>{
              channel, floating, status, area, tableHigh, readback, tableLow}) {
        // The group merges these seven accessors into the three blocks listed above.
        group.add(element);
      }
    }

    /// Board contents that differ in every register for every `generation`.
    void fillBoard(int generation) {
      board->setRegister<int>("Status", {generation});
      // Setting is written but never read directly; expectValues checks Readback against this
      // value.
      board->setRegister<double>("Setting", {0.125 * generation});
      std::vector<int> table(8);
      // Each Table element is 10 * generation + index, so any stale or shifted element shows in
      // the comparison.
      for(int i = 0; i < 8; ++i) table[i] = 10 * generation + i;
      board->setRegister<int>("Table", table);
      board->setRegister<double>("Float", {generation + 0.5});
      std::vector<int> daq(8);
      for(int i = 0; i < 8; ++i) daq[i] = 100 * generation + i;
      board->setRegister<int>("DaqArea", daq);
    }

    /// Every accessor holds what fillBoard(generation) put on the board.
    void expectValues(int generation) {
      int g = generation;
      EXPECT_EQ(status->value(), std::vector<int>{g});
      EXPECT_EQ(readback->value(), std::vector<double>{0.125 * g});
      EXPECT_EQ(tableLow->value(), (std::vector<int>{10 * g + 2, 10 * g + 3, 10 * g + 4}));
      EXPECT_EQ(tableHigh->value(), (std::vector<int>{10 * g + 4, 10 * g + 5, 10 * g + 6, 10 * g + 7}));
      EXPECT_EQ(floating->value(), std::vector<double>{g + 0.5});
      EXPECT_EQ(area->value(), (std::vector<int>{100 * g, 100 * g + 1, 100 * g + 2, 100 * g + 3, 100 * g + 4,
                                   100 * g + 5, 100 * g + 6, 100 * g + 7}));
      // Daq.channel1 is expected to hold DaqArea elements 4 to 7.
      EXPECT_EQ(channel->value(), (std::vector<int>{100 * g + 4, 100 * g + 5, 100 * g + 6, 100 * g + 7}));
    }
  };

  TEST_F(TransferGroupTest, BlocksAreReadInOrderEachInPlaceWhenTheBackendCan) {
    using T = ScriptedBoard::Transfer;
    struct Case {
      bool inPlace;
      std::vector<T> transfers;
    };
    for(const auto& c : {
            Case{true, {T{0, 0x00, true}, T{0, 0x18, true}, T{1, 0x00, true}}},
            Case{false, {T{0, 0x00, false}, T{0, 0x18, false}, T{1, 0x00, false}}},
        }) {
      SCOPED_TRACE(c.inPlace ? "in place" : "copied");
      board->inPlace = c.inPlace;
      // Three transfers: one per block, even though there are seven accessors.
      EXPECT_EQ(group.getNumberOfTransfers(), 3u);
      // more reads than value buffers per register: a staged buffer taken for one read serves later ones
      for(int generation : {1, 2, 3}) {
        fillBoard(generation);
        // The list is cleared so that only this read's transfers are compared.
        board->transfers.clear();
        group.read();
        // When inPlace is false, the refused in-place attempts record nothing, so only the copied
        // reads appear.
        EXPECT_EQ(board->transfers, c.transfers);
        expectValues(generation);
      }
    }
  }

  TEST_F(TransferGroupTest, AFailureInAnyBlockChangesNoValue) {
    struct Case {
      std::uint8_t bar;
      std::uint64_t address;
      const char* firstRegister; // named by the error
      bool inPlace;
    };
    for(const auto& c : {
            Case{0, 0x00, "Status", true},
            Case{0, 0x18, "Table", true},
            Case{1, 0x00, "DaqArea", true},
            Case{0, 0x18, "Table", false},
            Case{1, 0x00, "DaqArea", false},
        }) {
      SCOPED_TRACE(std::string(c.firstRegister) + (c.inPlace ? " in place" : " copied"));
      board->inPlace = c.inPlace;
      board->failing.reset();
      // A read of generation 1 first, so there are known values to check after the failed read.
      fillBoard(1);
      group.read();

      fillBoard(2);
      // The failure is placed at the start of one block. The blocks before it have already been
      // fetched when it throws.
      board->failing = std::pair(c.bar, c.address);
      try {
        group.read();
        ADD_FAILURE() << "read succeeded";
      }
      catch(const Corvane::runtime_error& e) {
        // The error names the first register of the failing block.
        EXPECT_NE(std::string(e.what()).find(c.firstRegister), std::string::npos) << e.what();
      }
      // No accessor may show generation 2, not even those whose blocks were read before the
      // failure.
      expectValues(1);

      board->failing.reset();
      // With the failure cleared, the same group reads generation 2 completely.
      group.read();
      expectValues(2);
    }
  }

  TEST_F(TransferGroupTest, AFaultyDummyChangesNoValue) {
    // dummy and device come from DeviceFixture.
    dummy->setRegister<int>("Status", {1});
    dummy->setRegister<int>("DaqArea", {1, 1, 1, 1, 1, 1, 1, 1});
    auto first = device.getRegisterAccessor<int>("Status");
    auto last = device.getRegisterAccessor<int>("DaqArea");
    Corvane::TransferGroup plain;
    plain.add(first);
    plain.add(last);
    plain.read();

    dummy->setRegister<int>("Status", {2});
    dummy->setRegister<int>("DaqArea", {2, 2, 2, 2, 2, 2, 2, 2});
    // With read failures set on the dummy, the whole group read throws and both accessors keep
    // their old values.
    dummy->setReadFails(true);
    EXPECT_THROW(plain.read(), Corvane::runtime_error);
    EXPECT_EQ(first->value(), std::vector<int>{1});
    EXPECT_EQ(last->value(), std::vector<int>(8, 1));
    device.close();
    dummy->setReadFails(false);
    // A read from a closed device also throws and changes nothing.
    EXPECT_THROW(plain.read(), Corvane::runtime_error);
    EXPECT_EQ(last->value(), std::vector<int>(8, 1));
    device.open();
    plain.read();
    EXPECT_EQ(first->value(), std::vector<int>{2});
    EXPECT_EQ(last->value(), std::vector<int>(8, 2));
  }

  TEST_F(TransferGroupTest, RegistersOfSeveralDevicesAreReadFromEach) {
    dummy->setRegister<int>("Status", {3});
    board->setRegister<int>("Status", {4});
    Corvane::TransferGroup both;
    auto first = device.getRegisterAccessor<int>("Status");
    auto second = scripted.getRegisterAccessor<int>("Status");
    both.add(first);
    both.add(second);
    // Registers of two devices cannot be merged, so there is one transfer per device.
    EXPECT_EQ(both.getNumberOfTransfers(), 2u);
    both.read();
    EXPECT_EQ(first->value(), std::vector<int>{3});
    EXPECT_EQ(second->value(), std::vector<int>{4});
  }

  TEST_F(TransferGroupTest, WriteOnlyRegistersCannotJoin) {
    Corvane::TransferGroup other;
    // Command cannot be read, so adding it to a group throws logic_error.
    EXPECT_THROW(other.add(scripted.getRegisterAccessor<int>("Command")), Corvane::logic_error);
  }

} // namespace
