// Channel Access request rates, as a client program times a server: one circuit on loopback, 10,000
// channels of one name (a DOUBLE setting that no module decides about, so that a write goes into
// force at once), and batches of pipelined requests: connect (CREATE_CHAN), asynchronous reads
// (READ_NOTIFY) and writes (WRITE; WRITE_NOTIFY too) of DOUBLE, FLOAT, STRING and INT (DBR_SHORT),
// and free (CLEAR_CHANNEL). For each it prints requests per second of the control-system server
// beside the floor: the same messages parsed and answered by a bare loop (BareCaServer). The best
// of the rounds counts, as the client library's timing program reports it.
//
// Usage: bench_carates [--channels N] [--rounds N]
#include "BareCaServer.h"
#include "RateClient.h"

#include <Corvane/Corvane.h>
#include <Corvane/Cs/Server.h>
#include <Corvane/Cs/ca/CaChannelMap.h>
#include <Corvane/Logger.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Corvane;
using P = Corvane::Cs::CaProtocol;

namespace carates {

  /// A setting that a module reads when it acts (on a command, never sent here) and no module judges.
  struct SettingReader : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPollInput<double> setting{this, "/Bench/setting", "V", "a setting nobody decides about"};
    ScalarPushInput<std::int32_t> command{this, "/Bench/command", "", "makes the module read the setting"};
    void mainLoop() override {
      for(;;) {
        command.read();
        setting.read();
      }
    }
  };

  struct RatesApplication : Application {
    RatesApplication() : Application("carates") {}
    SettingReader reader{this, "SettingReader", "reads the setting"};
  };

  struct Figures {
    std::string label;
    double station{0.}, floor{0.}; ///< requests per second, best of the rounds
  };

  /// The rounds of every test against the server on `port`; `record` keeps the best rate of each test.
  void measure(std::uint16_t port, const std::string& name, std::size_t channels, int rounds,
      const std::function<void(const std::string&, double)>& record) {
    RateClient client(port);
    const std::vector<std::pair<const char*, std::uint16_t>> types{
        {"DOUBLE", P::dbrDouble}, {"FLOAT", P::dbrFloat}, {"STRING", P::dbrString}, {"INT", P::dbrShort}};
    auto rate = [&](double seconds) { return double(channels) / seconds; };
    for(int round = 0; round < rounds; ++round) {
      record("connect (CREATE_CHAN)", rate(client.connect(name, channels)));
      for(auto [typeName, type] : types) {
        record(std::string("async get ") + typeName + " (READ_NOTIFY)", rate(client.get(type)));
      }
      for(auto [typeName, type] : types) {
        record(std::string("async put ") + typeName + " (WRITE)", rate(client.put(type, 1.5 + round)));
      }
      record("put DOUBLE with callback (WRITE_NOTIFY)", rate(client.put(P::dbrDouble, 2.5 + round, true)));
      record("free (CLEAR_CHANNEL)", rate(client.clear()));
    }
  }

} // namespace carates

int main(int argc, char** argv) {
  using namespace carates;
  std::size_t channels = 10000;
  int rounds = 5;
  for(int k = 1; k + 1 < argc; k += 2) {
    if(std::strcmp(argv[k], "--channels") == 0)
      channels = std::stoul(argv[k + 1]);
    else if(std::strcmp(argv[k], "--rounds") == 0)
      rounds = std::stoi(argv[k + 1]);
    else {
      std::fprintf(stderr, "usage: bench_carates [--channels N] [--rounds N]\n");
      return 1;
    }
  }
  try {
    Logger::instance().setMinimumSeverity(Logger::Severity::warning);
    std::vector<Figures> figures;
    auto recordInto = [&](bool station) {
      return [&figures, station](const std::string& label, double rate) {
        auto it = std::find_if(figures.begin(), figures.end(), [&](const Figures& f) { return f.label == label; });
        if(it == figures.end()) it = figures.insert(figures.end(), Figures{label});
        double& best = station ? it->station : it->floor;
        best = std::max(best, rate);
      };
    };

    RatesApplication app;
    app.initialise();
    Cs::ServerOptions options;
    options.port = 0;
    options.caAddress = "127.0.0.1";
    options.caPort = 0;
    options.caPrefix = "carates:";
    options.applicationName = "carates";
    Cs::Server server(app.getControlSystem(), options);
    app.run();
    server.start();
    const auto name = Cs::CaChannelMap::nameOf(server.channelAccessPrefix(), "/Bench/setting");
    measure(server.channelAccessPort(), name, channels, rounds, recordInto(true));
    const double inForce = app.getControlSystem().variable("/Bench/setting").get<double>().at(0);
    server.stop();
    app.shutdown();
    {
      BareCaServer bare;
      measure(bare.port(), name, channels, rounds, recordInto(false));
    }

    std::printf("Channel Access request rates: %zu channels of %s on one circuit, pipelined, best of %d rounds\n",
        channels, name.c_str(), rounds);
    std::printf("  %-42s %14s %14s %8s\n", "requests per second", "the station", "bare loop", "ratio");
    for(auto& f : figures) {
      std::printf("  %-42s %14.0f %14.0f %8.2f\n", f.label.c_str(), f.station, f.floor,
          f.floor > 0. ? f.station / f.floor : 0.);
    }
    std::printf("  (the setting's value in force after the writes: %g)\n", inForce);
    return 0;
  }
  catch(std::exception& e) {
    std::fprintf(stderr, "bench_carates: %s\n", e.what());
    return 1;
  }
}
