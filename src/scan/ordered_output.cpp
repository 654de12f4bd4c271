#include "scan/ordered_output.h"

namespace pairscan {

void ordered_output::submit(uint64_t index, std::string&& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index != next_) {
    pending_.emplace(index, std::move(text));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), out_);
  ++next_;
  for (auto it = pending_.begin(); it != pending_.end() && it->first == next_;
       it = pending_.erase(it)) {
    std::fwrite(it->second.data(), 1, it->second.size(), out_);
    ++next_;
  }
}

}  // namespace pairscan
