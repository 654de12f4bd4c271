#include "device/device.h"

namespace pairscan {

namespace {
constexpr int32_t host_device_ordinal = 0;
}

bool select_host_device(int32_t ordinal, std::string& reason) {
  if (ordinal == host_device_ordinal) return true;
  reason = "the CPU program has one device, the host, with ordinal 0";
  return false;
}

}  // namespace pairscan
