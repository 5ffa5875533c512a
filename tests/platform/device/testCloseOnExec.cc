// Descriptors the device layer keeps open are close-on-exec: no program the server starts
// inherits them.
#include "ProcessProbe.h"

#include <Corvane/ChildProcess.h>
#include <Corvane/FileDescriptor.h>
#include <Corvane/SharedMemorySegment.h>
#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using CorvaneTest::inheritableSince;
using CorvaneTest::openDescriptors;

namespace {

  // Each case opens a resource that keeps a descriptor open while the returned pointer lives.
  TEST(CloseOnExec, DescriptorsKeptOpenAreNotInherited) {
    struct Case {
      const char* what;
      std::function<std::shared_ptr<void>()> open; // keeps what it opened while the result lives
    };
    const Case cases[] = {
        {"shared memory segment",
            [] {
              return std::make_shared<Corvane::SharedMemorySegment>(
                  "/corvane-cloexec-" + std::to_string(::getpid()), 64);
            }},
        {"running child process", [] { return std::make_shared<Corvane::ChildProcess>("sleep 30"); }},
        {"descriptor marked by hand",
            [] {
              // ::open is called without O_CLOEXEC, so the descriptor is inheritable until
              // markCloseOnExec marks it.
              auto file = std::make_shared<Corvane::FileDescriptor>(::open("/dev/null", O_RDONLY));
              Corvane::markCloseOnExec(file->get());
              return file;
            }},
    };
    for(const auto& c : cases) {
      auto before = openDescriptors();
      // opened is destroyed at the end of each iteration, so each case is measured on its own.
      auto opened = c.open();
      auto after = openDescriptors();
      // Without this check a case that opened nothing would pass trivially, as nothing new could
      // be inheritable.
      EXPECT_GT(after.size(), before.size()) << c.what << " opened nothing";
      EXPECT_EQ(inheritableSince(before), std::vector<int>{}) << c.what;
    }
  }

} // namespace
