// The compute device of a run, chosen by the CUDA_DEVICE argument.
// The CPU program has one device, the host, with ordinal 0; the CUDA program
// links an implementation that asks the CUDA runtime.
#pragma once

#include <cstdint>
#include <string>

namespace pairscan {

// Selects the device for the whole run; false, with `reason` saying why and
// which ordinals there are, if it cannot be used.
bool select_device(int32_t ordinal, std::string& reason);

}  // namespace pairscan
