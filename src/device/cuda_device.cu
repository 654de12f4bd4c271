// Device selection of pairscan-cuda: the CUDA runtime's cudaSetDevice.
#include <cuda_runtime.h>

#include "device/device.h"

namespace pairscan {

bool select_device(int32_t ordinal) { return cudaSetDevice(ordinal) == cudaSuccess; }

}  // namespace pairscan
