#include "engine/fast/fast_engine.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "genotype/genotype_planes.h"
#include "scan/pair_geometry.h"
#include "stats/contingency.h"

namespace pairscan {

namespace {

// Partner blocks are taken a tile at a time, and a tile serves a whole block
// of anchors before the next is read: half a megabyte of planes stays in
// each core's L2 cache while its anchors go over it.
constexpr uint64_t tile_target_bytes = uint64_t{512} << 10;
// Anchors per unit of work: enough that a tile read from memory serves many
// anchors, few enough that the blocks spread evenly over the threads and the
// ordered output holds little.
constexpr uint64_t anchors_per_block = 32;

class fast_engine final : public pair_engine {
 public:
  fast_engine(pair_kernel kernel, int threads) : kernel_(kernel), threads_(threads) {}

  bool allocate(const matrix_shape& shape) override {
    planes_ = genotype_planes::try_make(shape);
    return planes_ != nullptr;
  }
  genotype_sink& sink() override { return *planes_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return planes_->snp_counts(snp); }
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    interaction_table table;
    planes_->joint_counts(first_snp, second_snp, table.counts);
    return table;
  }
  scan_status scan(report_tail& report) override;

 private:
  pair_kernel kernel_;
  int threads_;
  std::unique_ptr<genotype_planes> planes_;
};

// Appends the partners of one kernel call whose statistic reaches the
// threshold; lanes outside [first_partner(anchor), snps) are not pairs of
// the anchor.
void collect_candidates(const float* statistics, uint64_t anchor, uint64_t block_begin,
                        uint64_t block_end, uint64_t snps, float threshold,
                        std::vector<candidate>& candidates) {
  const uint64_t lane_count = (block_end - block_begin) * snp_lanes;
  const uint64_t lane0 = block_begin * snp_lanes;
  const uint64_t first = first_partner(anchor);
  for (uint64_t i = 0; i < lane_count; ++i) {
    if (statistics[i] >= threshold) {
      const uint64_t partner = lane0 + i;
      if (partner >= first && partner < snps) {
        candidates.push_back({anchor, partner, statistics[i]});
      }
    }
  }
}

// Offers every pair of one kernel call (all exact) to `bests` and
// `histogram`.
void offer_bests(const float* statistics, uint64_t anchor, uint64_t block_begin,
                 uint64_t block_end, uint64_t snps, best_pairs& bests,
                 statistic_histogram& histogram) {
  const uint64_t lane0 = block_begin * snp_lanes;
  const uint64_t begin = std::max(first_partner(anchor), lane0);
  const uint64_t end = std::min(block_end * snp_lanes, snps);
  for (uint64_t partner = begin; partner < end; ++partner) {
    bests.offer_pair(anchor, partner, statistics[partner - lane0]);
    histogram.add(statistics[partner - lane0]);
  }
}

scan_status fast_engine::scan(report_tail& report) {
  const planes_view& v = planes_->view();
  const uint64_t snps = v.snps;
  const uint64_t anchors = anchor_count(snps);
  if (anchors == 0) return scan_status::success();
  // The per-SNP bests need every statistic exact: no prefilter then.
  const bool track_bests = report.wants_bests();
  const uint64_t max_grand_total = planes_->shape().individuals + 2 * joint_cells;
  const uint64_t block_bytes = v.block_words * sizeof(uint64_t);
  const uint64_t tile_blocks = std::max<uint64_t>(1, tile_target_bytes / block_bytes);
  const uint64_t anchor_blocks = (anchors + anchors_per_block - 1) / anchors_per_block;
  const int threads = threads_ > 0 ? threads_ : omp_get_max_threads();

  // No exception may leave a thread's share of the loop: a thread that runs
  // out of memory says so here and every thread stops taking work.
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel num_threads(threads)
  {
    std::vector<float> statistics;
    std::vector<candidate> candidates;
    best_pairs bests;
    statistic_histogram histogram;
    try {
      statistics.resize(tile_blocks * snp_lanes);
      if (track_bests) {
        bests = best_pairs(snps);
        histogram = statistic_histogram(true);
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
#pragma omp for schedule(dynamic, 1)
    for (uint64_t anchor_block = 0; anchor_block < anchor_blocks; ++anchor_block) {
      if (out_of_memory.load(std::memory_order_relaxed)) continue;
      const uint64_t anchor_begin = anchor_block * anchors_per_block;
      const uint64_t anchor_end = std::min(anchor_begin + anchors_per_block, anchors);
      const uint64_t first_block = first_partner(anchor_begin) / snp_lanes;
      // Read for each block: with --top the threshold rises as the scan goes.
      const float threshold = report.threshold();
      const double prefilter = track_bests ? 0.0 : prefilter_for(threshold, max_grand_total);
      try {
        candidates.clear();
        for (uint64_t tile = first_block; tile < v.blocks; tile += tile_blocks) {
          const uint64_t tile_end = std::min(tile + tile_blocks, v.blocks);
          for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
            const uint64_t begin = std::max(tile, first_partner(anchor) / snp_lanes);
            if (begin >= tile_end) continue;
            kernel_(v, anchor, begin, tile_end, prefilter, statistics.data());
            collect_candidates(statistics.data(), anchor, begin, tile_end, snps, threshold,
                               candidates);
            if (track_bests) {
              offer_bests(statistics.data(), anchor, begin, tile_end, snps, bests, histogram);
            }
          }
        }
        report.submit(anchor_begin, anchor_end, candidates);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
    if (track_bests && !out_of_memory) report.merge_bests(bests, histogram);
  }
  if (out_of_memory) return scan_status::memory_ran_out();
  return scan_status::success();
}

}  // namespace

std::unique_ptr<pair_engine> make_fast_engine() {
  return std::make_unique<fast_engine>(best_kernel().kernel, 0);
}

std::unique_ptr<pair_engine> make_fast_engine(pair_kernel kernel, int threads) {
  return std::make_unique<fast_engine>(kernel, threads);
}

}  // namespace pairscan
