#include "ca/CaOutbox.h"

namespace Corvane::Cs {

  namespace {
    /// Pieces up to this size are copied into the one buffer of small pieces.
    constexpr std::size_t smallPiece = 2048;
    constexpr std::size_t smallRoom = 64 * 1024;
    /// Bytes of messages one run holds at most, and the room a new run starts with.
    constexpr std::size_t runBytes = 64 * 1024;
    constexpr std::size_t runStart = 4 * 1024;
  } // namespace

  void CaOutbox::push(std::string message) {
    _bytes += message.size();
    _entries.push_back(Entry{std::move(message), nullptr, 0, false});
  }

  std::string& CaOutbox::openRun() {
    if(!_entries.empty() && _entries.back().isRun && _entries.back().bytes.size() < runBytes)
      return _entries.back().bytes;
    Entry run;
    run.isRun = true;
    run.bytes.reserve(runStart);
    _entries.push_back(std::move(run));
    return _entries.back().bytes;
  }

  void CaOutbox::pushUpdate(std::uint32_t subscription) { _entries.push_back(Entry{{}, nullptr, subscription, true}); }

  void CaOutbox::add(const char* data, std::size_t size) {
    if(size == 0) return;
    if(size > smallPiece || _small.size() + size > smallRoom) {
      _buffers.emplace_back(data, size);
      _lastIsSmall = false;
      return;
    }
    // within the reserve: the buffers that point into the copy stay valid
    const char* at = _small.data() + _small.size();
    _small.append(data, size);
    if(_lastIsSmall)
      _buffers.back() = boost::asio::const_buffer(_buffers.back().data(), _buffers.back().size() + size);
    else
      _buffers.emplace_back(at, size);
    _lastIsSmall = true;
  }

  const std::vector<boost::asio::const_buffer>& CaOutbox::gather(std::size_t maxBytes, const Resolve& resolve) {
    _buffers.clear();
    _small.clear();
    _lastIsSmall = false;
    if(_small.capacity() < smallRoom) _small.reserve(smallRoom);
    std::size_t total = 0;
    std::size_t skip = _sentOfFront;
    for(auto& entry : _entries) {
      if(total > 0 && total >= maxBytes) break;
      if(_buffers.size() + 2 > maxBuffers) break;
      if(entry.isPlace) {
        entry.isPlace = false;
        if(auto update = resolve(entry.subscription)) {
          entry.bytes = std::move(update->head);
          entry.payload = std::move(update->payload);
          _bytes += entry.size();
        }
      }
      // what a write hands to the kernel no longer changes
      entry.isRun = false;
      total += entry.size() - skip;
      if(skip < entry.bytes.size()) add(entry.bytes.data() + skip, entry.bytes.size() - skip);
      if(entry.payload) {
        const std::size_t payloadSkip = skip > entry.bytes.size() ? skip - entry.bytes.size() : 0;
        add(entry.payload->data() + payloadSkip, entry.payload->size() - payloadSkip);
      }
      skip = 0;
    }
    return _buffers;
  }

  void CaOutbox::consume(std::size_t bytes) {
    while(!_entries.empty() && !_entries.front().isPlace) {
      const std::size_t size = _entries.front().size();
      const std::size_t left = size - _sentOfFront;
      if(bytes < left) {
        _sentOfFront += bytes;
        return;
      }
      bytes -= left;
      _bytes -= size;
      _sentOfFront = 0;
      _entries.pop_front();
    }
  }

  void CaOutbox::dropUpdates() {
    // emptied where they stand, not erased: the entries of a write on its way keep their place in memory
    for(auto& entry : _entries) entry.isPlace = false;
  }

  void CaOutbox::clear() {
    _entries.clear();
    _sentOfFront = 0;
    _bytes = 0;
    _buffers.clear();
  }

} // namespace Corvane::Cs
