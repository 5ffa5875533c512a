// Values of a station's variables in Channel Access DBR structures, both ways.
//
// Reading: any of the 35 DBR types (plain, STS, TIME, GR and CTRL of the 7 bases) from any
// variable, with any count up to the native one (0: the current length; beyond the current length
// zero-filled). The alarm fields say:
//   - no value yet:              UDF (17), INVALID
//   - validity faulty:           COMM (9), INVALID
//   - status variable FAULT:     STATE (7), MAJOR; WARNING: STATE, MINOR
//   - otherwise                  NO_ALARM, NO_ALARM
// The time stamp is the value's own (its version's time). GR and CTRL carry the unit (7 characters
// at most) and, for FLOAT and DOUBLE, the precision; their limits are 0 (none). ENUM's GR and CTRL
// carry the state names. Numbers become STRING as decimal text (FLOAT and DOUBLE with up to 15
// significant digits), ENUM states as their names; a text longer than the 39 bytes a DBR_STRING
// holds is cut (between UTF-8 sequences) and ends with "...", so that a reader sees it was cut:
// the whole text is on the ".$" channel. Integer bases take numbers rounded toward zero and held
// to their range (NaN is 0). A text read in a numeric base must be a number as a whole (blanks
// around it aside): other texts do not convert (converts()), and a reader answers ECA_NOCONVERT
// without a value instead of making one up.
//
// Writing: a plain DBR type (0..6) with its count becomes a value of the variable's type by the
// same checks as a JSON write (ValueCodec::decodeJson): integers must be whole and in range,
// floating-point values finite (NaN where the variable's NaN means something), the element count
// the variable's. STRING to a number must be a number's text; STRING to ENUM channels a state
// name (or its index); any write to a void channel fires it. Refusals are RequestError(400) that
// name the variable and what was wrong.
#pragma once

#include "Corvane/Cs/ValueCodec.h"
#include "Corvane/Cs/ca/CaChannelMap.h"
#include "Corvane/Cs/ca/CaProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Corvane::Cs {

  class CaDbr {
   public:
    static bool isReadable(std::uint16_t type) { return type <= CaProtocol::lastDbrType; }
    static bool isWritable(std::uint16_t type) { return type <= CaProtocol::dbrDouble; }
    /// Bytes of one element of a base type.
    static std::size_t elementSize(CaProtocol::Base base);
    /// Bytes before the value of a DBR type (0..34).
    static std::size_t valueOffset(std::uint16_t type);
    /// Bytes of a DBR structure of `count` elements, unpadded (count 0 takes as many as 1).
    static std::size_t structureSize(std::uint16_t type, std::uint32_t count);

    /// Elements a read with count 0 returns now.
    static std::uint32_t currentCount(const CaChannel& channel, const SharedValue& value);

    /// Whether `value` has a meaning in `type` with `count` elements (0: the current length): false for
    /// a text that is no number read in a numeric base.
    static bool converts(const CaChannel& channel, const SharedValue& value, std::uint16_t type, std::uint32_t count);

    /// Appends the DBR structure of `type` (0..34) with `count` elements (1..native; 0: the current
    /// length) of `value` (empty: none yet), padded to 8; returns the element count it holds.
    static std::uint32_t encode(
        std::string& out, const CaChannel& channel, const SharedValue& value, std::uint16_t type, std::uint32_t count);

    /// The alarm status and severity of a value of the channel.
    static std::pair<std::int16_t, std::int16_t> alarmOf(const CaChannel& channel, const SharedValue& value);

    /// Whether a payload of `size` bytes holds `count` elements of the plain type `type`.
    static bool holds(std::uint16_t type, std::uint32_t count, std::size_t size);
    /// The written value for the channel's variable (see above); the payload holds the elements.
    static AnyVector decodeWrite(
        const CaChannel& channel, std::uint16_t type, std::uint32_t count, std::string_view payload);
  };

} // namespace Corvane::Cs
