// Device selection of pairscan-cuda: the CUDA runtime's cudaSetDevice.
#include <cuda_runtime.h>

#include "device/device.h"

namespace pairscan {

bool select_device(int32_t ordinal, std::string& reason) {
  const cudaError_t status = cudaSetDevice(ordinal);
  if (status == cudaSuccess) return true;
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess) devices = 0;
  reason = std::string(cudaGetErrorString(status)) + "; this machine has " +
           std::to_string(devices) + " usable CUDA device" + (devices == 1 ? "" : "s") +
           (devices > 0 ? ", ordinals 0 to " + std::to_string(devices - 1) : std::string());
  return false;
}

}  // namespace pairscan
