// The best pair of every SNP over every tested pair it is in, as anchor or
// as partner, for the per-SNP table of --out. Each engine thread keeps its
// own and the report tail merges them; the result does not depend on how the
// pairs were split, since a pair is kept by a total order: the larger
// statistic, and at equal statistics the smaller other SNP.
#pragma once

#include <cstdint>
#include <vector>

namespace pairscan {

class best_pairs {
 public:
  // Nothing for a SNP that is in no tested pair.
  static constexpr uint64_t none = 0;

  best_pairs() = default;
  explicit best_pairs(uint64_t snps) : keys_(snps, none) {}

  bool empty() const { return keys_.empty(); }
  uint64_t size() const { return keys_.size(); }

  // The pair (snp, other) with a statistic of `statistic` (>= 0).
  void offer(uint64_t snp, uint64_t other, float statistic) {
    const uint64_t key = key_of(other, statistic);
    if (key > keys_[snp]) keys_[snp] = key;
  }
  // Both SNPs of a tested pair.
  void offer_pair(uint64_t anchor, uint64_t partner, float statistic) {
    offer(anchor, partner, statistic);
    offer(partner, anchor, statistic);
  }
  void merge(const best_pairs& other);

  bool has(uint64_t snp) const { return keys_[snp] != none; }
  // The keys themselves, for a merge across processes: the merge of two is
  // their element-wise maximum.
  uint64_t* keys() { return keys_.data(); }
  uint64_t partner(uint64_t snp) const;
  float statistic(uint64_t snp) const;

 private:
  // A non-negative float's bits order as the float does: the statistic in
  // the high half, and the complement of the other SNP in the low half, so
  // that the larger key is the better pair. Partners are below 2^32.
  static uint64_t key_of(uint64_t other, float statistic);

  std::vector<uint64_t> keys_;
};

}  // namespace pairscan
