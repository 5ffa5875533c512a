// Bytes taken from the kernel directly (an anonymous mapping) and given back to it, whole, when the
// buffer ends. For the large messages a circuit holds while they arrive: the allocator would keep
// such a buffer in its heap after it is freed (it raises its mapping threshold to the largest block
// freed), so that the memory of a burst of large messages stayed with the process.
#pragma once

#include <cstddef>

namespace Corvane::Cs {

  class CaMappedBuffer {
   public:
    CaMappedBuffer() = default;
    /// `size` bytes; std::bad_alloc when the kernel has none.
    explicit CaMappedBuffer(std::size_t size);
    CaMappedBuffer(CaMappedBuffer&& other) noexcept;
    CaMappedBuffer& operator=(CaMappedBuffer&& other) noexcept;
    CaMappedBuffer(const CaMappedBuffer&) = delete;
    CaMappedBuffer& operator=(const CaMappedBuffer&) = delete;
    ~CaMappedBuffer();

    char* data() { return _data; }
    const char* data() const { return _data; }
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }

   private:
    void release();
    char* _data{nullptr};
    std::size_t _size{0};
  };

} // namespace Corvane::Cs
