// Write-answer benchmark: how long a client waits for the answer to a write over HTTP. The real station server
// (tessarel_server) runs on a scratch copy of the simulated station as configured (the simulated controller board
// paces the trigger at 10 Hz and feeds the cavity model); one client on a kept-alive connection writes each setting
// of a list with PUT /api/variables/..., one write after the other, alternating between two values the station
// takes, and times each write from sending the request to receiving the answer. The answer to a setting that
// modules decide about is sent when its decision is made (the server asks for it every 5 ms), so the time is the
// decision's latency as a client sees it. Beside it, as the baseline, a GET of the same setting.
//
// With several servers (--server given more than once, e.g. two builds of the program), each round starts every
// server in turn, alone on the machine, and the figures are printed side by side at the end, over the writes of
// all rounds.
//
// Usage: bench_write_answer [--server [LABEL=]PROGRAM]... [--station DIRECTORY] [--writes N (200)]
//                           [--rounds N (1)] [--settle S (10)] [--setting PATH=A,B]...
// --settle: the server is left alone that long after it listens (its modules take the restored settings and
// generate their tables) before the first write. --setting replaces the default list of settings.
#include "ServerProcess.h"

#include <Corvane/Cs/HttpClient.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

  using Clock = std::chrono::steady_clock;

  /// A setting written between two values that the simulated station takes, and who decides about it.
  struct Setting {
    std::string path;
    std::string first, second;
    std::string deciders;
  };

  struct Server {
    std::string label;
    std::string program;
  };

  struct Options {
    std::vector<Server> servers;
    std::string station{TESSAREL_SIM_DIR};
    unsigned writes{200};
    unsigned rounds{1};
    double settleSeconds{10};
    std::vector<Setting> settings;
  };

  std::vector<Setting> defaultSettings() {
    return {
        {"/Controller/SetPoint/amplitude", "5", "6", "decided by the table generation"},
        {"/Controller/PulseShape/flattopDuration", "400", "410", "decided by the table generation and the gain table"},
        {"/Model/simulatedDetuning", "0", "10", "decided by the cavity model between its pulses"},
        {"/Controller/FeedBack/MimoCoefficients/A11_1", "0", "0.001", "no module decides: read on apply"},
    };
  }

  /// The program's path is made absolute: the server starts in its scratch directory.
  Server parseServer(const std::string& value) {
    auto equals = value.find('=');
    auto program = value.substr(equals == std::string::npos ? 0 : equals + 1);
    return {equals == std::string::npos ? value : value.substr(0, equals), std::filesystem::absolute(program)};
  }

  Setting parseSetting(const std::string& value) {
    auto equals = value.find('=');
    auto comma = value.find(',', equals == std::string::npos ? 0 : equals);
    if(equals == std::string::npos || comma == std::string::npos) {
      throw std::invalid_argument("--setting takes PATH=A,B, not " + value);
    }
    return {value.substr(0, equals), value.substr(equals + 1, comma - equals - 1), value.substr(comma + 1),
        "given on the command line"};
  }

  Options parse(int argc, char** argv) {
    Options options;
    for(int k = 1; k < argc; ++k) {
      std::string key = argv[k];
      if(k + 1 >= argc) throw std::invalid_argument("missing value after " + key);
      std::string value = argv[++k];
      if(key == "--server")
        options.servers.push_back(parseServer(value));
      else if(key == "--station")
        options.station = value;
      else if(key == "--writes")
        options.writes = static_cast<unsigned>(std::stoul(value));
      else if(key == "--rounds")
        options.rounds = static_cast<unsigned>(std::stoul(value));
      else if(key == "--settle")
        options.settleSeconds = std::stod(value);
      else if(key == "--setting")
        options.settings.push_back(parseSetting(value));
      else
        throw std::invalid_argument("unknown option " + key);
    }
    if(options.servers.empty()) options.servers.push_back({"this build", TESSAREL_SERVER});
    if(options.settings.empty()) options.settings = defaultSettings();
    if(options.writes == 0 || options.rounds == 0) throw std::invalid_argument("writes and rounds must be positive");
    return options;
  }

  double percentile(std::vector<double> values, double p) {
    if(values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5))];
  }

  /// The times of one kind of request to one setting, with the decisions the answers gave.
  struct Timings {
    std::vector<double> milliseconds;
    std::map<std::string, unsigned> decisions; ///< "taken", "setBack", "pending", or the HTTP status otherwise

    void add(const Timings& other) {
      milliseconds.insert(milliseconds.end(), other.milliseconds.begin(), other.milliseconds.end());
      for(auto& [decision, count] : other.decisions) decisions[decision] += count;
    }
    std::string decisionsText() const {
      std::string text;
      for(auto& [decision, count] : decisions)
        text += (text.empty() ? "" : " ") + decision + " " + std::to_string(count);
      return text;
    }
  };

  std::string decisionOf(const Corvane::Cs::HttpClient::Response& response) {
    if(response.status != 200 && response.status != 202) return "HTTP " + std::to_string(response.status);
    for(const char* decision : {"taken", "setBack", "pending"}) {
      if(response.body.find("\"decision\":\"" + std::string(decision) + "\"") != std::string::npos) return decision;
    }
    return "undecided";
  }

  /// `count` requests one after the other; a PUT alternates between the setting's two values.
  Timings time(Corvane::Cs::HttpClient& client, const Setting& setting, const std::string& method, unsigned count) {
    Timings timings;
    const std::string target = "/api/variables" + setting.path;
    for(unsigned k = 0; k < count; ++k) {
      const std::string body = method == "PUT" ? (k % 2 == 0 ? setting.second : setting.first) : "";
      auto before = Clock::now();
      auto response = client.request(method, target, body, body.empty() ? "" : "application/json");
      timings.milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      ++timings.decisions[method == "PUT" ? decisionOf(response) : "HTTP " + std::to_string(response.status)];
    }
    // the setting ends at its first value, as the next server starts
    if(method == "PUT" && count % 2 == 1) client.request("PUT", target, setting.first, "application/json");
    return timings;
  }

  /// Per setting the writes' and the reads' timings.
  struct ServerTimings {
    std::vector<Timings> writes, reads;
  };

  ServerTimings measure(const Options& options, const Server& server) {
    soak::ServerProcess process(server.program, options.station, soak::Controller::asConfigured);
    const auto port = process.waitUntilListening(std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::duration<double>(options.settleSeconds));
    Corvane::Cs::HttpClient client("127.0.0.1", port, std::chrono::seconds(5));
    ServerTimings timings;
    for(auto& setting : options.settings) {
      time(client, setting, "PUT", 10); // warm-up: the connection, the module's first regeneration
      timings.writes.push_back(time(client, setting, "PUT", options.writes));
      timings.reads.push_back(time(client, setting, "GET", options.writes));
    }
    if(process.stop(std::chrono::seconds(20)) != 0) {
      std::printf("!!! %s did not stop cleanly:\n%s\n", server.label.c_str(), process.output().c_str());
    }
    return timings;
  }

  void printRound(unsigned round, const Options& options, const Server& server, const ServerTimings& timings) {
    for(std::size_t s = 0; s < options.settings.size(); ++s) {
      const auto& times = timings.writes[s].milliseconds;
      std::printf("round %u  %-12s PUT %-46s median %7.2f  p90 %7.2f  p99 %7.2f  max %7.2f ms  (%s)\n", round,
          server.label.c_str(), options.settings[s].path.c_str(), percentile(times, 0.5), percentile(times, 0.9),
          percentile(times, 0.99), percentile(times, 1.), timings.writes[s].decisionsText().c_str());
    }
    std::fflush(stdout);
  }

  void printSideBySide(const Options& options, const std::vector<ServerTimings>& total) {
    std::printf("\nAnswer latency over HTTP, %u writes (and as many reads) per setting and server in each of %u "
                "round(s), median / p99 in ms:\n",
        options.writes, options.rounds);
    std::printf("  %-52s", "");
    for(auto& server : options.servers) std::printf(" %21s", server.label.c_str());
    std::printf("\n");
    auto row = [&](const std::string& what, auto pick) {
      std::printf("  %-52s", what.c_str());
      for(auto& timings : total) {
        const auto& values = pick(timings).milliseconds;
        std::printf("      %7.2f / %7.2f", percentile(values, 0.5), percentile(values, 0.99));
      }
      std::printf("\n");
    };
    for(std::size_t s = 0; s < options.settings.size(); ++s) {
      const auto& setting = options.settings[s];
      std::printf("  %s (%s)\n", setting.path.c_str(), setting.deciders.c_str());
      row("    PUT, until the answer", [s](const ServerTimings& t) -> const Timings& { return t.writes[s]; });
      row("    GET (baseline)", [s](const ServerTimings& t) -> const Timings& { return t.reads[s]; });
      for(std::size_t k = 0; k < total.size(); ++k) {
        std::printf(
            "    answers from %s: %s\n", options.servers[k].label.c_str(), total[k].writes[s].decisionsText().c_str());
      }
    }
  }

} // namespace

int main(int argc, char** argv) {
  try {
    const auto options = parse(argc, argv);
    std::vector<ServerTimings> total(options.servers.size());
    for(auto& timings : total) {
      timings.writes.resize(options.settings.size());
      timings.reads.resize(options.settings.size());
    }
    for(unsigned round = 1; round <= options.rounds; ++round) {
      for(std::size_t k = 0; k < options.servers.size(); ++k) {
        const auto timings = measure(options, options.servers[k]);
        printRound(round, options, options.servers[k], timings);
        for(std::size_t s = 0; s < options.settings.size(); ++s) {
          total[k].writes[s].add(timings.writes[s]);
          total[k].reads[s].add(timings.reads[s]);
        }
      }
    }
    printSideBySide(options, total);
    return 0;
  }
  catch(std::exception& e) {
    std::fprintf(stderr, "bench_write_answer: %s\n", e.what());
    return 1;
  }
}
