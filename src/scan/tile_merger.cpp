#include "scan/tile_merger.h"

#include <algorithm>

#include "scan/pair_geometry.h"

namespace pairscan {

tile_merger::tile_merger(const tile_partition& partition, report_tail& tail)
    : partition_(partition), tail_(tail) {
  const uint64_t side = std::max<uint64_t>(partition.side, 1);
  rows_.resize((anchor_count(partition.snps) + side - 1) / side);
  for (const pair_tile& tile : partition.tiles) ++rows_[tile.anchor_begin / side].tiles_left;
  tiles_left_ = partition.tiles.size();
}

void tile_merger::add(uint64_t tile, std::vector<candidate>& candidates) {
  const uint64_t index = partition_.tiles[tile].anchor_begin / partition_.side;
  std::vector<candidate> complete_row;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    row& r = rows_[index];
    --tiles_left_;
    if (r.candidates.empty()) {
      r.candidates.swap(candidates);
    } else {
      r.candidates.insert(r.candidates.end(), candidates.begin(), candidates.end());
    }
    if (--r.tiles_left > 0) return;
    complete_row.swap(r.candidates);
  }
  const uint64_t begin = index * partition_.side;
  const uint64_t end = std::min(begin + partition_.side, anchor_count(partition_.snps));
  tail_.submit(begin, end, complete_row);
}

bool tile_merger::complete() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return tiles_left_ == 0;
}

}  // namespace pairscan
