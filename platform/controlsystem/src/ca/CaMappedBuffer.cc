/*
 * Owns one block of private anonymous memory mapped with mmap; the owner is move-only, and
 * release() unmaps the block when the owner is destroyed or assigned over.
 */
#include "Corvane/Cs/ca/CaMappedBuffer.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace Corvane::Cs {

  CaMappedBuffer::CaMappedBuffer(std::size_t size) {
    // A size of zero maps nothing and leaves the members as initialised.
    if(size == 0) return;
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping is reported the same way as a failed allocation.
    if(at == MAP_FAILED) throw std::bad_alloc();
    _data = static_cast<char*>(at);
    _size = size;
  }

  CaMappedBuffer::CaMappedBuffer(CaMappedBuffer&& other) noexcept
  : _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)) {}

  CaMappedBuffer& CaMappedBuffer::operator=(CaMappedBuffer&& other) noexcept {
    // Self-assignment returns early, because release() would otherwise unmap the memory that is
    // meant to be kept.
    if(this == &other) return *this;
    release();
    _data = std::exchange(other._data, nullptr);
    _size = std::exchange(other._size, 0);
    return *this;
  }

  CaMappedBuffer::~CaMappedBuffer() { release(); }

  void CaMappedBuffer::release() {
    if(_data) ::munmap(_data, _size);
    _data = nullptr;
    _size = 0;
  }

} // namespace Corvane::Cs
