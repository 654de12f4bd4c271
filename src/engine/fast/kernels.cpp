#include "engine/fast/kernels.h"

#include <cmath>

namespace pairscan {

double prefilter_for(float threshold, uint64_t max_grand_total) {
  // D = A * rb - B * ra is an exact integer in double below 2^26.
  constexpr uint64_t exact_grand_total = uint64_t{1} << 26;
  if (!(threshold > 0.0f) || max_grand_total >= exact_grand_total) return 0.0;
  if (std::isinf(threshold)) return HUGE_VAL;
  const double u = std::ldexp(1.0, -24);
  const double n = static_cast<double>(max_grand_total);
  const double prefilter =
      (threshold - 64.0 * u * n) / (1.0 + 64.0 * u) * (1.0 - std::ldexp(1.0, -9));
  return prefilter > 0.0 ? prefilter : 0.0;
}

double interaction_prefilter_for(float threshold, uint64_t individuals) {
  constexpr uint64_t exact_grand_total = uint64_t{1} << 26;
  if (!(threshold > 0.0f) || individuals >= exact_grand_total) return 0.0;
  if (std::isinf(threshold)) return HUGE_VAL;
  const double n = static_cast<double>(individuals);
  const double rounding = 1e-12 * (n > 1.0 ? n * std::log(n) : 0.0);
  const double prefilter = (threshold * (1.0 - std::ldexp(1.0, -22)) - rounding) /
                           (2.0 * (1.0 + std::ldexp(1.0, -9)));
  return prefilter > 0.0 ? prefilter : 0.0;
}

std::vector<kernel_choice> supported_kernels() {
  std::vector<kernel_choice> kernels;
#if defined(PAIRSCAN_X86_KERNELS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vpopcntdq")) {
    kernels.push_back({"avx512", pair_kernel_avx512, counting_sweep_avx512});
  }
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("popcnt")) {
    kernels.push_back({"avx512bw", pair_kernel_avx512bw, counting_sweep_avx512bw});
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    kernels.push_back({"avx2", pair_kernel_avx2, counting_sweep_avx2});
  }
#endif
#if defined(PAIRSCAN_NEON_KERNEL)
  kernels.push_back({"neon", pair_kernel_neon, counting_sweep_neon});
#endif
  kernels.push_back({"portable", pair_kernel_portable, counting_sweep_portable});
  return kernels;
}

const kernel_choice& best_kernel() {
  static const kernel_choice best = supported_kernels().front();
  return best;
}

}  // namespace pairscan
