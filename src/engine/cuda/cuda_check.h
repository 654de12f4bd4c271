// The one check of a CUDA runtime call's result, for the CUDA sources only.
#pragma once

#include <cuda_runtime.h>

#include <string>

#include "engine/cuda/pair_device.h"

namespace pairscan {

// Throws device_failure naming `what` unless `status` is success.
inline void check(cudaError_t status, const std::string& what) {
  if (status == cudaSuccess) return;
  // Clear the error where it is not sticky (a failed allocation).
  cudaGetLastError();
  if (status == cudaErrorMemoryAllocation) {
    throw device_out_of_memory("CUDA error in " + what + ": " + cudaGetErrorString(status));
  }
  throw device_failure("CUDA error in " + what + ": " + cudaGetErrorString(status));
}

}  // namespace pairscan
