/*
 * Derives from one parsed register's encoding, width, fractional bits and sign the range and step
 * of its values and the converter for its raw data. Where framework types are compiled in, it also
 * picks the data type that fits the register, and it turns an access mode back into the token a
 * register map file uses.
 */
#include "Corvane/RegisterInfo.h"

#include <cmath>
#include <limits>

namespace Corvane {

  std::optional<ValueRange> RegisterInfo::valueRange(const std::string& what) const {
    if(!hasData()) return std::nullopt;
    if(encoding == Encoding::ieee754) {
      // A single-precision register gets the full finite float span, symmetric about zero, with a
      // step of 0.0 instead of a power of two.
      constexpr double highest = std::numeric_limits<float>::max();
      return ValueRange(-highest, highest, 0.0, what + " (IEEE-754 single precision)");
    }
    // the integer range as FixedPointConverter has it
    if(width < 1 || width > 32) return std::nullopt; // no fixed-point converter exists for it
    // These are the integer limits of a width-bit word, later scaled by 2^-fracBits. Signed width
    // 16 with fracBits 4 gives -32768..32767, so -2048..2047.9375 in steps of 0.0625; a negative
    // fracBits scales up instead.
    const double lowestInteger = isSigned ? -std::ldexp(1.0, int(width) - 1) : 0.0;
    const double highestInteger = std::ldexp(1.0, isSigned ? int(width) - 1 : int(width)) - 1.0;
    return ValueRange(std::ldexp(lowestInteger, -fracBits), std::ldexp(highestInteger, -fracBits),
        std::ldexp(1.0, -fracBits),
        what + " (" + std::to_string(width) + " bits, " + std::to_string(fracBits) + " fractional, " +
            (isSigned ? "signed" : "unsigned") + ")");
  }

  RegisterConverter RegisterInfo::converter() const {
    switch(encoding) {
      case Encoding::fixedPoint:
        return RegisterConverter(FixedPointConverter(path, width, fracBits, isSigned, bitOffset));
      case Encoding::ieee754:
        return RegisterConverter(IEEE754Converter(path));
      case Encoding::none:
        break;
    }
    return RegisterConverter(RegisterConverter::NoData{path});
  }

  std::string RegisterInfo::accessName(Access access) {
    switch(access) {
      case Access::readOnly: return "RO";
      case Access::readWrite: return "RW";
      case Access::writeOnly: return "WO";
      case Access::interrupt: return "INTERRUPT";
    }
    return "?";
  }

#ifdef CORVANE_DEVICE_HAS_FRAMEWORK_TYPES
  DataType RegisterInfo::naturalType() const {
    if(!hasData()) return DataType::nodata;
    if(encoding == Encoding::ieee754) return DataType::float32;
    if(fracBits > 0) return DataType::float64;
    // These are the whole bits left of the binary point, and a negative fracBits adds bits. Width
    // 32 with fracBits -4 gives 36, so int64 or uint64.
    int valueBits = static_cast<int>(width) - fracBits;
    if(valueBits > 64) return DataType::float64;
    if(isSigned) return valueBits <= 32 ? DataType::int32 : DataType::int64;
    return valueBits <= 32 ? DataType::uint32 : DataType::uint64;
  }
#endif

} // namespace Corvane
