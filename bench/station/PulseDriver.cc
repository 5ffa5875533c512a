/*
 * Drives pulses through the application and times what comes out. run() sets the trigger variable
 * at a given rate, each time with a new version; the version, its stamp and the trigger time are
 * stored under the pulse's index before that index is published. Listeners on the watched channel
 * outputs and vector-sum variables map the version they see back to its pulse through pulseOf()
 * and record the arrivals and the latest arrival time. run() then waits up to the drain time for
 * completion and reports CPU time, faults, copies, losses and latency percentiles.
 */
#include "PulseDriver.h"

#include <Corvane/ControlSystem.h>
#include <Corvane/detail/Scheduler.h>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

namespace stationbench {

  namespace {

    using Clock = std::chrono::steady_clock;

    std::int64_t nowNs() {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }

    // Raises target to value when value is larger. A failed compare_exchange reloads current, and
    // the loop ends once current is at least value: target 100 with value 150 becomes 150, but if
    // 170 is stored first the loop sees 170 and stops.
    void atomicMax(std::atomic<std::int64_t>& target, std::int64_t value) {
      auto current = target.load(std::memory_order_relaxed);
      while(current < value && !target.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
      }
    }

    const std::string triggerPath = "/Server/triggerNumber";
    const std::string lossPath = "/Server/DataLossCounter/triggersWithDataLoss";

  } // namespace

  // User plus system time of all the process's threads.
  double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }

  double processSystemCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
  }

  std::uint64_t processMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_minflt);
  }

  // One Watch per watched variable, held through unique_ptr so that the address the listener
  // captures stays fixed as _watches grows. arrivals counts every matched update, and counted says
  // whether a channel output still takes part in completion.
  struct PulseDriver::Watch {
    Corvane::ControlSystemVariable* variable{nullptr};
    bool isVectorSum{false};
    std::atomic<bool> counted{true};
    std::atomic<std::uint64_t> arrivals{0};
    std::function<std::uint64_t()> latestVersion;
  };

  PulseDriver::PulseDriver(Corvane::Application& app, std::vector<std::string> channelOutputs, std::size_t maxPulses)
  : _app(app), _pulses(std::make_unique<Pulse[]>(maxPulses)),
    _versions(std::make_unique<std::atomic<std::uint64_t>[]>(maxPulses)), _stamps(maxPulses), _maxPulses(maxPulses) {
    auto& cs = app.getControlSystem();
    auto add = [&](const std::string& path, bool isVectorSum) {
      auto watch = std::make_unique<Watch>();
      watch->variable = &cs.variable(path);
      watch->isVectorSum = isVectorSum;
      auto* variable = watch->variable;
      // The version of the variable's newest value, or 0 when it holds none.
      watch->latestVersion = [variable] {
        auto value = variable->latestValue();
        return value ? value.visit([](const auto& held) { return held.version.value(); }) : std::uint64_t{0};
      };
      variable->setListener([this, w = watch.get()] { arrived(*w, w->latestVersion()); });
      _watches.push_back(std::move(watch));
    };
    for(auto& path : channelOutputs) add(path, false);
    _expectedChannelArrivals = std::uint32_t(channelOutputs.size());
    // Each vector-sum variable added raises the expected count, so 0, 1 or 2 of them must arrive
    // per pulse.
    for(auto path : {"/ForwardVectorSum/I", "/ForwardVectorSum/Q"}) {
      // the output vector correction reads the sum: without the module it is an operator variable
      if(cs.has(path) && !cs.variable(path).isFedByControlSystem()) {
        add(path, true);
        ++_expectedVectorSumArrivals;
      }
    }
  }

  PulseDriver::~PulseDriver() {
    // Removes the listeners so that none calls arrived() after the driver is gone.
    for(auto& watch : _watches) watch->variable->setListener({});
  }

  long PulseDriver::pulseOf(std::uint64_t version) const {
    // versions grow with the pulse index: binary search over the published ones
    std::size_t lo = 0, hi = _published.load(std::memory_order_acquire);
    while(lo < hi) {
      auto mid = (lo + hi) / 2;
      auto v = _versions[mid].load(std::memory_order_relaxed);
      if(v == version) return long(mid);
      if(v < version) lo = mid + 1;
      else hi = mid;
    }
    return -1;
  }

  void PulseDriver::arrived(const Watch& watch, std::uint64_t version) {
    auto index = pulseOf(version);
    if(index < 0) return;
    auto& pulse = _pulses[std::size_t(index)];
    const_cast<Watch&>(watch).arrivals.fetch_add(1, std::memory_order_relaxed);
    if(watch.isVectorSum) {
      // Keeps the latest time, so vectorSumDone ends as the arrival of the last vector-sum
      // variable. The release increment makes that time visible to a reader that loads the count
      // with acquire order.
      atomicMax(pulse.vectorSumDone, nowNs());
      pulse.vectorSumArrivals.fetch_add(1, std::memory_order_release);
    }
    else if(watch.counted.load(std::memory_order_relaxed)) {
      atomicMax(pulse.channelsDone, nowNs());
      pulse.channelArrivals.fetch_add(1, std::memory_order_release);
    }
  }

  bool PulseDriver::isComplete(std::size_t pulse) const {
    // Counts arrivals, not distinct variables, and accepts any count at or above the expected one.
    return _pulses[pulse].channelArrivals.load(std::memory_order_acquire) >= _expectedChannelArrivals.load() &&
        _pulses[pulse].vectorSumArrivals.load(std::memory_order_acquire) >= _expectedVectorSumArrivals;
  }

  void PulseDriver::keepOnlyRegularOutputs() {
    std::uint32_t expected = 0;
    for(auto& watch : _watches) {
      if(watch->isVectorSum) continue;
      // one late or lost pulse does not make an output irregular
      bool regular = 2 * watch->arrivals.load() >= _sent;
      watch->counted = regular;
      if(regular) ++expected;
    }
    _expectedChannelArrivals = expected;
  }

  // The stamps of the run's pulses in trigger order, in nanoseconds since the epoch of the
  // versions' clock.
  std::vector<std::int64_t> PulseDriver::stampsOf(const RunResult& run) const {
    return {_stamps.begin() + std::ptrdiff_t(run.firstPulse),
        _stamps.begin() + std::ptrdiff_t(run.firstPulse + run.triggers)};
  }

  std::size_t PulseDriver::watchedChannelOutputs() const { return _expectedChannelArrivals.load(); }

  RunResult PulseDriver::run(double rate, std::size_t pulses, std::chrono::milliseconds drain) {
    // Checked before any trigger, because the per-pulse arrays were sized once for maxPulses.
    if(_sent + pulses > _maxPulses) throw std::logic_error("PulseDriver: more pulses than reserved");
    auto& cs = _app.getControlSystem();
    auto& trigger = cs.variable(triggerPath);
    auto lossCount = [&]() -> std::uint64_t {
      if(!cs.has(lossPath)) return 0;
      auto values = cs.variable(lossPath).get<std::uint64_t>();
      return values.empty() ? 0 : values.front();
    };

    RunResult result;
    result.rate = rate;
    // Baselines taken before the first trigger; the result reports differences from them.
    const auto lostBefore = _app.scheduler().lostTransfers.load();
    const auto lossBefore = lossCount();
    const auto copiedBefore = Corvane::detail::bytesCopied().load();
    const double cpuBefore = processCpuSeconds();
    const double systemCpuBefore = processSystemCpuSeconds();
    const auto faultsBefore = processMinorFaults();
    const std::size_t first = _sent;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1. / rate));

    const auto start = Clock::now();
    for(std::size_t k = 0; k < pulses; ++k) {
      // Each trigger is due at start + k*period, so one late wake-up does not shift the later
      // ones.
      std::this_thread::sleep_until(start + k * period);
      const std::size_t index = _sent;
      Corvane::VersionNumber version;
      // The version, stamp and trigger time are stored before _published is raised and the trigger
      // is set, so a listener woken by this trigger already finds its pulse.
      _versions[index].store(version.value(), std::memory_order_relaxed);
      _stamps[index] =
          std::chrono::duration_cast<std::chrono::nanoseconds>(version.getTime().time_since_epoch()).count();
      _pulses[index].triggered.store(nowNs(), std::memory_order_relaxed);
      _published.store(index + 1, std::memory_order_release);
      trigger.set(std::vector<std::int64_t>{++_trigger}, version);
      ++_sent;
    }
    const auto lastTrigger = Clock::now();
    // Counts the intervals between the first and last trigger: 101 pulses over 1 s give 100 per
    // second. A single pulse reports the requested rate.
    result.achievedRate = pulses > 1 ? double(pulses - 1) / std::chrono::duration<double>(lastTrigger - start).count()
                                     : rate;
    const auto deadline = lastTrigger + drain;
    auto allComplete = [&] {
      for(std::size_t p = first; p < _sent; ++p)
        if(!isComplete(p)) return false;
      return true;
    };
    while(!allComplete() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    result.firstPulse = first;
    result.triggers = pulses;
    result.cpuSecondsPerPulse = (processCpuSeconds() - cpuBefore) / double(pulses);
    result.systemCpuSecondsPerPulse = (processSystemCpuSeconds() - systemCpuBefore) / double(pulses);
    result.minorFaultsPerPulse = double(processMinorFaults() - faultsBefore) / double(pulses);
    result.lostTransfers = _app.scheduler().lostTransfers.load() - lostBefore;
    // Integer division, so the bytes per pulse are rounded down.
    result.bytesCopiedPerPulse = (Corvane::detail::bytesCopied().load() - copiedBefore) / pulses;
    // the counter publishes on the next trigger: give it a moment
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result.triggersWithLoss = lossCount() - lossBefore;

    std::vector<double> channel, vectorSum;
    for(std::size_t p = first; p < _sent; ++p) {
      // Latencies come from complete pulses only, in milliseconds from the trigger to the last
      // expected arrival.
      if(!isComplete(p)) continue;
      ++result.complete;
      const auto t0 = _pulses[p].triggered.load();
      if(_expectedChannelArrivals > 0) channel.push_back(1e-6 * double(_pulses[p].channelsDone.load() - t0));
      if(_expectedVectorSumArrivals > 0) vectorSum.push_back(1e-6 * double(_pulses[p].vectorSumDone.load() - t0));
    }
    result.channelLatency = Percentiles::of(channel);
    result.vectorSumLatency = Percentiles::of(vectorSum);
    return result;
  }

  // Takes the values by copy, so sorting leaves the caller's vector as it was; with no values the
  // defaults are returned.
  Percentiles Percentiles::of(std::vector<double> values) {
    Percentiles p;
    if(values.empty()) return p;
    std::sort(values.begin(), values.end());
    // Uses index floor(q*n), clamped to the last index: with 10 values the median is the sixth
    // smallest and p99 falls on index 9, the largest.
    auto at = [&](double q) { return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))]; };
    p.median = at(0.5);
    p.p99 = at(0.99);
    p.maximum = values.back();
    return p;
  }

} // namespace stationbench
