/*
 * Small POSIX helpers: a descriptor owner that closes on reset, marking a descriptor
 * close-on-exec, and a write loop that returns an errno value instead of throwing.
 */
#include "Corvane/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Corvane {

  void FileDescriptor::reset() noexcept {
    if(_fd >= 0) ::close(_fd);
    _fd = -1;
  }

  void markCloseOnExec(int fd) noexcept {
    if(fd < 0) return;
    int flags = ::fcntl(fd, F_GETFD);
    if(flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }

  int writeFully(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    while(size > 0) {
      const auto n = ::write(fd, bytes, size);
      if(n < 0 && errno == EINTR) continue;
      if(n < 0) return errno;
      // A write of zero bytes would make the loop spin forever, so it is reported as ENOSPC.
      if(n == 0) return ENOSPC;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }

} // namespace Corvane
