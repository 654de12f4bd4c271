// What an engine records of every tested pair for --out: each SNP's best
// pair and the histogram of the test's statistic, one per thread, merged
// into the sink when the scan ends.
//
// The joint test's statistic is every pair's key. The interaction test's
// needs a fit, so its records prune by the key, an upper bound:
//   - the best pair of a SNP is exact: a pair is fitted unless its key is
//     below the key threshold of both SNPs' best statistics so far (it can
//     then beat neither, whatever its fit), so only a few pairs of each SNP
//     are fitted;
//   - the histogram (lambda and the QQ table) is of a fixed sample of the
//     pairs, those whose hash of (anchor, partner) falls on a multiple of
//     sample_every, the same on every engine, thread count, part and rank;
//     each sampled pair's statistic is taken to the 4-df one of its p-value,
//     since a sparse table's test has fewer degrees of freedom.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "scan/interaction_sample.h"
#include "stats/interaction.h"

namespace pairscan {

// Pairs in the interaction test's sample of the histogram, about: enough to
// give lambda to some 0.002 (the median's standard error over n pairs is
// 1 / (2 f(m) sqrt(n)), f(m) = 0.157 the chi-square(4) density at its
// median 3.357), few enough that their fits cost a fraction of a second.
constexpr uint64_t interaction_sample_pairs = 200000;

// Every sample_every-th pair by hash is in the sample: 1 for scans of at
// most interaction_sample_pairs pairs.
uint64_t interaction_sample_every(uint64_t tested_pairs);

class pair_record {
 public:
  pair_record() = default;
  // Of a scan of `request` over the `snps` SNPs of the whole matrix of
  // `individuals`; `store` gives the tables that the interaction test fits.
  pair_record(const scan_request& request, uint64_t snps, uint64_t individuals,
              const genotype_store& store);

  // The tested pair (anchor, partner) with key `key`.
  void offer(uint64_t anchor, uint64_t partner, float key);
  // offer() of the tested pairs (anchor, first + i) with keys[i], i < count.
  void offer_run(uint64_t anchor, uint64_t first, const float* keys, uint64_t count) {
    if (test_ != scan_test::joint) {
      for (uint64_t i = 0; i < count; ++i) offer(anchor, first + i, keys[i]);
      return;
    }
    bests.offer_run(anchor, first, keys, count);
    histogram.add_run(keys, count);
  }
  // The interaction test: the tested pair (anchor, partner) fitted and
  // offered to the bests alone, not to the histogram, so that it may be
  // offered again (a lower bound of both SNPs' bests before the pairs that
  // may beat it).
  void offer_to_bests(uint64_t anchor, uint64_t partner);
  // The least key of a pair that may still be `snp`'s best: that of its
  // best statistic so far, or 0 without one.
  float key_threshold_of(uint64_t snp) const;
  // The histogram's sample: every sample_every-th pair by hash.
  uint64_t sample_every() const { return sample_every_; }
  // Into `sink`, at the end of a thread's share.
  void merge_into(tile_sink& sink) const { sink.merge_bests_and_histogram(bests, histogram); }

  best_pairs bests;
  statistic_histogram histogram;
  // Fits made, for the log.
  uint64_t fits = 0;

 private:
  scan_test test_ = scan_test::joint;
  const genotype_store* store_ = nullptr;
  uint64_t individuals_ = 0;
  uint64_t sample_every_ = 1;
  // The interaction test: per SNP, key_threshold() of its best so far (0
  // without one), kept as the bests change; and the last pair's fit.
  std::vector<float> thresholds_;
  interaction_result last_fit_;
};

}  // namespace pairscan
