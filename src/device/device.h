// The compute device of a run, chosen by the CUDA_DEVICE argument.
// The CPU program has one device, the host, with ordinal 0; the CUDA program
// links an implementation that asks the CUDA runtime.
#pragma once

#include <cstdint>

namespace pairscan {

// Selects the device for the whole run; false if it cannot be used.
bool select_device(int32_t ordinal);

}  // namespace pairscan
