/*
 * Encodes and decodes Channel Access fields in big-endian byte order and builds message headers in
 * the 16-byte or the 24-byte extended form. The put functions append to a string, set16 overwrites
 * bytes in place, and the get functions read from raw bytes. Floats and doubles travel as their
 * bit patterns through std::bit_cast. message() pads the payload with zero bytes and puts the
 * header in front of it.
 */
#include "Corvane/Cs/ca/CaProtocol.h"

#include <bit>
#include <cstring>

namespace Corvane::Cs {

  void CaProtocol::put16(std::string& out, std::uint16_t value) {
    // The high byte goes first, so 0x1234 appends 0x12 and then 0x34.
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
  }

  void CaProtocol::put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  }

  void CaProtocol::putFloat(std::string& out, float value) { put32(out, std::bit_cast<std::uint32_t>(value)); }

  void CaProtocol::putDouble(std::string& out, double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    put32(out, static_cast<std::uint32_t>(bits >> 32));
    put32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFF));
  }

  void CaProtocol::set16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value >> 8);
    out[at + 1] = static_cast<char>(value & 0xFF);
  }

  // at[0] is promoted to int before the shift, so its bits survive the move into the high byte.
  std::uint16_t CaProtocol::get16(const unsigned char* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

  std::uint32_t CaProtocol::get32(const unsigned char* at) {
    return static_cast<std::uint32_t>(get16(at)) << 16 | get16(at + 2);
  }

  float CaProtocol::getFloat(const unsigned char* at) { return std::bit_cast<float>(get32(at)); }

  double CaProtocol::getDouble(const unsigned char* at) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(get32(at)) << 32 | get32(at + 4));
  }

  std::size_t CaProtocol::writeHeader(char* out, const Header& header) {
    // A size or count of 0xFFFF or more needs the extended form, because 0xFFFF in the 16-bit size
    // field is what marks that form.
    const bool extended = header.payloadSize >= 0xFFFF || header.count >= 0xFFFF;
    auto at16 = [&](std::size_t at, std::uint16_t value) {
      out[at] = static_cast<char>(value >> 8);
      out[at + 1] = static_cast<char>(value & 0xFF);
    };
    auto at32 = [&](std::size_t at, std::uint32_t value) {
      at16(at, static_cast<std::uint16_t>(value >> 16));
      at16(at + 2, static_cast<std::uint16_t>(value & 0xFFFF));
    };
    at16(0, header.command);
    at16(2, extended ? 0xFFFF : static_cast<std::uint16_t>(header.payloadSize));
    at16(4, header.dataType);
    // In the extended form the 16-bit count is zero, and the real size and count go in the words
    // at offsets 16 and 20.
    at16(6, extended ? 0 : static_cast<std::uint16_t>(header.count));
    at32(8, header.parameter1);
    at32(12, header.parameter2);
    if(!extended) return headerSize;
    at32(16, header.payloadSize);
    at32(20, header.count);
    return extendedHeaderSize;
  }

  void CaProtocol::appendHeader(std::string& out, const Header& header) {
    // made whole, then appended once
    char bytes[extendedHeaderSize];
    out.append(bytes, writeHeader(bytes, header));
  }

  std::string CaProtocol::message(Header header, std::string_view payload) {
    // The header carries the padded size, and the gap after the payload is filled with zero bytes.
    header.payloadSize = static_cast<std::uint32_t>(padded(payload.size()));
    std::string out;
    out.reserve(extendedHeaderSize + header.payloadSize);
    appendHeader(out, header);
    out.append(payload);
    out.append(header.payloadSize - payload.size(), '\0');
    return out;
  }

  // Returns the payload up to its first NUL, or the whole view when it has none.
  std::string_view CaProtocol::text(std::string_view payload) {
    auto end = payload.find('\0');
    return end == std::string_view::npos ? payload : payload.substr(0, end);
  }

} // namespace Corvane::Cs
