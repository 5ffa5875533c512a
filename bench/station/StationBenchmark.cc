// Station benchmark: the whole station application on dummy devices, the simulated station
// scaled to 8 ADC boards x 10 channels and a pulse length of 16384 (by default), with
// macro-pulse triggers driven as fast as the server keeps up. The ADC channels, the controller's seven DAQ
// channels and the partial vector sum of each 10-channel board get raw traces, and every pulse waits for all
// their outputs.
//
// It prints the highest sustained trigger rate with no lost data (no push-queue overflow, the
// DataLossCounter unchanged, every output of every pulse arrived), the latency from trigger to
// the last channel output and to the vector sum (median, 99th percentile), CPU time per pulse,
// minor page faults per pulse (fresh memory touched on the hot path: none in a steady pulse
// train) and peak memory, and beside them the memory-bandwidth bound (the time to read the
// pulse's input arrays and write its output arrays once) and the arithmetic floor (the pulse's
// device reads, channel kernels and vector sum on one thread without the framework).
//
// With Channel Access clients (--ca-clients N, 8 by default) the station is also served by the
// control-system server with Channel Access on loopback, and the measurement runs twice side by side:
// first with no client connected, then with N client processes (on the processors the station does
// not use), each monitoring the vector sum's amplitude trace, the ten amplitude traces of one board
// (--ca-board) and 100 scalars. Beside the station's figures it prints what the clients missed and the
// latency from each trigger to a client's receipt of that pulse's vector sum, and the difference in
// CPU time per pulse. --ca-clients 0 runs the station alone, without the server. Then the floor
// (GatheredFloor): the bytes each client read per pulse, written by a bare loop in one gathered write
// per client and pulse to as many loopback readers; the station's extra CPU time per pulse over no
// client is printed beside the floor's, for the process and for the sending thread alone (the
// server's network thread, the floor's sender), in --rounds N rounds (default 1) of three steps at
// 10 Hz (no client, the clients, the floor), with their medians. --ca-port serves Channel Access on that
// port (0, the default: one of the kernel's choice).
//
//   bench_station [--boards N] [--channels N] [--pulse-length N] [--statistics 0|1] [--cores N]
//                 [--seconds S] [--rate HZ] [--dir PATH] [--ca-clients N] [--ca-board B] [--ca-port P]
//                 [--rounds N]
// --cores restricts the process to the first N processors it may use (default 2); --seconds is
// the length of each rate step (default 2); --rate runs one step at that rate instead of the
// search for the highest one (for profiles and for comparing builds at equal load); --statistics 0
// switches the channels' averages and standard deviations off (on by default, as in the simulated
// station), to show the rest of the cost without their chains of float additions in index order.
#include "ArithmeticFloor.h"
#include "CaClientFleet.h"
#include "CaMonitorClient.h"
#include "GatheredFloor.h"
#include "MemoryBound.h"
#include "OptionList.h"
#include "PulseDriver.h"
#include "RateSearch.h"
#include "ScaledStation.h"

#include "app/Tessarel.h"

#include <Corvane/BackendFactory.h>
#include <Corvane/ControlSystem.h>
#include <Corvane/Cs/Server.h>
#include <Corvane/Cs/ca/CaChannelMap.h>
#include <Corvane/DummyBackend.h>
#include <Corvane/Logger.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <thread>

namespace {

  using namespace stationbench;

  struct Options {
    StationShape shape;
    int cores{2};
    double secondsPerStep{2.};
    double fixedRate{0.}; // 0: search the highest sustained rate
    std::string directory{"station-bench-run"};
    unsigned caClients{8};
    std::uint32_t caBoard{0};
    std::uint16_t caPort{0}; // 0: a port of the kernel's choice
    unsigned rounds{1};
  };

  Options parse(int argc, char** argv) {
    Options options;
    OptionList()
        .add("--boards", options.shape.boards)
        .add("--channels", options.shape.channelsPerBoard)
        .add("--pulse-length", options.shape.pulseLength)
        .add("--statistics", options.shape.statistics)
        .add("--cores", options.cores)
        .add("--seconds", options.secondsPerStep)
        .add("--rate", options.fixedRate)
        .add("--dir", options.directory)
        .add("--ca-clients", options.caClients)
        .add("--ca-board", options.caBoard)
        .add("--ca-port", options.caPort)
        .add("--rounds", options.rounds)
        .parse(argc, argv);
    return options;
  }

  /// Keeps the process on the first `cores` processors it is allowed to use; the others it was allowed,
  /// as a list "4,5,6".
  std::string restrictToCores(int cores) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    std::string others;
    for(int cpu = 0, taken = 0; cpu < CPU_SETSIZE; ++cpu) {
      if(!CPU_ISSET(cpu, &allowed)) continue;
      if(taken < cores) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
      else {
        others += (others.empty() ? "" : ",") + std::to_string(cpu);
      }
    }
    if(sched_setaffinity(0, sizeof(chosen), &chosen) != 0) std::perror("sched_setaffinity");
    return others;
  }

  /// "VmHWM" (peak) or "VmRSS" (current) of this process in MB.
  double residentMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for(std::string line; std::getline(status, line);) {
      if(line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024.;
    }
    return 0.;
  }

  /// The open dummy device of `alias`, or null (with a note) when no device module of the application opened it.
  std::shared_ptr<Corvane::DummyBackend> openDummy(const std::string& alias) {
    std::shared_ptr<Corvane::DummyBackend> board;
    try {
      board =
          std::dynamic_pointer_cast<Corvane::DummyBackend>(Corvane::BackendFactory::getInstance().findBackend(alias));
    }
    catch(Corvane::logic_error&) {
      // no device module of the application opened the board
    }
    if(!board) std::printf("!!! device %s is not an open dummy device: its DAQ arrays stay zero\n", alias.c_str());
    return board;
  }

  /// One raw DAQ trace: a pulse of amplitude counts, phases as a ramp, I and Q of a pulse turning once.
  std::vector<std::int32_t> rawTrace(const std::string& name, std::size_t elements, std::uint32_t board) {
    std::vector<std::int32_t> values(elements);
    for(std::size_t k = 0; k < values.size(); ++k) {
      const double t = double(k) / double(values.size());
      const double envelope = std::sin(std::numbers::pi * t);
      if(name.find("amplitude") != std::string::npos) {
        values[k] = std::int32_t(60000. * envelope + 100. * std::sin(0.37 * double(k)));
      }
      else if(name.find("phase") != std::string::npos) {
        values[k] = std::int32_t((k * 97 + board * 1013 + name.size() * 7919) % (1 << 18)) - (1 << 17);
      }
      else if(name.ends_with(".I")) {
        values[k] = std::int32_t(60000. * envelope * std::cos(2. * std::numbers::pi * t));
      }
      else if(name.ends_with(".Q")) {
        values[k] = std::int32_t(60000. * envelope * std::sin(2. * std::numbers::pi * t));
      }
    }
    return values;
  }

  /// Raw DAQ data of every ADC channel, every partial vector sum and every controller DAQ channel.
  void fillDaqRegisters(const ScaledStation& station) {
    const auto& shape = station.shape();
    for(std::uint32_t b = 0; b < shape.boards; ++b) {
      auto board = openDummy("Adc" + std::to_string(b));
      if(!board) continue;
      for(auto& reg : station.adcPulseRegisters("NormalDataMode")) {
        board->setRegister<std::int32_t>(reg.name, rawTrace(reg.name, reg.elements, b));
      }
    }
    if(auto controller = openDummy("Controller")) {
      for(auto& reg : station.controllerDaqRegisters()) {
        controller->setRegister<std::int32_t>(reg.name, rawTrace(reg.name, reg.elements, 0));
      }
    }
  }

  /// The per-pulse outputs of the controller's DAQ channels and of the boards' partial vector sums: the samples
  /// of each, and the amplitude trace of those that compute one.
  bool isControllerChannelOutput(const std::string& path) {
    for(const char* end : {"/DAQ/Samples/I", "/DAQ/amplitude", "/PartialVectorSum/Samples/I",
            "/PartialVectorSum/amplitude"}) {
      if(path.ends_with(end)) return true;
    }
    return false;
  }

  /// Writes an operator setting when the application has it and the control system feeds it.
  template<class T>
  void setIfPresent(Corvane::ControlSystem& cs, const std::string& path, T value) {
    if(cs.has(path) && cs.variable(path).isWritable()) cs.variable(path).set(std::vector<T>{value});
  }

  /// What the Channel Access clients monitor: the arrays recorded per pulse (the vector sum's amplitude trace
  /// first, then the amplitude traces of one board's channels) and 100 scalars that the station publishes,
  /// those updated on most pulses first.
  struct MonitoredPaths {
    std::vector<std::string> arrays, scalars;
    std::size_t scalarsPerPulse{0};
  };

  /// The controller's vector sum (its DAQ channel's amplitude trace) and the amplitude traces of a board.
  std::vector<std::string> monitoredArrays(Corvane::ControlSystem& cs, const StationShape& shape, std::uint32_t board) {
    const std::string vectorSum = "/Controller/VectorSum/DAQ/amplitude";
    if(!cs.has(vectorSum)) throw std::runtime_error("the station has no " + vectorSum + " to monitor");
    std::vector<std::string> arrays{vectorSum};
    for(std::uint32_t c = 0; c < shape.channelsPerBoard && arrays.size() < 11; ++c) {
      auto path = "/AdcBoard" + std::to_string(board) + "/Channel" + std::to_string(c) + "/amplitude";
      if(cs.has(path)) arrays.push_back(path);
    }
    return arrays;
  }

  MonitoredPaths chooseMonitoredPaths(Corvane::ControlSystem& cs, std::vector<std::string> arrays,
      const std::set<std::string>& watched, const std::map<std::string, std::uint64_t>& updatesBefore,
      std::size_t pulses) {
    MonitoredPaths paths;
    paths.arrays = std::move(arrays);
    std::vector<std::string> perPulse, others;
    for(auto& [path, variable] : cs.variables()) {
      if(variable->nElements() != 1 || !Corvane::isNumeric(variable->type()) || watched.contains(path)) continue;
      const auto updates = variable->updateCount() - updatesBefore.at(path);
      (2 * updates >= pulses ? perPulse : others).push_back(path);
    }
    for(auto* list : {&perPulse, &others}) {
      for(auto& path : *list) {
        if(paths.scalars.size() == 100) break;
        paths.scalars.push_back(path);
        if(list == &perPulse) ++paths.scalarsPerPulse;
      }
    }
    return paths;
  }

  /// Percent more of `with` than of `without`.
  double increase(double without, double with) { return without > 0. ? 100. * (with / without - 1.) : 0.; }

  /// One round of the three steps at the facility rate: no client, the clients, the floor.
  struct ServingRound {
    RunResult alone, served, floor;
    /// CPU time per pulse of the thread that sends: the server's network thread without and with the
    /// clients, the floor's sender
    double networkAlone{0.}, networkServed{0.}, floorSender{0.};
  };

  double median(std::vector<double> values) {
    if(values.empty()) return 0.;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  }

  /// The CPU time per pulse that serving the clients added, beside what the floor added, per round
  /// and as medians, and the goal: at most twice the floor.
  void printServingFloor(const std::vector<ServingRound>& rounds, unsigned clients) {
    std::printf("\nExtra CPU time per pulse at 10 Hz over no client, %u clients (ms):\n", clients);
    std::printf(
        "  %-8s %14s %12s %14s %12s %8s\n", "round", "the station", "of it sys", "the floor", "of it sys", "ratio");
    std::vector<double> station, stationSystem, floor, floorSystem;
    for(std::size_t k = 0; k < rounds.size(); ++k) {
      const auto& r = rounds[k];
      station.push_back(1e3 * (r.served.cpuSecondsPerPulse - r.alone.cpuSecondsPerPulse));
      stationSystem.push_back(1e3 * (r.served.systemCpuSecondsPerPulse - r.alone.systemCpuSecondsPerPulse));
      floor.push_back(1e3 * (r.floor.cpuSecondsPerPulse - r.alone.cpuSecondsPerPulse));
      floorSystem.push_back(1e3 * (r.floor.systemCpuSecondsPerPulse - r.alone.systemCpuSecondsPerPulse));
      std::printf("  %-8zu %14.2f %12.2f %14.2f %12.2f %8.2f\n", k + 1, station.back(), stationSystem.back(),
          floor.back(), floorSystem.back(), floor.back() > 0. ? station.back() / floor.back() : 0.);
    }
    const double s = median(station), f = median(floor);
    std::printf("  %-8s %14.2f %12.2f %14.2f %12.2f %8.2f\n", "median", s, median(stationSystem), f,
        median(floorSystem), f > 0. ? s / f : 0.);
    // the same in the sending thread alone, which the rest of a loaded machine disturbs far less
    std::printf("CPU time per pulse of the sending thread (ms): the server's network thread with the clients "
                "(less without), the floor's sender:\n");
    std::printf("  %-8s %14s %14s %14s %8s\n", "round", "no client", "the station", "the floor", "ratio");
    std::vector<double> network, sender;
    for(std::size_t k = 0; k < rounds.size(); ++k) {
      const auto& r = rounds[k];
      network.push_back(1e3 * (r.networkServed - r.networkAlone));
      sender.push_back(1e3 * r.floorSender);
      std::printf("  %-8zu %14.2f %14.2f %14.2f %8.2f\n", k + 1, 1e3 * r.networkAlone, network.back(), sender.back(),
          sender.back() > 0. ? network.back() / sender.back() : 0.);
    }
    const double n = median(network), m = median(sender);
    std::printf("  %-8s %14s %14.2f %14.2f %8.2f\n", "median", "", n, m, m > 0. ? n / m : 0.);
    std::printf("  %-58s %8.2f x  %s\n", "the station's extra CPU over the floor's, process (<= 2)",
        f > 0. ? s / f : 0., f > 0. && s <= 2. * f ? "met" : "not met");
    if(n > 0.) {
      std::printf("  %-58s %8.2f x  %s\n", "the same, sending thread (<= 2)", m > 0. ? n / m : 0.,
          m > 0. && n <= 2. * m ? "met" : "not met");
    }
    else {
      std::printf("  (no thread named cs-network: the server's sending thread is not measured)\n");
    }
  }

  /// The two measurements side by side, and the goals of serving clients.
  void printComparison(const SearchResult& alone, const SearchResult& served, unsigned clients) {
    std::printf("\nWithout and with %u Channel Access client(s) (each monitoring the vector sum, 10 traces and "
                "100 scalars):\n",
        clients);
    const auto servedLabel = std::to_string(clients) + (clients == 1 ? " client" : " clients");
    std::printf("  %-58s %12s %12s\n", "", "no client", servedLabel.c_str());

    auto row = [](const std::string& what, double a, double b, const char* format) {
      char left[32], right[32];
      std::snprintf(left, sizeof(left), format, a);
      std::snprintf(right, sizeof(right), format, b);
      std::printf("  %-58s %12s %12s\n", what.c_str(), left, right);
    };
    const auto& a10 = alone.facility;
    const auto& b10 = served.facility;
    row("CPU time per pulse at 10 Hz (ms)", 1e3 * a10.run.cpuSecondsPerPulse, 1e3 * b10.run.cpuSecondsPerPulse, "%.2f");
    row("  of it in the kernel (ms)", 1e3 * a10.run.systemCpuSecondsPerPulse, 1e3 * b10.run.systemCpuSecondsPerPulse,
        "%.2f");
    // the highest rate of the search that both held, for CPU time per pulse at equal load
    double common = 0.;
    for(auto& [rate, step] : alone.steps) {
      auto other = served.steps.find(rate);
      if(rate > common && step.sustained() && other != served.steps.end() && other->second.sustained()) common = rate;
    }
    double commonIncrease = 0.;
    if(common > facilityRate) {
      const auto& a = alone.steps.at(common).run;
      const auto& b = served.steps.at(common).run;
      row("CPU time per pulse at " + std::to_string(int(common)) + " Hz, the highest rate both held (ms)",
          1e3 * a.cpuSecondsPerPulse, 1e3 * b.cpuSecondsPerPulse, "%.2f");
      row("  of it in the kernel (ms)", 1e3 * a.systemCpuSecondsPerPulse, 1e3 * b.systemCpuSecondsPerPulse, "%.2f");
      commonIncrease = increase(a.cpuSecondsPerPulse, b.cpuSecondsPerPulse);
    }
    row("CPU time per pulse at the highest sustained rate (ms)", 1e3 * alone.best.run.cpuSecondsPerPulse,
        1e3 * served.best.run.cpuSecondsPerPulse, "%.2f");
    row("highest sustained rate (Hz)", alone.good, served.good, "%.0f");
    row("lost at 10 Hz: pulses incomplete in the station", double(a10.run.triggers - a10.run.complete),
        double(b10.run.triggers - b10.run.complete), "%.0f");
    row("lost at 10 Hz: queue overflows / triggers with data loss",
        double(a10.run.lostTransfers + a10.run.triggersWithLoss),
        double(b10.run.lostTransfers + b10.run.triggersWithLoss), "%.0f");
    if(b10.clients) {
      const auto& c = *b10.clients;
      std::printf("  %-58s %12s %12llu\n", "lost at 10 Hz: vector-sum updates a client missed", "-",
          (unsigned long long)c.missedVectorSums);
      std::printf("  %-58s %12s %12llu\n", "lost at 10 Hz: trace updates a client missed", "-",
          (unsigned long long)c.missedTraces);
      std::printf("  %-58s %12s %12.2f\n", "p99 trigger -> client's vector-sum update at 10 Hz (ms)", "-",
          c.vectorSumLatency.p99);
      std::printf("  %-58s %12s %12.2f\n", "  median (ms)", "-", c.vectorSumLatency.median);
      if(served.best.clients && served.good > facilityRate) {
        std::printf("  %-58s %12s %12.2f\n",
            ("p99 trigger -> client's vector-sum update at " + std::to_string(int(served.good)) + " Hz (ms)").c_str(),
            "-", served.best.clients->vectorSumLatency.p99);
      }
    }
    row("p99 trigger -> vector sum in the station at 10 Hz (ms)", a10.run.vectorSumLatency.p99,
        b10.run.vectorSumLatency.p99, "%.2f");
    const double facilityIncrease = increase(a10.run.cpuSecondsPerPulse, b10.run.cpuSecondsPerPulse);
    const bool noLoss = b10.sustained();
    std::printf("Goals of serving %u client(s):\n", clients);
    std::printf("  %-58s %+8.1f %%  %s\n", "more CPU time per pulse at 10 Hz (<= 20 %)", facilityIncrease,
        facilityIncrease <= 20. ? "met" : "not met");
    if(common > facilityRate) {
      std::printf("  %-58s %+8.1f %%  %s\n",
          ("more CPU time per pulse at " + std::to_string(int(common)) + " Hz (<= 20 %)").c_str(), commonIncrease,
          commonIncrease <= 20. ? "met" : "not met");
    }
    std::printf("  %-58s %10s  %s\n", "no lost data at 10 Hz (station and clients)", noLoss ? "none lost" : "lost",
        noLoss ? "met" : "not met");
  }

} // namespace

int main(int argc, char** argv) {
  if(argc > 1 && std::string(argv[1]) == "--ca-client") return runCaMonitorClient(argc, argv);
  if(argc > 1 && std::string(argv[1]) == "--floor-reader") return runFloorReader(argc, argv);
  try {
    auto options = parse(argc, argv);
    const auto otherCpus = restrictToCores(options.cores);
    Corvane::Logger::instance().setMinimumSeverity(Corvane::Logger::Severity::warning);

    ScaledStation station(TESSAREL_SIM_DIR, options.shape);
    station.write(options.directory);
    if(chdir(options.directory.c_str()) != 0) throw std::runtime_error("cannot enter " + options.directory);
    const auto& shape = station.shape();
    std::printf("Station: %u ADC boards x %u channels, pulse length %u, on %d of %ld cores; dummy devices in %s\n",
        shape.boards, shape.channelsPerBoard, shape.pulseLength, options.cores, sysconf(_SC_NPROCESSORS_ONLN),
        options.directory.c_str());
    if(options.caClients > 0 && options.caBoard >= shape.boards) {
      throw std::runtime_error("--ca-board " + std::to_string(options.caBoard) + " beyond the " +
          std::to_string(shape.boards) + " boards");
    }

    Tessarel app("tessarel");
    // shuts the station down before it is destroyed, also when a step below throws
    struct ShutdownOnExit {
      Corvane::Application& app;
      ~ShutdownOnExit() { app.shutdown(); }
    } shutdownOnExit{app};
    app.run();
    auto& cs = app.getControlSystem();
    // the server takes its listeners on every variable first; the pulse driver's replace them on the outputs it
    // watches, which therefore are not among those the clients monitor
    std::unique_ptr<Corvane::Cs::Server> server;
    if(options.caClients > 0) {
      Corvane::Cs::ServerOptions serverOptions;
      serverOptions.port = 0;
      serverOptions.caAddress = "127.0.0.1";
      serverOptions.caPort = options.caPort;
      serverOptions.caPrefix = "tessarel:";
      serverOptions.applicationName = "tessarel";
      server = std::make_unique<Corvane::Cs::Server>(cs, serverOptions);
      server->start();
      std::printf("Channel Access on 127.0.0.1:%u (names %s...)\n", server->channelAccessPort(),
          server->channelAccessPrefix().c_str());
    }
    const auto threads = std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
    std::printf("Threads of the process: %zu\n", threads);
    fillDaqRegisters(station);

    // every channel in the vector sum, the first of each board a reference, power computed
    const auto caArrays =
        options.caClients > 0 ? monitoredArrays(cs, shape, options.caBoard) : std::vector<std::string>{};
    const std::set<std::string> leftToClients(caArrays.begin(), caArrays.end());
    std::vector<std::string> outputs;
    setIfPresent(cs, "/Configuration/extraPowerScaling", 1.0);
    // the controller channels' statistics over the middle half of the pulse
    setIfPresent(cs, "/Configuration/flattopBeginIndex", shape.pulseLength / 4);
    setIfPresent(cs, "/Configuration/flattopEndIndex", 3 * shape.pulseLength / 4);
    for(std::uint32_t b = 0; b < shape.boards; ++b) {
      for(std::uint32_t c = 0; c < shape.channelsPerBoard; ++c) {
        auto channel = "/AdcBoard" + std::to_string(b) + "/Channel" + std::to_string(c) + "/";
        setIfPresent(cs, channel + "isForwardSignal", 1);
        setIfPresent(cs, channel + "isReference", c == 0 ? 1 : 0);
        setIfPresent(cs, channel + "powerScaling", 1.0);
        for(auto name : {"amplitude", "phase", "power"}) {
          if(cs.has(channel + name) && !cs.variable(channel + name).isFedByControlSystem() &&
              !leftToClients.contains(channel + name)) {
            outputs.push_back(channel + name);
          }
        }
      }
    }
    std::size_t controllerOutputs = 0;
    for(auto& [path, variable] : cs.variables()) {
      if(isControllerChannelOutput(path) && !variable->isFedByControlSystem() && !leftToClients.contains(path)) {
        outputs.push_back(path);
        ++controllerOutputs;
      }
    }
    std::printf("Controller DAQ channel outputs watched (partial vector sums included): %zu\n", controllerOutputs);
    if(outputs.empty()) std::printf("!!! the application has no ADC channel outputs: only the trigger path is timed\n");

    // the application's own load without pulses (periodic tasks, polling), once the work the settings above
    // caused (table regenerations, their writes) is over
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double idleBefore = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double idlePercent = 100. * (processCpuSeconds() - idleBefore) / 3.;
    std::printf("CPU load without triggers: %.1f %% of one core\n", idlePercent);

    PulseDriver driver(app, outputs, 1000000);
    printStepHeader(false);
    // slow warm-up; outputs that do not follow the pulses (a power never computed) are not waited for
    std::map<std::string, std::uint64_t> updatesBeforeWarmUp;
    for(auto& [path, variable] : cs.variables()) updatesBeforeWarmUp[path] = variable->updateCount();
    StepResult warmUp{driver.run(2., 10), std::nullopt, 0};
    driver.keepOnlyRegularOutputs();
    printStep("warm-up", warmUp);
    std::printf("(waiting per pulse for %zu channel outputs and the vector sum)\n", driver.watchedChannelOutputs());
    if(!leftToClients.empty()) {
      std::printf("(%s and the %zu amplitude traces of board %u are left to the Channel Access clients)\n",
          caArrays.front().c_str(), caArrays.size() - 1, options.caBoard);
    }

    if(options.caClients > 0) std::printf("\nWith no Channel Access client:\n");
    const auto alone = searchRate(driver, cs, options.secondsPerStep, options.fixedRate, nullptr);

    std::optional<SearchResult> served;
    if(options.caClients > 0) {
      std::set<std::string> watched(outputs.begin(), outputs.end());
      watched.insert({"/ForwardVectorSum/I", "/ForwardVectorSum/Q"});
      const auto paths = chooseMonitoredPaths(cs, caArrays, watched, updatesBeforeWarmUp, warmUp.run.triggers);
      std::vector<std::string> arrays, scalars;
      const auto prefix = server->channelAccessPrefix();
      for(auto& path : paths.arrays) arrays.push_back(Corvane::Cs::CaChannelMap::nameOf(prefix, path));
      for(auto& path : paths.scalars) scalars.push_back(Corvane::Cs::CaChannelMap::nameOf(prefix, path));
      std::printf("\nWith %u Channel Access client(s) on processors %s, each monitoring %s, %zu traces of board %u and "
                  "%zu scalars (%zu of them updated per pulse):\n",
          options.caClients, otherCpus.empty() ? "shared with the station" : otherCpus.c_str(), paths.arrays[0].c_str(),
          paths.arrays.size() - 1, options.caBoard, paths.scalars.size(), paths.scalarsPerPulse);
      auto startFleet = [&] {
        auto fleet = std::make_unique<CaClientFleet>(std::filesystem::current_path() / "ca-clients",
            server->channelAccessPort(), arrays, scalars, options.caClients, otherCpus);
        fleet->waitUntilSubscribed(std::chrono::seconds(30));
        // the first second of pulses to new circuits (the kernel growing their buffers) is not measured
        driver.run(facilityRate, std::size_t(facilityRate));
        return fleet;
      };
      // the circuits' socket writes per pulse sent while the clients are served
      auto printSocketWrites = [&](const Corvane::Cs::ServerStatistics& before, std::size_t pulsesBefore) {
        const auto after = server->statistics();
        const double pulses = double(std::max<std::size_t>(1, driver.pulsesSent() - pulsesBefore));
        std::printf("  (the server: %.1f socket writes per pulse to the %u clients, %.0f bytes each on average)\n",
            double(after.caSocketWrites - before.caSocketWrites) / pulses, options.caClients,
            double(after.caBytesWritten - before.caBytesWritten) /
                double(std::max<std::uint64_t>(1, after.caSocketWrites - before.caSocketWrites)));
      };
      auto fleet = startFleet();
      printStepHeader(true);
      auto statisticsBefore = server->statistics();
      auto pulsesBefore = driver.pulsesSent();
      served = searchRate(driver, cs, options.secondsPerStep, options.fixedRate, fleet.get());
      printSocketWrites(statisticsBefore, pulsesBefore);
      fleet.reset();

      // the floor: what a client read per pulse (in the step at 10 Hz where it read most: a step with
      // missed updates reads less), one gathered write per client and pulse
      std::uint64_t receivedPerPulse = 0;
      for(const auto* step : {&served->facility, &served->best}) {
        if(step->run.rate != facilityRate || !step->clients) continue;
        const auto& received = *step->clients;
        receivedPerPulse = std::max<std::uint64_t>(
            receivedPerPulse, received.bytes / std::max<std::size_t>(1, received.clients * received.pulses));
      }
      PulseBytes perClient;
      perClient.arrays = paths.arrays.size();
      perClient.arrayMessageBytes = 24 + (12 + 4 * std::size_t(shape.pulseLength) + 7) / 8 * 8;
      perClient.otherBytes = receivedPerPulse > perClient.arrays * perClient.arrayMessageBytes
          ? receivedPerPulse - perClient.arrays * perClient.arrayMessageBytes
          : 0;
      GatheredFloor floor(options.caClients, otherCpus);
      const auto facilityPulses = std::size_t(facilityRate * options.secondsPerStep * 2);
      const std::string networkThread = "cs-network";
      std::printf("\nThe floor: %zu bytes per client and pulse (%zu array updates of %zu bytes and %zu bytes of "
                  "others) in one gathered write to each of %u loopback readers.\n",
          perClient.total(), perClient.arrays, perClient.arrayMessageBytes, perClient.otherBytes, options.caClients);
      std::vector<ServingRound> rounds;
      for(unsigned round = 0; round < std::max(1u, options.rounds); ++round) {
        std::printf("\nRound %u at 10 Hz: no client, %u clients, the floor\n", round + 1, options.caClients);
        printStepHeader(true);
        ServingRound figures;
        double networkBefore = threadCpuSeconds(networkThread);
        figures.alone = runFacilityStep(driver, cs, options.secondsPerStep, nullptr).run;
        figures.networkAlone = (threadCpuSeconds(networkThread) - networkBefore) / double(facilityPulses);
        fleet = startFleet();
        statisticsBefore = server->statistics();
        pulsesBefore = driver.pulsesSent();
        networkBefore = threadCpuSeconds(networkThread);
        auto servedStep = runFacilityStep(driver, cs, options.secondsPerStep, fleet.get());
        figures.networkServed = (threadCpuSeconds(networkThread) - networkBefore) / double(facilityPulses);
        printSocketWrites(statisticsBefore, pulsesBefore);
        fleet.reset();
        figures.served = servedStep.run;
        floor.start(perClient, facilityRate);
        figures.floor = driver.run(facilityRate, facilityPulses);
        floor.stop();
        figures.floorSender = floor.senderCpuSeconds() / double(facilityPulses);
        printStep("10 Hz, the floor", StepResult{figures.floor, std::nullopt, 0});
        std::printf("  (the floor: %.1f sendmsg calls per pulse)\n", double(floor.writes()) / double(facilityPulses));
        if(!servedStep.sustained()) std::printf("!!! data lost with clients in round %u\n", round + 1);
        rounds.push_back(figures);
      }
      printServingFloor(rounds, options.caClients);
    }
    const auto& best = alone.best.run;
    const auto& facility = alone.facility.run;
    const double good = alone.good, bad = alone.bad;

    const std::uint64_t bytesRead = station.bytesReadPerPulse();
    const std::uint64_t bytesPerPulse = alone.best.bytesPerPulse;
    const std::uint64_t bytesWritten = bytesPerPulse > bytesRead ? bytesPerPulse - bytesRead : bytesPerPulse;
    auto bound = measureMemoryBound(bytesRead, bytesWritten, shape.pulseLength);
    std::size_t controllerChannels = 0;
    for(auto& reg : station.controllerDaqRegisters()) controllerChannels += reg.name.ends_with(".I") ? 1 : 0;
    const auto floor = measureArithmeticFloor({std::size_t(shape.boards) * shape.channelsPerBoard, controllerChannels,
        shape.pulseLength, shape.statistics != 0});

    if(options.caClients > 0) std::printf("\nWith no Channel Access client:");
    if(options.fixedRate > 0.) {
      std::printf("\nOne run at %.0f Hz: %s\n", options.fixedRate, good > 0. ? "no data lost" : "data lost");
    }
    else {
      std::printf("\nHighest sustained trigger rate with no lost data: %.0f Hz%s\n", good,
          bad > 0. ? "" : " (the highest rate tried)");
    }
    std::printf("  (%s; figures below at that rate)\n",
        good > 0. ? "every output of every pulse arrived, no queue overflow, DataLossCounter unchanged"
                  : options.fixedRate > 0. ? "data was lost" : "data was lost even at 10 Hz");
    std::printf("  latency trigger -> last channel output: median %.2f ms, p99 %.2f ms\n", best.channelLatency.median,
        best.channelLatency.p99);
    std::printf("  latency trigger -> vector sum:          median %.2f ms, p99 %.2f ms\n", best.vectorSumLatency.median,
        best.vectorSumLatency.p99);
    std::printf("  CPU time per pulse: %.2f ms (%.2f ms at 10 Hz)\n", 1e3 * best.cpuSecondsPerPulse,
        1e3 * facility.cpuSecondsPerPulse);
    std::printf("  minor page faults per pulse: %.1f (%.1f at 10 Hz)\n", best.minorFaultsPerPulse,
        facility.minorFaultsPerPulse);
    std::printf("  memory: peak resident %.0f MB, now %.0f MB; array bytes copied by the transport %.1f MB per pulse\n",
        residentMegabytes("VmHWM:"), residentMegabytes("VmRSS:"), double(best.bytesCopiedPerPulse) / 1e6);
    std::printf("Memory-bandwidth bound: read %.1f MB (DAQ arrays) and write %.1f MB (the rest of the published data) "
                "once: %.2f ms "
                "(%.1f GB/s, one thread); CPU time per pulse is %.1fx that\n",
        double(bound.bytesRead) / 1e6, double(bound.bytesWritten) / 1e6, 1e3 * bound.seconds,
        bound.gigabytesPerSecond(), best.cpuSecondsPerPulse / bound.seconds);
    std::printf(
        "Arithmetic floor: the device reads, %zu ADC and %zu controller channel kernels and the vector sum of one "
        "pulse on one thread, without the framework: %.2f ms (the statistics' float sums in index order %.2f ms "
        "of it); CPU time per pulse is %.1fx that; %d cores could not run more than %.0f pulses per second\n",
        std::size_t(shape.boards) * shape.channelsPerBoard, controllerChannels, 1e3 * floor.seconds,
        1e3 * floor.statisticsSeconds, best.cpuSecondsPerPulse / floor.seconds, options.cores,
        double(options.cores) / floor.seconds);
    // the goals for the full station (8 boards x 10 channels x 16384 samples on 2 cores)
    auto goal = [](const char* what, double measured, const char* unit, bool met, const char* target) {
      std::printf("  %-34s %9.2f %-3s %-10s %s\n", what, measured, unit, target, met ? "met" : "not met");
    };
    std::printf("Goals for 8 boards x 10 channels x 16384 samples on 2 cores:\n");
    goal("sustained rate without lost data", good, "Hz", good >= 300., ">= 300");
    goal("p99 trigger -> vector sum", best.vectorSumLatency.p99, "ms", best.vectorSumLatency.p99 < 8., "< 8");
    goal("CPU time per pulse", 1e3 * best.cpuSecondsPerPulse, "ms", 1e3 * best.cpuSecondsPerPulse <= 4., "<= 4");
    goal("threads of the process", double(threads), "", threads <= 40, "<= 40");
    goal("CPU load without triggers", idlePercent, "%", idlePercent < 2., "< 2");
    if(served) printComparison(alone, *served, options.caClients);
    if(server) server->stop();
    app.shutdown();
    return 0;
  }
  catch(std::exception& e) {
    std::fprintf(stderr, "bench_station: %s\n", e.what());
    return 1;
  }
}
