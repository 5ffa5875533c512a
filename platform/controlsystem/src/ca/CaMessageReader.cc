#include "Corvane/Cs/ca/CaMessageReader.h"

namespace Corvane::Cs {

  CaMessageReader::Result CaMessageReader::next() {
    if(_failed) return Result::tooLarge;
    _payload = {};
    const std::size_t available = _buffer.size() - _consumed;
    // the messages taken leave the buffer once the rest is incomplete, so that it holds at most one
    // message and what arrived with it
    auto needMore = [this] {
      _buffer.erase(0, _consumed);
      _consumed = 0;
      return Result::needMore;
    };
    if(available < CaProtocol::headerSize) return needMore();
    auto* bytes = reinterpret_cast<const unsigned char*>(_buffer.data() + _consumed);
    CaProtocol::Header header;
    header.command = CaProtocol::get16(bytes);
    header.payloadSize = CaProtocol::get16(bytes + 2);
    header.dataType = CaProtocol::get16(bytes + 4);
    header.count = CaProtocol::get16(bytes + 6);
    header.parameter1 = CaProtocol::get32(bytes + 8);
    header.parameter2 = CaProtocol::get32(bytes + 12);
    std::size_t headerBytes = CaProtocol::headerSize;
    if(header.payloadSize == 0xFFFF) {
      if(available < CaProtocol::extendedHeaderSize) return needMore();
      header.payloadSize = CaProtocol::get32(bytes + 16);
      header.count = CaProtocol::get32(bytes + 20);
      headerBytes = CaProtocol::extendedHeaderSize;
    }
    _header = header;
    _rawHeader.assign(_buffer, _consumed, CaProtocol::headerSize);
    if(header.payloadSize > _maxPayload) {
      _failed = true;
      _consumed = 0;
      _buffer.clear();
      _buffer.shrink_to_fit();
      return Result::tooLarge;
    }
    if(available < headerBytes + header.payloadSize) return needMore();
    _payload = std::string_view(_buffer).substr(_consumed + headerBytes, header.payloadSize);
    _consumed += headerBytes + header.payloadSize;
    return Result::message;
  }

} // namespace Corvane::Cs
