// What the two literal engines (the host form and the literal CUDA form)
// keep alike: the byte matrix as their store, and a scan that fills the
// result slots of one anchor at a time, as one launch of the literal kernel
// does, and hands the slots of each tile over.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "engine/pair_record.h"
#include "genotype/byte_matrix.h"
#include "scan/pair_geometry.h"

namespace pairscan {

class byte_matrix_engine : public pair_engine {
 public:
  // The byte matrix holds every SNP or none: no share of a scan.
  bool allocate(const matrix_shape& shape, const snp_subset* held) override {
    return (held == nullptr || held->is_all()) && matrix_.allocate(shape);
  }
  genotype_sink& sink() override { return matrix_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return matrix_.snp_counts(snp); }
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    return interaction_table_of(matrix_, first_snp, second_snp);
  }

 protected:
  // Scans the requested tiles a row at a time (consecutive tiles of the same
  // anchors): for each anchor of a row one launch(anchor, first_offset,
  // span, pair_chisq, pair_offset) fills slots first_offset ... span - 1, from
  // the anchor's first partner on, and each tile of the row takes the slots
  // of its partners.
  template <class Launch>
  scan_status scan_by_anchor(const scan_request& request, tile_sink& sink, Launch launch) {
    const uint64_t snps = matrix_.shape().snps;
    const scan_status held = check_tiles_held(request, nullptr, snps);
    if (!held.ok) return held;
    const std::vector<pair_tile>& tiles = *request.tiles;
    try {
      std::vector<float> pair_chisq(snps);
      std::vector<uint64_t> pair_offset(snps);
      std::vector<candidate> candidates;
      pair_record record;
      if (request.track_bests) record = pair_record(request, snps, matrix_.shape().individuals, *this);
      for (uint64_t row = request.tile_begin; row < request.tile_end;) {
        uint64_t row_end = row + 1;
        while (row_end < request.tile_end &&
               tiles[row_end].anchor_begin == tiles[row].anchor_begin &&
               tiles[row_end].anchor_end == tiles[row].anchor_end) {
          ++row_end;
        }
        for (uint64_t anchor = tiles[row].anchor_begin; anchor < tiles[row].anchor_end; ++anchor) {
          if (sink.stop_requested()) return scan_status::success();
          if (anchor >= anchor_count(request.rule)) continue;
          const uint64_t span = snps - anchor;
          launch(anchor, first_partner(request.rule, anchor) - anchor, span, pair_chisq.data(),
                 pair_offset.data());
          for (uint64_t index = row; index < row_end; ++index) {
            const pair_tile& tile = tiles[index];
            candidates.clear();
            for (uint64_t partner = first_partner_in(request.rule, tile, anchor);
                 partner < tile.partner_end; ++partner) {
              const uint64_t slot = partner - anchor;
              candidates.push_back({anchor, anchor + pair_offset[slot], pair_chisq[slot]});
            }
            if (request.track_bests) {
              for (const candidate& pair : candidates) {
                record.offer(pair.anchor, pair.partner, pair.statistic);
              }
            }
            if (!candidates.empty()) sink.take(index, candidates);
          }
        }
        for (uint64_t index = row; index < row_end; ++index) sink.tile_done(index);
        row = row_end;
      }
      if (request.track_bests) record.merge_into(sink);
    } catch (const std::bad_alloc&) {
      return scan_status::memory_ran_out();
    }
    return scan_status::success();
  }

  byte_matrix matrix_;
};

}  // namespace pairscan
