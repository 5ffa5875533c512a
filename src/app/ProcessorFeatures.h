// The vector units of the processor, detected once for every kernel of the station (ADC and controller channels,
// vector sum), so that all of them run the same implementation level.
#pragma once

namespace ProcessorFeatures {

  /// AVX2 with fused multiply-add (every AVX2 processor has both).
  inline bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return available;
#else
    return false;
#endif
  }

  /// AVX-512 as the kernels use it: AVX512F, DQ and VL besides AVX2 and FMA. The processor's support also tells
  /// whether the operating system saves the 512-bit state.
  inline bool hasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = hasAvx2() && __builtin_cpu_supports("avx512f") != 0 &&
        __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    return available;
#else
    return false;
#endif
  }

} // namespace ProcessorFeatures
