#include "engine/fast/kernels.h"

namespace pairscan {

std::vector<kernel_choice> supported_kernels() {
  std::vector<kernel_choice> kernels;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vpopcntdq")) {
    kernels.push_back({"avx512", pair_kernel_avx512});
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    kernels.push_back({"avx2", pair_kernel_avx2});
  }
  kernels.push_back({"portable", pair_kernel_portable});
  return kernels;
}

const kernel_choice& best_kernel() {
  static const kernel_choice best = supported_kernels().front();
  return best;
}

}  // namespace pairscan
