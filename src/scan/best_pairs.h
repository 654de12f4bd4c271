// The best pair of every SNP over every tested pair it is in, as anchor or
// as partner, for the per-SNP table of --out. Each engine thread keeps its
// own and the report tail merges them; the result does not depend on how the
// pairs were split, since a pair is kept by a total order: the larger
// statistic, and at equal statistics the smaller other SNP.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/hd.h"

namespace pairscan {

// The key of a SNP's pair with `other` of a statistic of `statistic` (>= 0)
// on `degrees_of_freedom` (0 ... 15), the larger key the better pair: a
// non-negative float's bits order as the float does, so the statistic's
// bits (plus one, which keeps a statistic of 0 against the last SNP apart
// from no pair, 0) in the high half, then the complement of the other SNP
// (28 bits), so that the smaller one wins a tie, then the degrees of freedom
// (4 bits), which two keys of different pairs never differ in alone. Usable
// from device code, which reduces keys by their maximum.
constexpr int best_key_df_bits = 4;
constexpr uint64_t best_key_other_mask = (uint64_t{1} << 28) - 1;
static inline HD uint64_t best_pair_key(uint64_t other, float statistic, int degrees_of_freedom) {
  uint32_t bits;
  std::memcpy(&bits, &statistic, sizeof bits);
  const uint64_t df_mask = (uint64_t{1} << best_key_df_bits) - 1;
  return ((static_cast<uint64_t>(bits) + 1) << 32) |
         ((best_key_other_mask - other) << best_key_df_bits) |
         (static_cast<uint64_t>(degrees_of_freedom) & df_mask);
}

class best_pairs {
 public:
  // Nothing for a SNP that is in no tested pair.
  static constexpr uint64_t none = 0;

  best_pairs() = default;
  explicit best_pairs(uint64_t snps) : keys_(snps, none) {}

  bool empty() const { return keys_.empty(); }
  uint64_t size() const { return keys_.size(); }

  // The pair (snp, other) with a statistic of `statistic` (>= 0) on
  // `degrees_of_freedom` (0 ... 15).
  void offer(uint64_t snp, uint64_t other, float statistic, int degrees_of_freedom = 8) {
    const uint64_t key = best_pair_key(other, statistic, degrees_of_freedom);
    if (key > keys_[snp]) keys_[snp] = key;
  }
  // Both SNPs of a tested pair.
  void offer_pair(uint64_t anchor, uint64_t partner, float statistic,
                  int degrees_of_freedom = 8) {
    offer(anchor, partner, statistic, degrees_of_freedom);
    offer(partner, anchor, statistic, degrees_of_freedom);
  }
  // offer_pair() of the pairs (anchor, first + i) with statistics[i], i <
  // count, on 8 degrees of freedom: the anchor's best is kept aside while the
  // partners' are offered, since keys are kept by their maximum.
  void offer_run(uint64_t anchor, uint64_t first, const float* statistics, uint64_t count) {
    uint64_t* keys = keys_.data();
    uint64_t anchor_best = none;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t with_partner = best_pair_key(first + i, statistics[i], 8);
      anchor_best = with_partner > anchor_best ? with_partner : anchor_best;
      const uint64_t with_anchor = best_pair_key(anchor, statistics[i], 8);
      uint64_t& partner = keys[first + i];
      partner = with_anchor > partner ? with_anchor : partner;
    }
    if (anchor_best > keys[anchor]) keys[anchor] = anchor_best;
  }
  void merge(const best_pairs& other);

  bool has(uint64_t snp) const { return keys_[snp] != none; }
  // The keys themselves, for a merge across processes: the merge of two is
  // their element-wise maximum.
  uint64_t* keys() { return keys_.data(); }
  uint64_t partner(uint64_t snp) const;
  float statistic(uint64_t snp) const;
  // The degrees of freedom of the best pair's test (the interaction test's
  // fall with the empty cells of its table).
  int degrees_of_freedom(uint64_t snp) const;

  // SNPs a best_pairs can name: the other SNP takes 28 bits of a key.
  static constexpr uint64_t most_snps = best_key_other_mask + 1;

 private:
  std::vector<uint64_t> keys_;
};

}  // namespace pairscan
