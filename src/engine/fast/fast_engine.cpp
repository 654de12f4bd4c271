#include "engine/fast/fast_engine.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/pair_record.h"
#include "engine/planes_engine.h"
#include "genotype/genotype_planes.h"
#include "scan/pair_geometry.h"
#include "stats/contingency.h"
#include "stats/interaction_bound.h"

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
  pair_record record;

  // Room for `lanes` keys, and with the bests of `request` a record of the
  // pairs; false if the memory cannot be had.
  bool prepare(uint64_t lanes, const scan_request& request, uint64_t snps, uint64_t individuals,
               const genotype_store& store) {
    try {
      statistics.resize(lanes);
      if (request.track_bests) record = pair_record(request, snps, individuals, store);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

class fast_engine final : public planes_engine {
 public:
  fast_engine(pair_kernel kernel, int threads) : kernel_(kernel), threads_(threads) {}

  scan_status scan(const scan_request& request, tile_sink& sink) override;

 private:
  int thread_count() const { return threads_ > 0 ? threads_ : omp_get_max_threads(); }
  uint64_t tile_blocks() const {
    const uint64_t block_bytes = planes_->view().block_words * sizeof(uint64_t);
    return std::max<uint64_t>(1, tile_target_bytes / block_bytes);
  }
  // What the kernel computes for candidates of `threshold`: the keys of
  // `request`'s test, with its prefilter unless every key must be exact
  // (the per-SNP bests).
  kernel_test kernel_test_for(const scan_request& request, float threshold,
                              const std::vector<double>& nlogn) const {
    kernel_test test;
    test.test = request.test;
    test.nlogn = nlogn.data();
    if (request.track_bests) return test;
    const uint64_t individuals = planes_->shape().individuals;
    test.prefilter = request.test == scan_test::joint
                         ? prefilter_for(threshold, individuals + 2 * joint_cells)
                         : interaction_prefilter_for(threshold, individuals);
    return test;
  }
  // Counts the pairs of `unit`: its candidates go to state.candidates, and
  // with `track_bests` every pair to state.record.
  void scan_unit(const work_unit& unit, const pair_rule& rule, float threshold,
                 const kernel_test& test, bool track_bests, thread_state& state) const;

  pair_kernel kernel_;
  int threads_;
};

void fast_engine::scan_unit(const work_unit& unit, const pair_rule& rule, float threshold,
                            const kernel_test& test, bool track_bests,
                            thread_state& state) const {
  const planes_view& v = planes_->view();
  const uint64_t local_begin = unit.partner_begin - unit.partner_shift;
  const uint64_t local_end = unit.partner_end - unit.partner_shift;
  const uint64_t first_block = local_begin / snp_lanes;
  const uint64_t end_block = std::min((local_end + snp_lanes - 1) / snp_lanes, v.blocks);
  const uint64_t step = tile_blocks();
  float* statistics = state.statistics.data();
  for (uint64_t tile = first_block; tile < end_block; tile += step) {
    const uint64_t tile_end = std::min(tile + step, end_block);
    // The kernel counts up to kernel_anchors anchors at a time, from the
    // first block that any of them needs; each anchor's keys are then read
    // from its own first partner.
    for (uint64_t chunk = unit.anchor_begin; chunk < unit.anchor_end; chunk += kernel_anchors) {
      const uint64_t chunk_end = std::min(chunk + kernel_anchors, unit.anchor_end);
      uint64_t anchors[kernel_anchors];
      uint64_t first_lanes[kernel_anchors];
      uint64_t count = 0;
      uint64_t chunk_begin = tile_end;
      for (uint64_t anchor = chunk; anchor < chunk_end; ++anchor) {
        // The anchor's partners within the unit, as local indices.
        const uint64_t first = std::max(first_partner(rule, anchor), unit.partner_begin);
        if (first >= unit.partner_end) continue;
        const uint64_t first_local = first - unit.partner_shift;
        const uint64_t begin = std::max(tile, first_local / snp_lanes);
        if (begin >= tile_end) continue;
        anchors[count] = anchor - unit.anchor_shift;
        first_lanes[count++] = first_local;
        chunk_begin = std::min(chunk_begin, begin);
      }
      if (count == 0) continue;
      kernel_(v, anchors, count, chunk_begin, tile_end, test, statistics);
      const uint64_t lanes = (tile_end - chunk_begin) * snp_lanes;
      for (uint64_t k = 0; k < count; ++k) {
        const uint64_t anchor = anchors[k] + unit.anchor_shift;
        const float* keys = statistics + k * lanes;
        const uint64_t lane0 = chunk_begin * snp_lanes;
        const uint64_t lane_begin = std::max(first_lanes[k], tile * snp_lanes);
        const uint64_t lane_end = std::min(tile_end * snp_lanes, local_end);
        for (uint64_t partner = lane_begin; partner < lane_end; ++partner) {
          const float statistic = keys[partner - lane0];
          if (statistic >= threshold) {
            state.candidates.push_back({anchor, partner + unit.partner_shift, statistic});
          }
        }
        if (track_bests && lane_begin < lane_end) {
          state.record.offer_run(anchor, lane_begin + unit.partner_shift,
                                 keys + (lane_begin - lane0), lane_end - lane_begin);
        }
      }
    }
  }
}

// One unit of work: a block of anchors of one tile.
struct unit_ref {
  uint64_t tile;
  uint64_t anchor_begin;
};

// The units of the requested tiles, in tile order, and per tile how many
// units it has (its blocks of anchors; one empty unit for a tile without
// pairs, which is then done at once).
void plan_units(const scan_request& request, std::vector<unit_ref>& units,
                std::unique_ptr<std::atomic<uint64_t>[]>& blocks_left) {
  const std::vector<pair_tile>& tiles = *request.tiles;
  blocks_left.reset(new std::atomic<uint64_t>[request.tile_end - request.tile_begin]);
  for (uint64_t index = request.tile_begin; index < request.tile_end; ++index) {
    const pair_tile& tile = tiles[index];
    uint64_t blocks = 0;
    if (pairs_of_tile(request.rule, tile) == 0) {
      units.push_back({index, tile.anchor_end});
      blocks = 1;
    } else {
      for (uint64_t begin = tile.anchor_begin; begin < tile.anchor_end; begin += anchors_per_block) {
        units.push_back({index, begin});
        ++blocks;
      }
    }
    blocks_left[index - request.tile_begin].store(blocks, std::memory_order_relaxed);
  }
}

scan_status fast_engine::scan(const scan_request& request, tile_sink& sink) {
  const scan_status held = check_held(request);
  if (!held.ok) return held;
  // The threads take blocks of a tile's anchors, not whole tiles, so that a
  // few large tiles still keep every core busy; the last block of a tile to
  // finish says the tile is done.
  const std::vector<pair_tile>& tiles = *request.tiles;
  const uint64_t first_tile = request.tile_begin;
  std::vector<unit_ref> units;
  std::unique_ptr<std::atomic<uint64_t>[]> blocks_left;
  try {
    plan_units(request, units, blocks_left);
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  }
  const bool track_bests = request.track_bests;
  const uint64_t snps = matrix_snps();
  std::vector<double> nlogn;
  try {
    if (request.test == scan_test::interaction) nlogn = nlogn_table(planes_->shape().individuals);
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  }
  // No exception may leave a thread's share of the loop: a thread that runs
  // out of memory says so here and every thread stops taking work.
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel num_threads(thread_count())
  {
    thread_state state;
    if (!state.prepare(kernel_anchors * tile_blocks() * snp_lanes, request, snps,
                       planes_->shape().individuals, *this)) {
      out_of_memory = true;
    }
#pragma omp for schedule(dynamic, 1)
    for (size_t u = 0; u < units.size(); ++u) {
      if (out_of_memory.load(std::memory_order_relaxed) || sink.stop_requested()) continue;
      const pair_tile& tile = tiles[units[u].tile];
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
          // Read for each unit: with --top the threshold rises as the scan
          // goes.
          const float threshold = request.current_threshold();
          scan_unit(unit, request.rule, threshold, kernel_test_for(request, threshold, nlogn),
                    track_bests, state);
          if (!state.candidates.empty()) sink.take(units[u].tile, state.candidates);
        }
        if (blocks_left[units[u].tile - first_tile].fetch_sub(1) == 1) {
          sink.tile_done(units[u].tile);
        }
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
    if (track_bests && !out_of_memory) state.record.merge_into(sink);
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
