/*
 * Maps a client board file into memory shared by the benchmark and one client. The benchmark
 * creates the file empty and sizes it to a whole board, the client opens the existing file, and
 * the destructor unmaps it.
 */
#include "CaClientBoard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace stationbench {

  // Counters in a mapping shared between processes must work without a process-local lock, which
  // only lock-free atomics guarantee.
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counters shared between processes");

  MappedClientBoard::MappedClientBoard(const std::filesystem::path& file, bool create) {
    int fd = ::open(file.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0644);
    if(fd < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    if(create && ::ftruncate(fd, off_t(sizeof(CaClientBoard))) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot size " + file.string() + ": " + std::strerror(errno));
    }
    void* memory = ::mmap(nullptr, sizeof(CaClientBoard), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if(memory == MAP_FAILED) throw std::runtime_error("cannot map " + file.string() + ": " + std::strerror(errno));
    // a new file reads as zeros: the counters start at 0 without construction
    _board = static_cast<CaClientBoard*>(memory);
  }

  MappedClientBoard::~MappedClientBoard() { ::munmap(_board, sizeof(CaClientBoard)); }

} // namespace stationbench
