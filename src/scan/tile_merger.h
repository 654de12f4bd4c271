// The sink of a whole scan in front of the report tail. Candidates come tile
// by tile from any thread or process in any order; the merger gathers them
// into rows of tiles (the tiles of one band of anchors) and hands each row to
// the tail once all its tiles are done, so that the tail writes the rows in
// report order. With --top it passes the candidates on at once, for the tail
// to raise the threshold as early as it can. Progress is counted tile by
// tile.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "scan/report_tail.h"
#include "scan/tile_sink.h"

namespace pairscan {

class tile_merger final : public tile_sink {
 public:
  // `tiles` must cover the pairs of the tail's anchors, each tile within one
  // band of anchors: tiles that start at the same anchor form a row, which
  // ends where the next row begins. Both must outlive the merger.
  tile_merger(const std::vector<pair_tile>& tiles, report_tail& tail);

  void take(uint64_t tile, std::vector<candidate>& candidates) override;
  void tile_done(uint64_t tile) override;
  void merge_bests_and_histogram(const best_pairs& bests,
                                 const statistic_histogram& histogram) override {
    tail_.merge_bests_and_histogram(bests, histogram);
  }
  // Whether every tile is done.
  bool complete() const;

 private:
  struct row {
    uint64_t anchor_begin = 0;
    uint64_t anchor_end = 0;
    uint64_t tiles_left = 0;
    std::vector<candidate> candidates;
  };
  // The row of tile `tile`.
  row& row_of(uint64_t tile);

  const std::vector<pair_tile>& tiles_;
  report_tail& tail_;
  mutable std::mutex mutex_;
  std::vector<row> rows_;
  uint64_t tiles_left_ = 0;
};

}  // namespace pairscan
