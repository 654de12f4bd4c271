// Device selection of the CUDA programs: the CUDA runtime's cudaSetDevice.
#include <cuda_runtime.h>

#include "device/device.h"

namespace pairscan {

bool select_cuda_device(int32_t ordinal, std::string& reason) {
  const cudaError_t status = cudaSetDevice(ordinal);
  if (status == cudaSuccess) return true;
  reason = cudaGetErrorString(status);
  return false;
}

int cuda_device_count() {
  int count = 0;
  return cudaGetDeviceCount(&count) == cudaSuccess ? count : 0;
}

}  // namespace pairscan
