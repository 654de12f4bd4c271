#include "scan/threads.h"

#include <algorithm>
#include <limits>

namespace pairscan {

thread_choice choose_scan_threads(uint64_t requested, uint64_t hardware_threads,
                                  uint64_t anchors) {
  const uint64_t request = std::max<uint64_t>(requested, 1);
  const uint64_t hardware_cap = threads_per_hardware_thread * std::max<uint64_t>(hardware_threads, 1);
  const uint64_t int_cap = static_cast<uint64_t>(std::numeric_limits<int>::max());
  const uint64_t threads =
      std::max<uint64_t>(1, std::min({request, hardware_cap, anchors, int_cap}));
  thread_choice choice;
  choice.threads = static_cast<int>(threads);
  choice.cut_to_hardware = request > hardware_cap;
  return choice;
}

}  // namespace pairscan
