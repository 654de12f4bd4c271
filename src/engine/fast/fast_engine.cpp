#include "engine/fast/fast_engine.h"

#include <omp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/fast/genotype_planes.h"
#include "scan/ordered_output.h"
#include "scan/progress.h"
#include "scan/selection.h"
#include "stats/contingency.h"

namespace pairscan {

namespace {

// Partner blocks are taken a tile at a time, and a tile serves a whole block
// of anchors before the next is read: half a megabyte of planes stays in
// each core's L2 cache while its anchors go over it.
constexpr uint64_t tile_target_bytes = uint64_t{512} << 10;
constexpr uint64_t anchors_per_block = 32;

class bit_plane_engine final : public pair_engine {
 public:
  bit_plane_engine(pair_kernel kernel, int threads) : kernel_(kernel), threads_(threads) {}

  bool allocate(const matrix_shape& shape) override {
    planes_ = genotype_planes::try_make(shape);
    return planes_ != nullptr;
  }
  genotype_sink& sink() override { return *planes_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return planes_->snp_counts(snp); }
  void scan(const scan_request& request, std::FILE* out) override;

 private:
  pair_kernel kernel_;
  int threads_;
  std::unique_ptr<genotype_planes> planes_;
};

// Appends the partners of one kernel call whose statistic reaches the
// threshold; lanes outside [first_partner, snps) are not pairs of the anchor.
void collect_candidates(const float* statistics, uint64_t block_begin, uint64_t block_end,
                        uint64_t first_partner, uint64_t snps, float threshold,
                        std::vector<candidate>& candidates) {
  const uint64_t lane_count = (block_end - block_begin) * snp_lanes;
  const uint64_t lane0 = block_begin * snp_lanes;
  for (uint64_t i = 0; i < lane_count; ++i) {
    if (statistics[i] >= threshold) {
      const uint64_t partner = lane0 + i;
      if (partner >= first_partner && partner < snps) {
        candidates.push_back({partner, statistics[i]});
      }
    }
  }
}

void bit_plane_engine::scan(const scan_request& request, std::FILE* out) {
  const planes_view& v = planes_->view();
  const uint64_t snps = v.snps;
  const uint64_t anchors = anchor_count(snps);
  if (anchors == 0) return;
  const float threshold = candidate_threshold(request.pair_cutoff);
  const double prefilter = prefilter_bound(
      threshold, planes_->shape().individuals + 2 * joint_cells);
  const uint64_t block_bytes = v.block_words * sizeof(uint64_t);
  const uint64_t tile_blocks = std::max<uint64_t>(1, tile_target_bytes / block_bytes);
  const uint64_t anchor_blocks = (anchors + anchors_per_block - 1) / anchors_per_block;
  const int threads = threads_ > 0 ? threads_ : omp_get_max_threads();

  ordered_output report(out);
  progress_meter progress(stderr, request.show_progress, tested_pair_count(snps));

#pragma omp parallel num_threads(threads)
  {
    std::vector<float> statistics(tile_blocks * snp_lanes);
    std::vector<std::vector<candidate>> candidates(anchors_per_block);
    std::string lines;
#pragma omp for schedule(dynamic, 1)
    for (uint64_t anchor_block = 0; anchor_block < anchor_blocks; ++anchor_block) {
      const uint64_t anchor_begin = anchor_block * anchors_per_block;
      const uint64_t anchor_end = std::min(anchor_begin + anchors_per_block, anchors);
      const uint64_t first_block = (anchor_begin + min_partner_offset) / snp_lanes;
      for (uint64_t tile = first_block; tile < v.blocks; tile += tile_blocks) {
        const uint64_t tile_end = std::min(tile + tile_blocks, v.blocks);
        for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
          const uint64_t first_partner = anchor + min_partner_offset;
          const uint64_t begin = std::max(tile, first_partner / snp_lanes);
          if (begin >= tile_end) continue;
          kernel_(v, anchor, begin, tile_end, prefilter, statistics.data());
          collect_candidates(statistics.data(), begin, tile_end, first_partner, snps, threshold,
                             candidates[anchor - anchor_begin]);
        }
      }
      lines.clear();
      uint64_t pairs = 0;
      for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
        std::vector<candidate>& mine = candidates[anchor - anchor_begin];
        append_anchor_hits(anchor, mine, request.pair_cutoff, request.uni_pvalues, lines);
        mine.clear();
        pairs += snps - anchor - min_partner_offset;
      }
      report.submit(anchor_block, std::string(lines));
      progress.add(pairs);
    }
  }
  progress.finish();
}

}  // namespace

std::unique_ptr<pair_engine> make_fast_engine() {
  return std::make_unique<bit_plane_engine>(best_kernel().kernel, 0);
}

std::unique_ptr<pair_engine> make_fast_engine(pair_kernel kernel, int threads) {
  return std::make_unique<bit_plane_engine>(kernel, threads);
}

}  // namespace pairscan
