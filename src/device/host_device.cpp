#include "device/device.h"

namespace pairscan {

namespace {
constexpr int32_t host_device_ordinal = 0;
}

bool select_device(int32_t ordinal) { return ordinal == host_device_ordinal; }

}  // namespace pairscan
