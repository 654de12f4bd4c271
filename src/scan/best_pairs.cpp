#include "scan/best_pairs.h"

#include <cstring>

namespace pairscan {

namespace {
constexpr int df_bits = best_key_df_bits;
constexpr uint64_t df_mask = (uint64_t{1} << df_bits) - 1;
constexpr uint64_t other_mask = best_key_other_mask;
}  // namespace

void best_pairs::merge(const best_pairs& other) {
  if (keys_.empty()) {
    keys_ = other.keys_;
    return;
  }
  for (uint64_t snp = 0; snp < keys_.size() && snp < other.keys_.size(); ++snp) {
    if (other.keys_[snp] > keys_[snp]) keys_[snp] = other.keys_[snp];
  }
}

uint64_t best_pairs::partner(uint64_t snp) const {
  return other_mask - ((keys_[snp] >> df_bits) & other_mask);
}

int best_pairs::degrees_of_freedom(uint64_t snp) const {
  return static_cast<int>(keys_[snp] & df_mask);
}

float best_pairs::statistic(uint64_t snp) const {
  const uint32_t bits = static_cast<uint32_t>((keys_[snp] >> 32) - 1);
  float statistic;
  std::memcpy(&statistic, &bits, sizeof statistic);
  return statistic;
}

}  // namespace pairscan
