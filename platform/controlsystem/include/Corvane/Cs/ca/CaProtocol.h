// Channel Access (protocol version 4.13) on the wire: command ids, DBR type ids, alarm and ECA
// codes, the message header, and big-endian helpers that append to or read from a byte string.
//
// A message is a 16-byte header (command u16, payload size u16, data type u16, data count u16,
// parameter 1 u32, parameter 2 u32), followed by its payload, zero-padded to a multiple of 8.
// When the payload size or the count does not fit 16 bits, the extended header follows: payload
// size 0xFFFF and count 0 in the first 16 bytes, then the real payload size (u32) and count (u32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Corvane::Cs {

  class CaProtocol {
   public:
    static constexpr std::uint16_t minorVersion = 13;
    static constexpr std::uint16_t defaultServerPort = 5064;
    static constexpr std::uint16_t defaultBeaconPort = 5065;

    enum Command : std::uint16_t {
      version = 0,
      eventAdd = 1,
      eventCancel = 2,
      read = 3,
      write = 4,
      snapshot = 5,
      search = 6,
      build = 7,
      eventsOff = 8,
      eventsOn = 9,
      readSync = 10,
      error = 11,
      clearChannel = 12,
      beacon = 13,
      notFound = 14,
      readNotify = 15,
      readBuild = 16,
      repeaterConfirm = 17,
      createChannel = 18,
      writeNotify = 19,
      clientName = 20,
      hostName = 21,
      accessRights = 22,
      echo = 23,
      repeaterRegister = 24,
      signal = 25,
      createChannelFailed = 26,
      serverDisconnect = 27,
    };

    /// ECA status codes a server sends.
    enum Status : std::uint32_t {
      normal = 1,
      tooLarge = 72,
      noSupport = 88,
      badType = 114,
      getFailed = 152,
      putFailed = 160,
      addFailed = 168,
      badCount = 176,
      badString = 186,
      badMonitorId = 242,
      badMask = 330,
      noReadAccess = 368,
      noWriteAccess = 376,
      noConversion = 400,
      badChannelId = 410,
    };

    enum Severity : std::int16_t { noAlarm = 0, minor = 1, major = 2, invalid = 3 };
    enum AlarmStatus : std::int16_t { alarmNone = 0, alarmState = 7, alarmComm = 9, alarmUdf = 17 };

    /// Search reply flags.
    static constexpr std::uint16_t doReply = 10;
    static constexpr std::uint16_t dontReply = 5;

    /// Event mask bits of EVENT_ADD.
    static constexpr std::uint16_t eventValue = 1, eventLog = 2, eventAlarm = 4, eventProperty = 8;

    /// Access rights bits.
    static constexpr std::uint32_t mayRead = 1, mayWrite = 2;

    /// DBR base types (type id % 7 for ids 0..34) and families (type id / 7).
    enum Base : std::uint16_t {
      dbrString = 0,
      dbrShort = 1,
      dbrFloat = 2,
      dbrEnum = 3,
      dbrChar = 4,
      dbrLong = 5,
      dbrDouble = 6
    };
    enum Family : std::uint16_t { plain = 0, sts = 1, time = 2, gr = 3, ctrl = 4 };
    static constexpr std::uint16_t lastDbrType = 34;

    static constexpr std::size_t maxStringSize = 40;
    static constexpr std::size_t maxUnitsSize = 8;
    static constexpr std::size_t maxEnumStates = 16;
    static constexpr std::size_t maxEnumStringSize = 26;

    /// Seconds from the POSIX epoch to the EPICS epoch (1990-01-01 UTC).
    static constexpr std::int64_t epicsEpochOffset = 631152000;

    struct Header {
      std::uint16_t command{0};
      std::uint32_t payloadSize{0};
      std::uint16_t dataType{0};
      std::uint32_t count{0};
      std::uint32_t parameter1{0};
      std::uint32_t parameter2{0};
    };

    static constexpr std::size_t headerSize = 16;
    static constexpr std::size_t extendedHeaderSize = 24;

    /// `size` rounded up to a multiple of 8.
    static constexpr std::size_t padded(std::size_t size) { return (size + 7) & ~std::size_t{7}; }

    /// Appends a header; the extended form where payload size or count need more than 16 bits.
    static void appendHeader(std::string& out, const Header& header);
    /// Writes the header at `out` (room for extendedHeaderSize bytes); its size (16 or 24).
    static std::size_t writeHeader(char* out, const Header& header);
    /// A whole message: header and payload padded to 8 (header.payloadSize is set from it).
    static std::string message(Header header, std::string_view payload = {});

    static void put16(std::string& out, std::uint16_t value);
    static void put32(std::string& out, std::uint32_t value);
    static void putFloat(std::string& out, float value);
    static void putDouble(std::string& out, double value);
    static void set16(std::string& out, std::size_t at, std::uint16_t value);

    static std::uint16_t get16(const unsigned char* at);
    static std::uint32_t get32(const unsigned char* at);
    static float getFloat(const unsigned char* at);
    static double getDouble(const unsigned char* at);

    /// Text of a NUL-terminated, NUL-padded payload: up to the first NUL or the end.
    static std::string_view text(std::string_view payload);
  };

} // namespace Corvane::Cs
