// What a scan of tiles of the pair triangle is asked for, and where it
// hands over the candidates it finds: the one way every engine scans, in one
// process or on the ranks of an MPI job.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scan/best_pairs.h"
#include "scan/pair_tile.h"
#include "scan/selection.h"
#include "scan/statistic_histogram.h"
#include "stats/scan_test.h"

namespace pairscan {

// A falling p cutoff (scan_request::pvalue_cutoff) for a K-th best p-value:
// the least power of two above it, so that it changes seldom (a p-value of 0
// needs only a positive cutoff).
inline double snapped_pvalue_cutoff(double pvalue) {
  if (!(pvalue > 0.0)) return DBL_MIN;
  return std::ldexp(1.0, std::ilogb(pvalue) + 1);
}

// What a scan is asked for.
struct scan_request {
  // Which pairs of the tiles are tested.
  pair_rule rule;
  // The tiles of the whole scan; this scan tests those of [tile_begin,
  // tile_end), and hands each one's candidates over under its index here.
  const std::vector<pair_tile>* tiles = nullptr;
  uint64_t tile_begin = 0;
  uint64_t tile_end = 0;
  // The least statistic of a candidate. With --top it rises as the scan goes
  // on (the K-th best so far), so engines read it again for each unit of
  // work.
  const std::atomic<float>* threshold = nullptr;
  // A quantitative trait's --top: the p-value a candidate must be below,
  // falling as the scan goes on (from the K-th best so far), read again for
  // each unit of work. Null: the engine's own cutoff.
  const std::atomic<double>* pvalue_cutoff = nullptr;
  // With pvalue_cutoff: the K of --top, so that an engine may lower the
  // cutoff sooner by its own candidates' K-th best p-value.
  uint64_t pvalue_top = 0;
  // The test whose keys the engine computes (stats/scan_test.h).
  scan_test test = scan_test::joint;
  // --out: every tested pair's statistic computed exactly (no prefilter) and
  // offered to a best_pairs of the whole matrix's SNPs and a histogram,
  // merged into the sink before the scan returns.
  bool track_bests = false;

  float current_threshold() const { return threshold->load(std::memory_order_relaxed); }
};

// Where a scan hands over its candidates. Thread-safe; tiles come in any
// order.
class tile_sink {
 public:
  virtual ~tile_sink() = default;
  // Some candidates of tile `tile`, SNP indices of the whole matrix: each
  // tested pair whose statistic reaches the request's threshold comes in one
  // call (more pairs may come; they are selected exactly). Any number of
  // calls for a tile, then one tile_done(). `candidates` is left in an
  // unspecified state.
  virtual void take(uint64_t tile, std::vector<candidate>& candidates) = 0;
  // Every candidate of `tile` has been taken.
  virtual void tile_done(uint64_t tile) = 0;
  // Set when the candidates are no longer wanted (another process failed):
  // the engine may stop between units of work.
  virtual bool stop_requested() const { return false; }
  // With track_bests: a part of the best pair of each SNP and of the
  // histogram of every tested pair's statistic.
  virtual void merge_bests_and_histogram(const best_pairs& bests,
                                         const statistic_histogram& histogram) = 0;
};

}  // namespace pairscan
