// Gathers the candidates of a tiled scan, which come tile by tile from any
// thread or process in any order, into rows of tiles (the tiles of one band
// of anchors), and hands each row to the report tail once all its tiles are
// in: the tail then writes the rows in report order.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "scan/partition.h"
#include "scan/report_tail.h"
#include "scan/selection.h"

namespace pairscan {

class tile_merger {
 public:
  // The tail must take the whole scan's anchors.
  tile_merger(const tile_partition& partition, report_tail& tail);

  // Thread-safe. The candidates of tile `tile` of the partition, each tile
  // once; `candidates` is left in an unspecified state.
  void add(uint64_t tile, std::vector<candidate>& candidates);
  // Whether every tile is in.
  bool complete() const;

 private:
  struct row {
    uint64_t tiles_left = 0;
    std::vector<candidate> candidates;
  };
  const tile_partition& partition_;
  report_tail& tail_;
  mutable std::mutex mutex_;
  std::vector<row> rows_;
  uint64_t tiles_left_ = 0;
};

}  // namespace pairscan
