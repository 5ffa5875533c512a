/*
 * Splits a stream of Channel Access bytes into messages. append() stores incoming bytes in a
 * string; while a large message is being assembled, the bytes fill that message's mapped buffer
 * first. next() decodes one header at a time and hands out the payload as a view that is valid
 * until the next call to next() or drop(). When a payload above largePayload has not fully
 * arrived, it moves into a CaMappedBuffer of exact size, reserved against an optional budget. A
 * payload above _maxPayload leaves the reader failed, and drop() does not reset that state.
 */
#include "Corvane/Cs/ca/CaMessageReader.h"

#include <algorithm>
#include <cstring>

namespace Corvane::Cs {

  namespace {
    /// The header at `bytes` and its size (16 or 24), or nothing while fewer bytes are there.
    std::optional<std::size_t> decodeHeader(const char* data, std::size_t available, CaProtocol::Header& header) {
      if(available < CaProtocol::headerSize) return std::nullopt;
      auto* bytes = reinterpret_cast<const unsigned char*>(data);
      header.command = CaProtocol::get16(bytes);
      header.payloadSize = CaProtocol::get16(bytes + 2);
      header.dataType = CaProtocol::get16(bytes + 4);
      header.count = CaProtocol::get16(bytes + 6);
      header.parameter1 = CaProtocol::get32(bytes + 8);
      header.parameter2 = CaProtocol::get32(bytes + 12);
      // A size of 0xFFFF marks the extended form: the real size and count follow as two 32-bit
      // words, so the header takes 24 bytes.
      if(header.payloadSize != 0xFFFF) return CaProtocol::headerSize;
      if(available < CaProtocol::extendedHeaderSize) return std::nullopt;
      header.payloadSize = CaProtocol::get32(bytes + 16);
      header.count = CaProtocol::get32(bytes + 20);
      return CaProtocol::extendedHeaderSize;
    }
  } // namespace

  void CaMessageReader::append(std::string_view bytes) {
    if(_failed) return;
    // Bytes fill the large buffer until it is full, and anything past that is the start of the
    // next message.
    if(_largeFilled < _large.size()) {
      const std::size_t n = std::min(bytes.size(), _large.size() - _largeFilled);
      std::memcpy(_large.data() + _largeFilled, bytes.data(), n);
      _largeFilled += n;
      bytes.remove_prefix(n);
    }
    _buffer.append(bytes);
  }

  CaMessageReader::Result CaMessageReader::next() {
    if(_failed) return Result::tooLarge;
    _payload = {};
    // The large message handed out on the previous call is released here, which is why its payload
    // view lasts only until this call.
    if(_largeHandedOut) {
      // handled: its memory goes back to the kernel and its share to the budget
      _large = CaMappedBuffer();
      _share.reset();
      _largeFilled = 0;
      _largeWanted = 0;
      _largeHandedOut = false;
    }
    if(!_large.empty()) {
      if(_largeFilled < _large.size()) return Result::needMore;
      // The whole message is present here, so decoding always yields a size.
      const auto headerBytes = decodeHeader(_large.data(), _large.size(), _header);
      // Only the first 16 header bytes are kept as the raw header, even for the extended form.
      _rawHeader.assign(_large.data(), CaProtocol::headerSize);
      _payload = std::string_view(_large.data() + *headerBytes, _header.payloadSize);
      _largeHandedOut = true;
      return Result::message;
    }
    const std::size_t available = _buffer.size() - _consumed;
    // the messages taken leave the buffer once the rest is incomplete, so that it holds at most one
    // small message and what arrived with it
    auto needMore = [this] {
      _buffer.erase(0, _consumed);
      _consumed = 0;
      return Result::needMore;
    };
    CaProtocol::Header header;
    const auto headerBytes = decodeHeader(_buffer.data() + _consumed, available, header);
    if(!headerBytes) return needMore();
    _header = header;
    _rawHeader.assign(_buffer, _consumed, CaProtocol::headerSize);
    // The check runs as soon as the header arrives, before any of the payload is waited for.
    if(header.payloadSize > _maxPayload) {
      _failed = true;
      _consumed = 0;
      _buffer.clear();
      _buffer.shrink_to_fit();
      return Result::tooLarge;
    }
    const std::size_t total = *headerBytes + header.payloadSize;
    // For example, with 40 bytes available, a 16-byte header and a 24-byte payload, the total is
    // 40, so the message is returned and _consumed advances by 40.
    if(available >= total) {
      _payload = std::string_view(_buffer).substr(_consumed + *headerBytes, header.payloadSize);
      _consumed += total;
      return Result::message;
    }
    // A payload of up to largePayload bytes waits in the ordinary buffer.
    if(header.payloadSize <= largePayload) return needMore();
    // a large message: held apart, within the budget
    _largeWanted = total;
    if(_budget) {
      auto share = _budget->take(total);
      // When the budget has no room, the buffer is compacted and the caller is told to wait; the
      // same header is decoded again on the next call.
      if(!share) {
        needMore();
        return Result::waitForRoom;
      }
      _share = std::move(share);
    }
    _large = CaMappedBuffer(total);
    // The bytes already here, header included, start the large buffer; available is smaller than
    // total at this point, so they fit.
    std::memcpy(_large.data(), _buffer.data() + _consumed, available);
    _largeFilled = available;
    _buffer.clear();
    _consumed = 0;
    return Result::needMore;
  }

  void CaMessageReader::drop() {
    _buffer.clear();
    _buffer.shrink_to_fit();
    _consumed = 0;
    _payload = {};
    _large = CaMappedBuffer();
    _share.reset();
    _largeFilled = 0;
    _largeWanted = 0;
    _largeHandedOut = false;
  }

} // namespace Corvane::Cs
