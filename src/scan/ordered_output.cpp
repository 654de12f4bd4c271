#include "scan/ordered_output.h"

namespace pairscan {

void ordered_output::submit(uint64_t anchor_begin, uint64_t anchor_end, std::string&& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (anchor_begin != next_) {
    pending_.emplace(anchor_begin, std::make_pair(anchor_end, std::move(text)));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), out_);
  next_ = anchor_end;
  for (auto it = pending_.begin(); it != pending_.end() && it->first == next_;
       it = pending_.erase(it)) {
    std::fwrite(it->second.second.data(), 1, it->second.second.size(), out_);
    next_ = it->second.first;
  }
}

bool ordered_output::written_up_to(uint64_t anchor_end) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return next_ >= anchor_end;
}

}  // namespace pairscan
