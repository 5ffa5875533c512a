/*
 * Runs benchmark steps against a PulseDriver and the control system, and finds the highest trigger
 * rate the station sustains. Each step snapshots every variable's update count and marks the
 * optional client fleet. It then runs the driver, evaluates the fleet against the run's trigger
 * stamps, and derives the published bytes per pulse from the change in update counts. searchRate
 * always starts with the facility step. It then runs either one fixed-rate step, or a climb
 * through a fixed ladder of rates followed by up to four bisection steps between the highest held
 * and lowest failed rate. Every step is printed as one row under printStepHeader's columns.
 */
#include "RateSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace stationbench {

  namespace {

    // Snapshot keyed by path; publishedBytes looks each current variable up with at(), so the set
    // of variables must not grow between the two calls.
    std::map<std::string, std::uint64_t> updateCounts(Corvane::ControlSystem& cs) {
      std::map<std::string, std::uint64_t> counts;
      for(auto& [path, variable] : cs.variables()) counts[path] = variable->updateCount();
      return counts;
    }

    /// Bytes of every published numeric variable, summed over the updates since `before`.
    std::uint64_t publishedBytes(Corvane::ControlSystem& cs, const std::map<std::string, std::uint64_t>& before) {
      std::uint64_t bytes = 0;
      for(auto& [path, variable] : cs.variables()) {
        if(!Corvane::isNumeric(variable->type())) continue;
        // The element size comes from sizeof of a sample of the variable's type. For example, 100
        // updates of a 2048-element variable with 4-byte elements add 100 × 2048 × 4 = 819200
        // bytes.
        auto size = Corvane::callForType(variable->type(), [](auto sample) { return sizeof(sample); });
        bytes += (variable->updateCount() - before.at(path)) * variable->nElements() * size;
      }
      return bytes;
    }

    StepResult runStep(
        PulseDriver& driver, Corvane::ControlSystem& cs, double rate, std::size_t pulses, CaClientFleet* fleet) {
      StepResult step;
      auto before = updateCounts(cs);
      // The fleet is marked before the run and evaluated only after it, against the stamps of this
      // run's own triggers.
      if(fleet) fleet->mark();
      step.run = driver.run(rate, pulses);
      if(fleet) step.clients = fleet->evaluate(driver.stampsOf(step.run));
      // Integer division: 1000000 bytes over 300 pulses gives 3333.
      step.bytesPerPulse = publishedBytes(cs, before) / pulses;
      return step;
    }

  } // namespace

  StepResult runFacilityStep(
      PulseDriver& driver, Corvane::ControlSystem& cs, double secondsPerStep, CaClientFleet* fleet) {
    // The facility step lasts twice as long as a search step; secondsPerStep 5 gives 10 × 5 × 2 =
    // 100 triggers.
    auto step = runStep(driver, cs, facilityRate, std::size_t(facilityRate * secondsPerStep * 2), fleet);
    printStep("10 Hz", step);
    return step;
  }

  void printStepHeader(bool withClients) {
    // Widths match printStep's formats column by column; the system CPU column and the optional
    // client columns follow the main block in the same order printStep writes them.
    std::printf("%-22s %8s %8s %13s %6s %5s %8s %8s %8s %8s %9s %8s %9s", "run", "rate/Hz", "sent/Hz", "complete",
        "lost", "DLC", "ch med", "ch p99", "vs med", "vs p99", "cpu ms/p", "MB copy", "minflt/p");
    std::printf(" %8s", "sys ms/p");
    if(withClients) std::printf(" %9s %9s %8s %8s %8s", "CA vs mis", "CA tr mis", "CA med", "CA p99", "CA MB/s");
    std::printf("\n");
  }

  void printStep(const char* label, const StepResult& step) {
    const auto& r = step.run;
    // Completion is shown as "complete/triggers" across 13 characters; CPU seconds are shown as
    // milliseconds and copied bytes as MB.
    std::printf("%-22s %8.1f %8.1f %6zu/%-6zu %6llu %5llu %8.2f %8.2f %8.2f %8.2f %9.2f %8.1f %9.1f", label, r.rate,
        r.achievedRate, r.complete, r.triggers, (unsigned long long)r.lostTransfers,
        (unsigned long long)r.triggersWithLoss, r.channelLatency.median, r.channelLatency.p99,
        r.vectorSumLatency.median, r.vectorSumLatency.p99, 1e3 * r.cpuSecondsPerPulse,
        double(r.bytesCopiedPerPulse) / 1e6, r.minorFaultsPerPulse);
    std::printf(" %8.2f", 1e3 * r.systemCpuSecondsPerPulse);
    if(step.clients) {
      const auto& c = *step.clients;
      std::printf(" %9llu %9llu %8.2f %8.2f %8.1f", (unsigned long long)c.missedVectorSums,
          (unsigned long long)c.missedTraces, c.vectorSumLatency.median, c.vectorSumLatency.p99,
          r.wallSeconds > 0. ? double(c.bytes) / 1e6 / r.wallSeconds : 0.);
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  SearchResult searchRate(
      PulseDriver& driver, Corvane::ControlSystem& cs, double secondsPerStep, double fixedRate, CaClientFleet* fleet) {
    SearchResult search;
    auto step = [&](double rate) {
      // At least 50 pulses per step: with 1 s per step, 25 Hz gets 50 and 400 Hz gets 400.
      auto pulses = std::max<std::size_t>(50, std::size_t(rate * secondsPerStep));
      auto result = runStep(driver, cs, rate, pulses, fleet);
      printStep(("step " + std::to_string(int(rate)) + " Hz").c_str(), result);
      // A rate that is stepped twice keeps only its last result.
      search.steps[rate] = result;
      return result;
    };
    search.facility = runFacilityStep(driver, cs, secondsPerStep, fleet);
    search.steps[facilityRate] = search.facility;
    search.best = search.facility;
    // When the facility step fails, bad becomes 10. The ladder then stops before its first rate,
    // and the bisection is skipped because good stays 0.
    const bool facilityHeld = search.facility.sustained();
    search.good = facilityHeld ? facilityRate : 0.;
    search.bad = facilityHeld ? 0. : facilityRate;
    // With a fixed rate, good, bad and best describe only that step, and best is set whether or
    // not it held.
    if(fixedRate > 0.) {
      auto result = step(fixedRate);
      search.best = result;
      search.good = result.sustained() ? fixedRate : 0.;
      search.bad = result.sustained() ? 0. : fixedRate;
      return search;
    }
    // raise the rate until data is lost, then narrow the limit down
    for(double rate : {25., 50., 100., 150., 200., 300., 400., 600., 800., 1200., 1600.}) {
      if(search.bad > 0.) break;
      auto result = step(rate);
      if(!result.sustained()) {
        search.bad = rate;
        break;
      }
      search.good = rate;
      search.best = result;
    }
    // Bisection between the limits. With good 400 and bad 600 it tries 500, then 450 or 550, and
    // so on. After four steps the gap is at most an eighth of 200, plus rounding.
    for(int k = 0; k < 4 && search.bad > 0. && search.good > 0.; ++k) {
      double rate = std::round((search.good + search.bad) / 2.);
      auto result = step(rate);
      if(result.sustained()) {
        search.good = rate;
        search.best = result;
      } else {
        search.bad = rate;
      }
    }
    return search;
  }

} // namespace stationbench
