// The encoding of one ADC trace (16384 floats) into the DBR structure a monitor update carries:
// DBR_TIME_FLOAT (the native type: a byte swap only), DBR_TIME_DOUBLE (converted element by
// element) and DBR_TIME_SHORT (rounded and held to the range), beside a plain copy of the same
// bytes. Bytes per second are those of the trace.
//
// Usage: bench_caencode [Google Benchmark options]
#include <Corvane/Cs/ca/CaDbr.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane;
using namespace Corvane::Cs;

namespace {

  constexpr std::uint32_t traceLength = 16384;

  SharedValue traceValue() {
    auto value = std::make_shared<ControlSystemValue<float>>();
    value->data.resize(traceLength);
    for(std::uint32_t i = 0; i < traceLength; ++i) value->data[i] = 0.25F * static_cast<float>(i % 1000) - 40.F;
    value->version = VersionNumber();
    return SharedValue(std::shared_ptr<const ControlSystemValue<float>>(value));
  }

  CaChannel traceChannel() {
    CaChannel channel;
    channel.name = "bench:trace";
    channel.nativeType = CaProtocol::dbrFloat;
    channel.nativeCount = traceLength;
    channel.units = "MV/m";
    channel.precision = 3;
    return channel;
  }

  void encodeTrace(benchmark::State& state, CaProtocol::Base base) {
    const auto channel = traceChannel();
    const auto value = traceValue();
    const auto type = static_cast<std::uint16_t>(CaProtocol::time * 7 + base);
    for(auto _ : state) {
      // a new payload each time, as every update of a monitor gets
      std::string payload;
      CaDbr::encode(payload, channel, value, type, 0);
      benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * traceLength * sizeof(float));
  }

  void BM_EncodeTimeFloat(benchmark::State& state) { encodeTrace(state, CaProtocol::dbrFloat); }
  void BM_EncodeTimeDouble(benchmark::State& state) { encodeTrace(state, CaProtocol::dbrDouble); }
  void BM_EncodeTimeShort(benchmark::State& state) { encodeTrace(state, CaProtocol::dbrShort); }

  void BM_CopyTrace(benchmark::State& state) {
    const auto value = traceValue();
    const auto& data = value.get<float>()->data;
    for(auto _ : state) {
      std::string payload;
      payload.resize(data.size() * sizeof(float) + 16);
      std::memcpy(payload.data() + 16, data.data(), data.size() * sizeof(float));
      benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * traceLength * sizeof(float));
  }

} // namespace

BENCHMARK(BM_CopyTrace);
BENCHMARK(BM_EncodeTimeFloat);
BENCHMARK(BM_EncodeTimeDouble);
BENCHMARK(BM_EncodeTimeShort);
