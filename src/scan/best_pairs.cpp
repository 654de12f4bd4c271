#include "scan/best_pairs.h"

#include <cstring>

namespace pairscan {

namespace {
constexpr uint64_t low_half = 0xffffffffULL;
}

uint64_t best_pairs::key_of(uint64_t other, float statistic) {
  uint32_t bits;
  std::memcpy(&bits, &statistic, sizeof bits);
  // +1 keeps a statistic of 0 against SNP 2^32 - 1 apart from `none`.
  return ((static_cast<uint64_t>(bits) + 1) << 32) | (low_half - other);
}

void best_pairs::merge(const best_pairs& other) {
  if (keys_.empty()) {
    keys_ = other.keys_;
    return;
  }
  for (uint64_t snp = 0; snp < keys_.size() && snp < other.keys_.size(); ++snp) {
    if (other.keys_[snp] > keys_[snp]) keys_[snp] = other.keys_[snp];
  }
}

uint64_t best_pairs::partner(uint64_t snp) const { return low_half - (keys_[snp] & low_half); }

float best_pairs::statistic(uint64_t snp) const {
  const uint32_t bits = static_cast<uint32_t>((keys_[snp] >> 32) - 1);
  float statistic;
  std::memcpy(&statistic, &bits, sizeof statistic);
  return statistic;
}

}  // namespace pairscan
