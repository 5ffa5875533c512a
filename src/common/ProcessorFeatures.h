// The vector units of the processor, detected once for every kernel of the station (ADC and controller channels,
// vector sum), and the implementation levels the kernels choose from, so that all of them run the same level.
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

  /// avx2 stands for AVX2 with FMA (every AVX2 processor has both); avx512 for AVX-512 as every kernel of the
  /// station uses it (hasAvx512()). Where a kernel has no AVX-512 implementation, avx512 runs its AVX2 one.
  enum class Implementation { portable, avx2, avx512 };

  /// "portable", "avx2" or "avx512", for reports.
  inline const char* nameOf(Implementation implementation) {
    switch(implementation) {
      case Implementation::avx512:
        return "avx512";
      case Implementation::avx2:
        return "avx2";
      case Implementation::portable:
        break;
    }
    return "portable";
  }

  inline bool isAvailable(Implementation implementation) {
    switch(implementation) {
      case Implementation::portable:
        return true;
      case Implementation::avx2:
        return hasAvx2();
      case Implementation::avx512:
        return hasAvx512();
    }
    return false;
  }

  /// The fastest implementation this processor runs.
  inline Implementation bestImplementation() {
    if(hasAvx512()) return Implementation::avx512;
    return hasAvx2() ? Implementation::avx2 : Implementation::portable;
  }

} // namespace ProcessorFeatures
