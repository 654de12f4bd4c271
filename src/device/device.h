// The compute device of a run, chosen by the CUDA_DEVICE argument. Each
// program names its selector where it is assembled (its main()): the CPU
// programs have one device, the host, with ordinal 0; the CUDA programs ask
// the CUDA runtime.
#pragma once

#include <cstdint>
#include <string>

namespace pairscan {

// Each selects the device for the whole run; false, with the reason, if it
// cannot be used.
bool select_host_device(int32_t ordinal, std::string& reason);

// Defined only in the CUDA programs.
bool select_cuda_device(int32_t ordinal, std::string& reason);
// The GPUs this node has; 0 when none can be used.
int cuda_device_count();

}  // namespace pairscan
