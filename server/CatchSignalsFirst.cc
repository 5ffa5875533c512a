// The server program catches SIGINT and SIGTERM before anything else of it runs: the shared
// libraries' initialisation (a numerics library starting its threads, the adapter's) and the
// building of the station take a noticeable time, and a signal in it would end the program
// without a clean shutdown. An entry of the executable's pre-initialisation array runs once the
// libraries are loaded and before any of them is initialised; the signal is kept until the
// server's main() listens for it (see Corvane/Cs/ServerMain.h).
#include <Corvane/Cs/ServerMain.h>

namespace {

  void catchSignalsFirst(int, char**, char**) { Corvane::Cs::catchTerminationSignals(); }

  [[gnu::used, gnu::section(".preinit_array")]] constexpr void (*preinitEntry)(int, char**, char**) = catchSignalsFirst;

} // namespace
