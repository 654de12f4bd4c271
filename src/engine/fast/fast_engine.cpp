#include "engine/fast/fast_engine.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/planes_engine.h"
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

// One unit of work: anchors [anchor_begin, anchor_end) against the partners
// of `partners` (SNP indices of the whole matrix). A store of a subset holds
// the anchors at their index less `anchor_shift` and the partners at theirs
// less `partner_shift`.
struct work_unit {
  uint64_t anchor_begin = 0;
  uint64_t anchor_end = 0;
  uint64_t anchor_shift = 0;
  uint64_t partner_begin = 0;
  uint64_t partner_end = 0;
  uint64_t partner_shift = 0;
};

// What one thread keeps between units.
struct thread_state {
  std::vector<float> statistics;
  std::vector<candidate> candidates;
  best_pairs bests;
  statistic_histogram histogram;

  // Room for `lanes` statistics, and with `track_bests` for the bests of
  // `snps` SNPs; false if the memory cannot be had.
  bool prepare(uint64_t lanes, bool track_bests, uint64_t snps) {
    try {
      statistics.resize(lanes);
      if (track_bests) {
        bests = best_pairs(snps);
        histogram = statistic_histogram(true);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

class fast_engine final : public planes_engine {
 public:
  fast_engine(pair_kernel kernel, int threads) : kernel_(kernel), threads_(threads) {}

  scan_status scan(report_tail& report) override;
  scan_status scan_tiles(const std::vector<pair_tile>& tiles, float threshold,
                         tile_sink& sink) override;

 private:
  int thread_count() const { return threads_ > 0 ? threads_ : omp_get_max_threads(); }
  uint64_t tile_blocks() const {
    const uint64_t block_bytes = planes_->view().block_words * sizeof(uint64_t);
    return std::max<uint64_t>(1, tile_target_bytes / block_bytes);
  }
  double prefilter(float threshold) const {
    return prefilter_for(threshold, planes_->shape().individuals + 2 * joint_cells);
  }
  // Counts the pairs of `unit`: its candidates go to state.candidates, and
  // with `track_bests` every pair to state.bests and state.histogram.
  void scan_unit(const work_unit& unit, float threshold, double prefilter, bool track_bests,
                 thread_state& state) const;

  pair_kernel kernel_;
  int threads_;
};

void fast_engine::scan_unit(const work_unit& unit, float threshold, double prefilter,
                            bool track_bests, thread_state& state) const {
  const planes_view& v = planes_->view();
  const uint64_t local_begin = unit.partner_begin - unit.partner_shift;
  const uint64_t local_end = unit.partner_end - unit.partner_shift;
  const uint64_t first_block = local_begin / snp_lanes;
  const uint64_t end_block = std::min((local_end + snp_lanes - 1) / snp_lanes, v.blocks);
  const uint64_t step = tile_blocks();
  float* statistics = state.statistics.data();
  for (uint64_t tile = first_block; tile < end_block; tile += step) {
    const uint64_t tile_end = std::min(tile + step, end_block);
    for (uint64_t anchor = unit.anchor_begin; anchor < unit.anchor_end; ++anchor) {
      // The anchor's partners within the unit, as local indices.
      const uint64_t first = std::max(first_partner(anchor), unit.partner_begin);
      if (first >= unit.partner_end) continue;
      const uint64_t first_local = first - unit.partner_shift;
      const uint64_t begin = std::max(tile, first_local / snp_lanes);
      if (begin >= tile_end) continue;
      kernel_(v, anchor - unit.anchor_shift, begin, tile_end, prefilter, statistics);
      const uint64_t lane0 = begin * snp_lanes;
      const uint64_t lane_begin = std::max(first_local, lane0);
      const uint64_t lane_end = std::min(tile_end * snp_lanes, local_end);
      for (uint64_t partner = lane_begin; partner < lane_end; ++partner) {
        const float statistic = statistics[partner - lane0];
        if (statistic >= threshold) {
          state.candidates.push_back({anchor, partner + unit.partner_shift, statistic});
        }
      }
      if (track_bests) {
        for (uint64_t partner = lane_begin; partner < lane_end; ++partner) {
          const float statistic = statistics[partner - lane0];
          state.bests.offer_pair(anchor, partner + unit.partner_shift, statistic);
          state.histogram.add(statistic);
        }
      }
    }
  }
}

scan_status fast_engine::scan(report_tail& report) {
  const uint64_t snps = planes_->shape().snps;
  const uint64_t range_begin = report.anchor_begin();
  const uint64_t range_end = report.anchor_end();
  if (range_end <= range_begin) return scan_status::success();
  // The per-SNP bests need every statistic exact: no prefilter then.
  const bool track_bests = report.wants_bests();
  const uint64_t anchor_blocks = (range_end - range_begin + anchors_per_block - 1) / anchors_per_block;

  // No exception may leave a thread's share of the loop: a thread that runs
  // out of memory says so here and every thread stops taking work.
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel num_threads(thread_count())
  {
    thread_state state;
    if (!state.prepare(tile_blocks() * snp_lanes, track_bests, snps)) out_of_memory = true;
#pragma omp for schedule(dynamic, 1)
    for (uint64_t anchor_block = 0; anchor_block < anchor_blocks; ++anchor_block) {
      if (out_of_memory.load(std::memory_order_relaxed)) continue;
      work_unit unit;
      unit.anchor_begin = range_begin + anchor_block * anchors_per_block;
      unit.anchor_end = std::min(unit.anchor_begin + anchors_per_block, range_end);
      unit.partner_begin = first_partner(unit.anchor_begin);
      unit.partner_end = snps;
      // Read for each block: with --top the threshold rises as the scan goes.
      const float threshold = report.threshold();
      try {
        state.candidates.clear();
        scan_unit(unit, threshold, track_bests ? 0.0 : prefilter(threshold), track_bests, state);
        report.submit(unit.anchor_begin, unit.anchor_end, state.candidates);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
    if (track_bests && !out_of_memory) report.merge_bests(state.bests, state.histogram);
  }
  if (out_of_memory) return scan_status::memory_ran_out();
  return scan_status::success();
}

scan_status fast_engine::scan_tiles(const std::vector<pair_tile>& tiles, float threshold,
                                    tile_sink& sink) {
  const scan_status held = check_tiles_held(tiles);
  if (!held.ok) return held;
  // The threads take blocks of a tile's anchors, not whole tiles, so that a
  // few large tiles still keep every core busy; the last block of a tile to
  // finish hands the tile over.
  struct tile_state {
    std::mutex mutex;
    uint64_t blocks_left = 0;
    std::vector<candidate> candidates;
  };
  struct unit_ref {
    uint64_t tile;
    uint64_t anchor_begin;
  };
  std::vector<tile_state> states(tiles.size());
  std::vector<unit_ref> units;
  try {
    for (uint64_t index = 0; index < tiles.size(); ++index) {
      const pair_tile& tile = tiles[index];
      if (pairs_of_tile(tile) == 0) {
        units.push_back({index, tile.anchor_end});  // no work: handed over empty
        states[index].blocks_left = 1;
        continue;
      }
      for (uint64_t begin = tile.anchor_begin; begin < tile.anchor_end; begin += anchors_per_block) {
        units.push_back({index, begin});
        ++states[index].blocks_left;
      }
    }
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  }
  // The per-SNP bests need every statistic exact: no prefilter then.
  const bool track_bests = sink.wants_bests();
  const double filter = track_bests ? 0.0 : prefilter(threshold);
  const uint64_t snps = matrix_snps();
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel num_threads(thread_count())
  {
    thread_state state;
    if (!state.prepare(tile_blocks() * snp_lanes, track_bests, snps)) out_of_memory = true;
#pragma omp for schedule(dynamic, 1)
    for (size_t u = 0; u < units.size(); ++u) {
      if (out_of_memory.load(std::memory_order_relaxed) || sink.stop_requested()) continue;
      const pair_tile& tile = tiles[units[u].tile];
      tile_state& tile_done = states[units[u].tile];
      try {
        state.candidates.clear();
        if (units[u].anchor_begin < tile.anchor_end) {
          work_unit unit;
          unit.anchor_begin = units[u].anchor_begin;
          unit.anchor_end = std::min(unit.anchor_begin + anchors_per_block, tile.anchor_end);
          unit.anchor_shift = tile.anchor_begin - local(tile.anchor_begin);
          unit.partner_begin = tile.partner_begin;
          unit.partner_end = tile.partner_end;
          unit.partner_shift = tile.partner_begin - local(tile.partner_begin);
          scan_unit(unit, threshold, filter, track_bests, state);
        }
        std::vector<candidate> complete;
        bool last = false;
        {
          const std::lock_guard<std::mutex> lock(tile_done.mutex);
          tile_done.candidates.insert(tile_done.candidates.end(), state.candidates.begin(),
                                      state.candidates.end());
          last = --tile_done.blocks_left == 0;
          if (last) complete.swap(tile_done.candidates);
        }
        if (last) sink.tile_done(units[u].tile, complete);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
    if (track_bests && !out_of_memory) sink.merge_bests(state.bests, state.histogram);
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
