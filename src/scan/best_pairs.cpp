#include "scan/best_pairs.h"

#include <cstring>

namespace pairscan {

namespace {
constexpr int df_bits = 4;
constexpr uint64_t df_mask = (uint64_t{1} << df_bits) - 1;
constexpr uint64_t other_mask = best_pairs::most_snps - 1;
}  // namespace

uint64_t best_pairs::key_of(uint64_t other, float statistic, int degrees_of_freedom) {
  uint32_t bits;
  std::memcpy(&bits, &statistic, sizeof bits);
  // +1 keeps a statistic of 0 against the last SNP apart from `none`.
  return ((static_cast<uint64_t>(bits) + 1) << 32) | ((other_mask - other) << df_bits) |
         (static_cast<uint64_t>(degrees_of_freedom) & df_mask);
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
